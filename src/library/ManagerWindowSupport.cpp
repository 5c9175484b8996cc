#include "library/ManagerWindowSupport.h"

#include "ui/WindowFrameText.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace zemblaro {

namespace {

constexpr const char* kDeleteButtonTitle = "Delete";
constexpr const char* kCancelButtonTitle = "Cancel";

}  // namespace

QString localized(const char* english)
{
    return QCoreApplication::translate("Zemblaro", english);
}

std::string uniqueName(const std::string& proposed, const std::vector<std::string>& existing)
{
    auto taken = [&](const std::string& name) {
        return std::find(existing.begin(), existing.end(), name) != existing.end();
    };
    if (!taken(proposed))
        return proposed;
    for (std::size_t n = 2;; ++n) {
        std::string candidate = proposed + " " + std::to_string(n);
        if (!taken(candidate))
            return candidate;
    }
}

void saveWindowFrame(Preferences& preferences, const std::string& name, const QWidget& window)
{
    preferences.set(name, windowFrameText(QRect(window.pos(), window.size())));
}

void restoreWindowFrame(Preferences& preferences, const std::string& name, QWidget& window)
{
    std::optional<QRect> frame;
    if (auto text = preferences.stringValue(name))
        frame = windowFrameFromText(*text);
    // A frame from another monitor layout must not leave the window out of reach.
    if (frame) {
        bool onScreen = false;
        for (QScreen* screen : QGuiApplication::screens())
            onScreen = onScreen || screen->availableGeometry().intersects(*frame);
        if (!onScreen)
            frame.reset();
    }
    if (frame) {
        window.resize(frame->size().expandedTo(window.minimumSize()));
        window.move(frame->topLeft());
        return;
    }
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

int openingWidth(const QWidget& nameField, const QString& placeholder)
{
    // The margins and spacing around the two halves, and the field's own frame and padding.
    constexpr int kChrome = 14 + 16 + 18;
    constexpr int kFieldPadding = 16;
    int field = nameField.fontMetrics().horizontalAdvance(placeholder) + kFieldPadding;
    return std::max(448, 2 * field + kChrome);
}

bool askToDelete(QWidget* parent, const QString& message, const QString& informative)
{
    QMessageBox alert(parent);
    alert.setObjectName(kDeleteAlertName);
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowModality(Qt::WindowModal);
    alert.setText(message);
    alert.setInformativeText(informative);
    QPushButton* remove = alert.addButton(localized(kDeleteButtonTitle), QMessageBox::AcceptRole);
    remove->setObjectName(kDeleteAlertDeleteButtonName);
    QPushButton* cancel = alert.addButton(localized(kCancelButtonTitle), QMessageBox::RejectRole);
    cancel->setObjectName(kDeleteAlertCancelButtonName);
    alert.setDefaultButton(remove);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == remove;
}

bool askToDeleteItems(QWidget* parent,
                      const std::string& message,
                      const std::string& informative,
                      const char* deleteTitle,
                      const char* cancelTitle)
{
    QMessageBox alert(QMessageBox::Warning,
                      QString::fromStdString(message),
                      QString::fromStdString(message),
                      QMessageBox::NoButton,
                      parent);
    alert.setObjectName(kDeleteAlertName);
    alert.setInformativeText(QString::fromStdString(informative));
    QPushButton* remove = alert.addButton(QString::fromUtf8(deleteTitle), QMessageBox::AcceptRole);
    remove->setObjectName("deleteButton");
    QPushButton* cancel = alert.addButton(QString::fromUtf8(cancelTitle), QMessageBox::RejectRole);
    cancel->setObjectName("cancelButton");
    alert.setDefaultButton(remove);
    alert.exec();
    return alert.clickedButton() == remove;
}

}  // namespace zemblaro

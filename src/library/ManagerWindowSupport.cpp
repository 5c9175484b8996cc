/*
 * Gives manager windows their translated texts, unused names, opening width and deletion
 * questions, keeping no state between calls. Both questions build a message box on the stack,
 * block in exec() and compare the clicked button with the delete button, so Escape or closing the
 * box counts as a refusal. askToDelete translates its own button titles, while askToDeleteItems
 * shows the texts it is given as they are.
 */
#include "library/ManagerWindowSupport.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace zemblaro {

namespace {

constexpr const char* kDeleteButtonTitle = "Delete";
constexpr const char* kCancelButtonTitle = "Cancel";

}  // namespace

QString localized(const char* english)
{
    // Translations are looked up in the context "Zemblaro" only.
    return QCoreApplication::translate("Zemblaro", english);
}

std::string uniqueName(const std::string& proposed, const std::vector<std::string>& existing)
{
    auto taken = [&](const std::string& name) {
        return std::find(existing.begin(), existing.end(), name) != existing.end();
    };
    if (!taken(proposed))
        return proposed;
    // Ends because the list is finite. Gaps are filled: with "New Mode" and "New Mode 3" taken,
    // the result is "New Mode 2".
    for (std::size_t n = 2;; ++n) {
        std::string candidate = proposed + " " + std::to_string(n);
        if (!taken(candidate))
            return candidate;
    }
}

int openingWidth(const QWidget& nameField, const QString& placeholder)
{
    // The margins and spacing around the two halves, and the field's own frame and padding.
    constexpr int kChrome = 14 + 16 + 18;
    constexpr int kFieldPadding = 16;
    int field = nameField.fontMetrics().horizontalAdvance(placeholder) + kFieldPadding;
    // The field fills one of two equal halves, hence the doubling. A placeholder 200 pixels wide
    // gives 2 * 216 + 48 = 480; one of 150 gives 380, so 448 applies.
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
    // The message is passed twice, as window title and as text.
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
    // Return deletes. Escape needs no setting here, since Qt uses the only button with RejectRole
    // for it.
    alert.setDefaultButton(remove);
    alert.exec();
    return alert.clickedButton() == remove;
}

}  // namespace zemblaro

/*
 * Shows the update's two message boxes and builds the callbacks that open, feed and close the
 * progress window. Both boxes block in exec() until they are answered, while the progress window
 * is only shown and the callback returns. The progress callbacks share one guarded pointer:
 * openProgress fills it, and it reads null again once the window is deleted, so the later
 * callbacks do nothing to a window that has gone.
 */
#include "shell/UpdateDialogs.h"

#include "shell/UpdateProgressWindow.h"

#include "account/UpdateInstaller.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <memory>

namespace zemblaro {

namespace {

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A message box wide enough that a sentence does not wrap after two words.
void prepare(QMessageBox& box, const char* name, QMessageBox::Icon icon)
{
    box.setObjectName(QString::fromUtf8(name));
    box.setIcon(icon);
    box.setWindowTitle(QStringLiteral("Zemblaro"));
    box.setWindowModality(Qt::ApplicationModal);
    box.setStyleSheet(
        QStringLiteral("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
}

}  // namespace

bool runUpdatePrompt(const ReleaseInfo& release, const std::string& running, QWidget* parent)
{
    QMessageBox box(parent);
    prepare(box, "UpdatePrompt", QMessageBox::Information);
    box.setText(QString::fromStdString(promptMessage(release)));
    box.setInformativeText(QString::fromStdString(promptInformativeText(release, running)));
    QPushButton* updateNow = box.addButton(text(promptUpdateNowButton), QMessageBox::AcceptRole);
    updateNow->setObjectName(QStringLiteral("updateNowButton"));
    QPushButton* later = box.addButton(text(promptLaterButton), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("laterButton"));
    box.setDefaultButton(updateNow);
    // Escape and the box's close button count as Later, so only a click on Update Now, or Enter on
    // it as the default, returns true.
    box.setEscapeButton(later);
    box.exec();
    return box.clickedButton() == updateNow;
}

void showUpdateFailed(const std::string& message, QWidget* parent)
{
    QMessageBox box(parent);
    prepare(box, "UpdateFailedAlert", QMessageBox::Warning);
    box.setText(text(updateFailedTitle));
    box.setInformativeText(QString::fromStdString(message));
    QPushButton* ok = box.addButton(text(updateFailedButton), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    box.setDefaultButton(ok);
    box.exec();
}

UpdateUi makeUpdateUi(std::function<bool()> mayQuit)
{
    // The guarded pointer sits behind a shared_ptr because the lambdas are made before the window:
    // each captures a copy of the shared_ptr and so sees the window that openProgress stores
    // later.
    auto window = std::make_shared<QPointer<UpdateProgressWindow>>();
    UpdateUi ui;
    ui.prompt = [](const ReleaseInfo& release, const std::string& running) {
        return runUpdatePrompt(release, running);
    };
    ui.openProgress = [window] {
        auto* w = new UpdateProgressWindow;
        // The window has no parent to delete it, so closing it must. The deletion also empties the
        // shared pointer.
        w->setAttribute(Qt::WA_DeleteOnClose);
        // Both centres are relative to their own rectangles: an available area of 1920 by 1080 at
        // the origin has its centre at (959, 539), the 360 by 120 window at (179, 59), so the
        // window moves to (780, 480).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            w->move(screen->availableGeometry().center() - w->rect().center());
        w->show();
        w->raise();
        w->activateWindow();
        *window = w;
    };
    ui.setProgress = [window](double fraction) {
        if (*window)
            (*window)->setProgress(fraction);
    };
    ui.showInstalling = [window] {
        if (*window)
            (*window)->showInstalling();
    };
    // The progress window goes first, since the alert blocks here until the user answers it.
    ui.showError = [window](const std::string& message) {
        if (*window)
            (*window)->dismiss();
        showUpdateFailed(message);
    };
    ui.closeProgress = [window] {
        if (*window)
            (*window)->dismiss();
    };
    ui.mayQuit = std::move(mayQuit);
    // The script waits for this process to end, so the quit must not be one that a window can
    // refuse: exit() ends every event loop without asking the windows to close. The progress
    // window stays up until the application has gone.
    ui.quit = [] {
        QCoreApplication::exit(0);
    };
    return ui;
}

}  // namespace zemblaro

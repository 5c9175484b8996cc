#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace zemblaro {

class AccountSettingsView;
class AuthService;
class DeviceService;
class GoogleSignInService;

// The sheet that invites a signed-out user at launch to sign in, or to skip and keep working
// locally. It hosts the account panel; a sign-in through it ends the sheet, and so does Skip.
// Escape and the window manager's close do not: the user answers with one of the two.
class LoginGateWindowController final : public QDialog
{
public:
    static constexpr const char* kTitle = "Log in to Zemblaro";
    static constexpr const char* kBody = "Sign in to sync your scenarios and devices. Logging in is optional — you "
                                         "can skip and keep using Zemblaro locally.";
    static constexpr const char* kSkip = "Skip";
    static constexpr int kPad = 24;
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 320;

    LoginGateWindowController(AuthService& auth,
                              DeviceService* devices,
                              GoogleSignInService* google,
                              QWidget* parent = nullptr);

    // Called once at launch: when nobody is signed in, queues one block on the main queue that
    // shows the sheet on the main window, unless there is none, it already shows a sheet, or
    // someone has signed in meanwhile. `sheet` makes (or finds) the sheet for the main window.
    static void presentIfNeeded(AuthService& auth,
                                std::function<QWidget*()> mainWindow,
                                std::function<LoginGateWindowController*()> sheet);
    // Whether the window shows a sheet (a window-modal window of its own) now.
    static bool showsSheet(const QWidget& window);

    // Begins the sheet on its parent window.
    void begin();
    // Ends the sheet; a window that is not shown as a sheet is closed.
    void endSheet();
    void onSkip();

    AccountSettingsView& accountView() { return *m_accountView; }

    QPushButton* skipButton() const { return m_skipButton; }

    QLabel* titleLabel() const { return m_titleLabel; }

    QLabel* bodyLabel() const { return m_bodyLabel; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_titleLabel;
    QLabel* m_bodyLabel;
    AccountSettingsView* m_accountView;
    QPushButton* m_skipButton;
    bool m_ending = false;
    static constexpr int kPlacementTries = 100;
    int m_placementTries = 0;
};

}  // namespace zemblaro

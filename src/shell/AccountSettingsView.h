#pragma once

#include "account/AuthSession.h"
#include "core/Observable.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QLineEdit;
class QPushButton;

namespace zemblaro {

class AuthService;
class DeviceService;
class GoogleSignInButton;
class GoogleSignInService;

// Texts of the account panel.
namespace AccountTexts {
inline constexpr const char* kEmailPlaceholder = "Email";
inline constexpr const char* kSendCode = "Send code";
inline constexpr const char* kCodePlaceholder = "6-digit code";
inline constexpr const char* kLogIn = "Log in";
inline constexpr const char* kTermsOfService = "Terms of Service";
inline constexpr const char* kPrivacyPolicy = "Privacy Policy";
inline constexpr const char* kConsentFormat = "By continuing, you agree to the %1$@ and %2$@.";
inline constexpr const char* kSignedInAs = "Signed in as %@";
inline constexpr const char* kThisComputer = "This computer:";
inline constexpr const char* kDeviceNamePlaceholder = "Device name";
inline constexpr const char* kSave = "Save";
inline constexpr const char* kLogOut = "Log out";
inline constexpr const char* kEnterEmailFirst = "Enter your email first.";
inline constexpr const char* kEnterEmailAndCode = "Enter the email and code.";
inline constexpr const char* kSendingCode = "Sending code…";
inline constexpr const char* kCodeSent = "Code sent. Check your email.";
inline constexpr const char* kLoggingIn = "Logging in…";
inline constexpr const char* kSigningInWithGoogle = "Signing in with Google…";
inline constexpr const char* kSaving = "Saving…";
inline constexpr const char* kSaved = "Saved.";
inline constexpr const char* kLoggingOut = "Logging out…";
// The service's pages on the maker's web domain.
inline constexpr const char* kTermsURL = "https://zemblaro.com/terms";
inline constexpr const char* kPrivacyURL = "https://zemblaro.com/privacy";
}  // namespace AccountTexts

// A one-line label that cuts its text at the tail with an ellipsis when it is too narrow.
class TailElidedLabel final : public QLabel
{
public:
    explicit TailElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);

    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};

// The account panel of the Account window and the log-in sheet. Signed out: sign-in by e-mail
// code, the Google button (only when the build has a Google client) and the consent line. Signed
// in: the account, this computer's device name with Save, and Log out. A status line under both
// reports progress and errors. It follows the session and the device name, whoever changes them.
class AccountSettingsView final : public QWidget
{
public:
    // `devices` and `google` may be absent: then the name is not offered for saving, and the
    // Google button is hidden.
    AccountSettingsView(AuthService& auth,
                        DeviceService* devices,
                        GoogleSignInService* google,
                        QWidget* parent = nullptr);
    ~AccountSettingsView() override;

    // What a successful sign-in does to the host: by default the window closes. A sheet ends.
    void setEndHost(std::function<void()> end) { m_endHost = std::move(end); }

    // The consent line as plain text, and with its two links.
    static QString consentText();
    static QString consentHTML();

    // The two colours of the status line.
    QColor secondaryColour() const;
    static QColor errorColour();

    QLineEdit* emailField() const { return m_emailField; }

    QPushButton* sendCodeButton() const { return m_sendCodeButton; }

    QLineEdit* codeField() const { return m_codeField; }

    QPushButton* loginButton() const { return m_loginButton; }

    GoogleSignInButton* googleButton() const { return m_googleButton; }

    QLabel* consentLabel() const { return m_consentLabel; }

    QLabel* signedInLabel() const { return m_signedInLabel; }

    QLineEdit* deviceNameField() const { return m_deviceNameField; }

    QPushButton* saveButton() const { return m_saveButton; }

    QPushButton* logoutButton() const { return m_logoutButton; }

    QWidget* loggedOutStack() const { return m_loggedOutStack; }

    QWidget* loggedInStack() const { return m_loggedInStack; }

    TailElidedLabel* statusLabel() const { return m_statusLabel; }

    // The status line's text and colour.
    QString statusText() const { return m_statusLabel->fullText(); }

    QColor statusColour() const;

    void onSendCode();
    void onLogin();
    void onGoogleSignIn();
    void onSaveName();
    void onLogout();

    // Follows the session: which half shows, the status line, the account line, the name.
    void apply(const std::optional<AuthSession>& session);
    // A device name from the service, written unless the user is editing the field.
    void applyDeviceName(const std::string& name);

    struct BusyOutcome
    {
        enum class Kind
        {
            succeeded,
            cancelled,
            failed
        };
        Kind kind = Kind::succeeded;
        std::string message;  // failed only
    };

    using Finish = std::function<void(BusyOutcome)>;

private:
    void makeControls();
    void layOut();
    void bind();
    void setStatus(const QString& text, const QColor& colour);
    // Locks the controls, shows the status, runs the operation; the operation calls `finish` on
    // the main thread once, after which the controls unlock and a failure shows in red.
    void runBusy(std::vector<QWidget*> controls, const QString& status, std::function<void(Finish)> operation);
    // After a sign-in: empties the code, ends the host, refreshes the registration, then `finish`.
    void afterSignIn(Finish finish);
    // Runs `work` on a thread of its own, then `done` on the main thread while the view exists.
    void runOffMain(std::function<void(std::stop_token)> work, std::function<void()> done);

    AuthService& m_auth;
    DeviceService* m_devices;
    GoogleSignInService* m_google;
    std::function<void()> m_endHost;
    DisposeBag m_bag;

    TailElidedLabel* m_statusLabel = nullptr;
    QLineEdit* m_emailField = nullptr;
    QPushButton* m_sendCodeButton = nullptr;
    QLineEdit* m_codeField = nullptr;
    QPushButton* m_loginButton = nullptr;
    GoogleSignInButton* m_googleButton = nullptr;
    QLabel* m_consentLabel = nullptr;
    QLabel* m_signedInLabel = nullptr;
    QLineEdit* m_deviceNameField = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QWidget* m_loggedOutStack = nullptr;
    QWidget* m_loggedInStack = nullptr;
    QColor m_statusColour;

    // Threads of the off-main work; their stop requests end a Google flow when the view goes.
    std::vector<std::jthread> m_workers;
};

}  // namespace zemblaro

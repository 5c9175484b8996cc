#pragma once

#include "core/AppLogger.h"
#include "platform/SessionChecks.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace zemblaro {

// One need of the automation as the window and the log name it.
struct SessionNeed
{
    const char* key;   // the object names of its row: "permissionRow_" + key, "permissionState_" + key
    const char* name;  // as the window and the log show it
    bool SessionState::*holds;
    const char* purpose;  // shown while it holds
    const char* advice;   // what to do while it is missing
};

// The needs in the order the window lists them.
const std::vector<SessionNeed>& sessionNeeds();
// The names of the needs that do not hold, in that order.
std::vector<std::string> missingNeeds(const SessionState& state);

// The window that names what the session lacks for the automation, with what to do about it. It
// reads the state anew every half second (off the main thread), logs when it opens and when all
// needs hold, and then closes itself; "Continue Anyway" closes it without them. The keyring is
// shown too, for signing in, but never opens the window by itself. Main thread only.
class PermissionsWindow final : public QWidget
{
public:
    static constexpr const char* kWindowTitle = "Zemblaro Permissions";
    static constexpr const char* kHeadline = "Zemblaro cannot drive this desktop yet";
    static constexpr const char* kExplanation
        = "The automation posts clicks and keys, watches them and reads the screen through X11. The "
          "needs below are checked every half second; this window closes by itself once all of them hold.";
    static constexpr const char* kContinueAnyway = "Continue Anyway";
    static constexpr const char* kMissingLogPrefix = "🔐 Permissions missing: ";
    static constexpr const char* kGrantedLog = "🔐 Permissions granted";
    static constexpr const char* kKeyringName = "Keyring (Secret Service)";
    static constexpr const char* kHoldsText = "Available";
    static constexpr const char* kMissingText = "Missing";
    static constexpr const char* kCheckingText = "Checking…";
    static constexpr const char* kKeyringMissingText = "Not available";
    static constexpr const char* kKeyringPurpose = "Keeps the sign-in to your account between launches.";
    static constexpr const char* kKeyringAdvice
        = "Needed only to stay signed in: start a Secret Service, such as GNOME Keyring or KWallet.";
    static constexpr int kPollIntervalMs = 500;

    PermissionsWindow(std::shared_ptr<SessionChecks> checks,
                      AppLogger& logger,
                      const SessionState& initial,
                      QWidget* parent = nullptr);
    ~PermissionsWindow() override;

    // Start-up: reads the session once; when a need is missing, opens the window in front, logs the
    // missing needs and starts polling. Nothing (no window, no line) when all hold.
    static std::unique_ptr<PermissionsWindow> openIfNeeded(std::shared_ptr<SessionChecks> checks, AppLogger& logger);

    const SessionState& state() const { return m_state; }

    std::optional<bool> keyring() const { return m_keyring; }

    bool isPolling() const { return m_poll.isActive(); }

    // The state of one poll, as a check delivers it on the main thread.
    void apply(const SessionState& state, bool keyring);

protected:
    // Closed by the user as by "Continue Anyway": the polling ends with the window.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row
    {
        QLabel* mark = nullptr;
        QLabel* state = nullptr;
        QLabel* detail = nullptr;
    };

    void startCheck();
    void showState();
    void finish();
    Row makeRow(QWidget* parent, const char* key, const char* name);

    std::shared_ptr<SessionChecks> m_checks;
    AppLogger& m_logger;
    SessionState m_state;
    std::optional<bool> m_keyring;
    std::vector<Row> m_rows;  // one per need, then the keyring's
    QPushButton* m_continue = nullptr;
    QTimer m_poll;
    bool m_checking = false;
};

}  // namespace zemblaro

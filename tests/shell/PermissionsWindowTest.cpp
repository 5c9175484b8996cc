#include "shell/PermissionsWindow.h"

#include "shell/DesktopFixture.h"
#include "support/TextFit.h"

#include "platform/fake/FakeSessionChecks.h"
#include "platform/x11/X11InputPoster.h"

#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

const SessionState kAllHold{true, true, true, true, true};

// Takes a pointer to member, so a case can name the one need to drop while the other four stay
// true.
SessionState without(bool SessionState::*need)
{
    SessionState state = kAllHold;
    state.*need = false;
    return state;
}

TEST(SessionNeeds, TheMissingOnesAreNamedInTheirOrder)
{
    struct Case
    {
        SessionState state;
        std::vector<std::string> missing;
    };

    // The vectors are compared in order, so the last case fixes the whole sequence: with nothing
    // held, the display comes first and the X11 session last.
    const Case cases[] = {
        {kAllHold, {}},
        {without(&SessionState::x11Session), {"X11 session"}},
        {without(&SessionState::display), {"X11 display"}},
        {without(&SessionState::inputPosting), {"Input posting (XTest)"}},
        {without(&SessionState::inputListening), {"Input listening (XInput2)"}},
        {without(&SessionState::screenCapture), {"Screen capture"}},
        {SessionState{},
         {"X11 display", "Input posting (XTest)", "Input listening (XInput2)", "Screen capture", "X11 session"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missingNeeds(c.state), c.missing);
        // Ties the two answers together: the automation may hold exactly when the list of missing
        // needs is empty.
        EXPECT_EQ(c.state.automationHolds(), c.missing.empty());
    }
}

struct PermissionsFixture : ::testing::Test
{
    // Shared with the window, so a test can change the session under an open window and count its
    // checks.
    std::shared_ptr<FakeSessionChecks> checks = std::make_shared<FakeSessionChecks>();
    AppLogger logger;
    std::mutex mutex;
    std::vector<std::string> lines;

    PermissionsFixture()
    {
        // Qt needs its application object before any widget exists, so it is set up ahead of every
        // test body.
        desktopApplication();
        // For "[12:34:56] text" the search finds the bracket at 9, and the kept part starts at 11.
        logger.setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            // Without the "[HH:mm:ss] " stamp.
            lines.push_back(line.substr(line.find("] ") + 2));
        });
    }

    // Copies the lines under the lock, so the caller can compare them while the sink goes on
    // adding more.
    std::vector<std::string> logged()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

    // A missing label gives an empty string, which fails the caller's comparison instead of
    // dereferencing null.
    static QString stateOf(PermissionsWindow& window, const char* key)
    {
        auto* label = window.findChild<QLabel*>(QStringLiteral("permissionState_") + key);
        return label ? label->text() : QString();
    }
};

TEST_F(PermissionsFixture, NeverOpensWhileTheSessionHasWhatTheAutomationNeeds)
{
    EXPECT_FALSE(PermissionsWindow::openIfNeeded(checks, logger));
    // The keyring alone is no reason either.
    checks->setKeyringAvailable(false);
    EXPECT_FALSE(PermissionsWindow::openIfNeeded(checks, logger));
    // The condition never holds, so this runs the event loop for the full 700 ms, longer than one
    // half-second polling period. A poll would raise the count above the two made by the calls.
    pumpUntil([] { return false; }, 700ms);
    EXPECT_EQ(checks->sessionChecks(), 2) << "one look at each start, no polling";
    EXPECT_TRUE(logged().empty());
}

TEST_F(PermissionsFixture, AWaylandSessionOpensItAndItClosesItselfOnceAllHold)
{
    checks->setSession(without(&SessionState::x11Session));
    checks->setKeyringAvailable(false);
    auto window = PermissionsWindow::openIfNeeded(checks, logger);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(logged(), std::vector<std::string>{"🔐 Permissions missing: X11 session"});
    EXPECT_EQ(window->windowTitle(), "Zemblaro Permissions");
    EXPECT_EQ(stateOf(*window, "x11Session"), "Missing");
    EXPECT_EQ(stateOf(*window, "display"), "Available");
    auto* advice = window->findChild<QLabel*>("permissionDetail_x11Session");
    ASSERT_TRUE(advice);
    EXPECT_TRUE(advice->text().contains("Log out and choose an X11 session")) << advice->text().toStdString();
    // The keyring is shown with its state, as a warning.
    ASSERT_TRUE(pumpUntil([&] { return stateOf(*window, "keyring") == "Not available"; }));
    EXPECT_TRUE(window->findChild<QLabel*>("permissionName_keyring"));
    // The window takes the height of its new texts, whose lines all show in any font.
    EXPECT_TRUE(pumpUntil([&] { return cutTexts(*window).empty(); })) << ::testing::PrintToString(cutTexts(*window));
    saveScreenshot(*window, "permissions-window-wayland");

    // Polled twice a second, off the main thread: three more checks take at least a second.
    const int before = checks->sessionChecks();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return checks->sessionChecks() - before >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 950ms);
    EXPECT_TRUE(window->isVisible());

    checks->setSession(kAllHold);
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->isPolling());
    EXPECT_EQ(logged(), (std::vector<std::string>{"🔐 Permissions missing: X11 session", "🔐 Permissions granted"}));
    const int after = checks->sessionChecks();
    pumpUntil([] { return false; }, 700ms);
    EXPECT_EQ(checks->sessionChecks(), after) << "no polling once closed";
}

TEST_F(PermissionsFixture, ContinueAnywayClosesItWithoutTheNeeds)
{
    SessionState state;
    state.x11Session = true;
    checks->setSession(state);
    auto window = PermissionsWindow::openIfNeeded(checks, logger);
    ASSERT_TRUE(window);
    EXPECT_EQ(
        logged(),
        std::vector<std::string>{
            "🔐 Permissions missing: X11 display, Input posting (XTest), Input listening (XInput2), Screen capture"});
    auto* button = window->findChild<QPushButton*>("continueAnywayButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Continue Anyway");
    // Once the window manager has placed it and it has the focus, as a person would see it.
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow() && window->windowHandle()->isExposed(); }));
    pumpEvents();
    saveScreenshot(*window, "permissions-window-no-display");

    // A real click on the button.
    X11InputPoster poster(std::getenv("DISPLAY"));
    // The pointer is moved in screen coordinates, so the button's centre is mapped out of the
    // window's own.
    const QPoint at = button->mapToGlobal(button->rect().center());
    InputEvent event;
    // The move comes first so that the press lands on the button; the same event is reused, so
    // press and release keep its location.
    event.type = InputEventType::mouseMoved;
    event.location = {static_cast<double>(at.x()), static_cast<double>(at.y())};
    poster.post(event);
    event.type = InputEventType::leftMouseDown;
    poster.post(event);
    event.type = InputEventType::leftMouseUp;
    poster.post(event);
    // The click comes back through the X server, and the button sees it only while the event loop
    // runs.
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->isPolling());
    pumpUntil([] { return false; }, 300ms);
    // The one line is the report of missing needs from the opening.
    EXPECT_EQ(logged().size(), 1u) << "nothing was granted";
}

}  // namespace

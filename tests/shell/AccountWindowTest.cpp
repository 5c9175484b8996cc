/*
 * Drives the account panel, the Google button, the account window and the log-in sheet as real
 * widgets on a desktop, and checks what they show and what they send. Pointer and key input mostly
 * goes through xdotool, so it arrives later by way of the window system, and requests go to a fake
 * service on the loopback address. A fixture builds one session service and one device service for
 * each test, and the windows under test share them. Work finished on other threads reaches the
 * widgets through the main queue, so a test acts first and then pumps events until the expected
 * state appears. Where nothing should happen, it pumps or waits a short while and then checks that
 * the state is unchanged.
 */
#include "shell/AccountSettingsView.h"
#include "shell/AccountWindowController.h"
#include "shell/DesktopFixture.h"
#include "shell/GoogleSignInButton.h"
#include "shell/LoginGateWindowController.h"
#include "support/FakeService.h"
#include "support/LoopbackHttpServer.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include "account/AuthService.h"
#include "account/DelayTimer.h"
#include "account/DeviceService.h"
#include "account/GoogleSignIn.h"
#include "account/HttpClient.h"
#include "account/ServiceAddress.h"
#include "core/MainQueue.h"
#include "platform/fake/FakeSecretStore.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/VariableStore.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace zemblaro {
namespace {

using namespace std::chrono_literals;
using testing::desktopApplication;
using testing::FakeService;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::saveScreenshot;

// The fixture registers this address, code and credential as a single account, so the code flow
// and the Google flow sign in the same user.
constexpr const char* kEmail = "ada@example.com";
constexpr const char* kCode = "123456";
constexpr const char* kCredential = "google-id-token";
// The newline at the end is written to the file too, so the reader of the machine id has to cope
// with it.
constexpr const char* kMachineId = "4f1c2a9be0d34c7e8a6b5d0f1e2c3b4a\n";

// Takes the arguments by value so that the program name can be put in front. The assertion returns
// from this helper only: after a failure the calling test runs on, with the failure recorded.
void xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    auto r = testing::runProcess(args, {}, "", 5s);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The widget must be on screen and uncovered, because the press goes to whatever lies at that
// point of the desktop.
void clickAt(QWidget& widget, QPoint local)
{
    // xdotool works in screen coordinates, so the local point is mapped first. Move and click go
    // in one command, which keeps them in order.
    const QPoint at = widget.mapToGlobal(local);
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

// Waits until the widget's window is the active one, so that keys reach it.
bool activate(QWidget& widget)
{
    // Asked again until the window manager, busy or not yet done mapping, has made it active.
    return pumpUntil(
        [&] {
            // Compared with the widget's top-level window, so a child such as a text field can be
            // passed as well.
            if (QApplication::activeWindow() == widget.window())
                return true;
            widget.window()->raise();
            widget.window()->activateWindow();
            return false;
        },
        15s);
}

// The sign-in session and the device service against the loopback fake service.
class AccountFixture : public ::testing::Test
{
protected:
    // The base address is set before either service exists, so neither can send a request anywhere
    // but to the fake. The machine-id file is likewise written before the device service is given
    // its path.
    AccountFixture()
    {
        desktopApplication();
        ServiceAddress::setBaseAddress(fake.baseAddress());
        fake.addAccount({"U-1", kEmail, {"user"}}, kCode, kCredential);
        std::ofstream(dir.path() / "machine-id") << kMachineId;
        scenarios.start();
        flowModes.start();
        AuthService::Options options;
        // A fixed language and a fixed computer name keep the results independent of the machine
        // running the tests. "Test Box" is the name the panel is later expected to show.
        options.languages = [] {
            return std::vector<std::string>{"en_GB"};
        };
        auth = std::make_unique<AuthService>(keychain, prefs, options);
        DeviceService::Options deviceOptions;
        deviceOptions.machineIdFile = dir.path() / "machine-id";
        deviceOptions.computerName = [] {
            return std::string("Test Box");
        };
        devices = std::make_unique<DeviceService>(
            *auth, prefs, DeviceSyncStores{scenarios, flowModes, variables}, timer, deviceOptions);
    }

    // Takes the services down in reverse order of creation, since the device service was built on
    // the session service. The pump then runs blocks still waiting in the main queue while the
    // stores and the timer are alive.
    ~AccountFixture() override
    {
        devices->shutdown();
        devices.reset();
        auth->shutdown();
        auth.reset();
        pumpEvents();
        // The address is set for the whole process, so it is put back for tests that run later.
        ServiceAddress::setBaseAddress(std::string(ServiceAddress::kProductionAddress));
    }

    // A sign-in elsewhere in the program (the blocking call runs off the main thread).
    void signInElsewhere()
    {
        // The join blocks the main thread until the session has changed, so nothing queued for the
        // main thread has run when this returns. Callers must pump before they look at the
        // widgets. A failed assertion ends only the thread's function, not the test.
        std::thread([this] { ASSERT_TRUE(auth->verifyCode(kEmail, kCode)); }).join();
    }

    // Like signInElsewhere(), this returns with the session already changed but the widgets not
    // yet told.
    void signOutElsewhere()
    {
        std::thread([this] { auth->logout(); }).join();
    }

    // Declaration order matters: each object is built after those it refers to, such as the
    // directory before the files in it and the secret store before the keychain. Destruction runs
    // the other way round.
    FakeService fake;
    testing::TempDir dir;
    Preferences prefs{dir.path() / "preferences.json"};
    FakeSecretStore store;
    Keychain keychain{store};
    ScenarioStore scenarios{dir.path() / "scenarios.json"};
    FlowModeStore flowModes{dir.path() / "flowModes.json"};
    VariableImageStore images{dir.path() / "images"};
    VariableStore variables{dir.path(), images};
    MainQueueTimer timer;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<DeviceService> devices;
};

// --- The Google button.

TEST(GoogleSignInButtonTest, SizeColoursAndPresses)
{
    desktopApplication();
    QWidget host;
    host.resize(320, 80);
    auto* button = new GoogleSignInButton(&host);
    button->move(20, 20);
    button->resize(button->sizeHint());
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    host.show();
    ASSERT_TRUE(pumpUntil([&] { return host.isVisible() && button->isVisible(); }));
    ASSERT_TRUE(activate(host));

    EXPECT_EQ(button->height(), 40);
    // Builds the title font on its own, 14 pixels and medium weight, so the expected width is
    // worked out independently of the button's own sizing code.
    const QFontMetrics metrics([&] {
        QFont f = button->font();
        f.setPixelSize(14);
        f.setWeight(QFont::Medium);
        return f;
    }());
    // The logo takes 18, the gap 10 and the two side paddings 14 each, which makes 28. A title 130
    // wide would give 18 + 10 + 130 + 28 = 186.
    EXPECT_EQ(button->sizeHint().width(), 18 + 10 + metrics.horizontalAdvance("Sign in with Google") + 28);
    // The minimum is no smaller than the hint, so a layout can't squeeze the title.
    EXPECT_GE(button->minimumSizeHint().width(), button->sizeHint().width());
    EXPECT_EQ(button->text().toStdString(), "Sign in with Google");

    // The background at the inner edge has the colour of the appearance.
    const QColor light = button->grab().toImage().pixelColor(4, 20);
    EXPECT_FALSE(button->isDark());
    EXPECT_EQ(light.rgb(), GoogleSignInButton::lightColours().background.rgb());
    // The button judges light or dark by its own palette, so changing the Window colour is enough
    // to switch it. The sampled pixel, 4 in from the left at half the height, lies within the 14
    // of padding, where neither logo nor title is drawn.
    QPalette dark = button->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    button->setPalette(dark);
    EXPECT_TRUE(button->isDark());
    EXPECT_EQ(button->grab().toImage().pixelColor(4, 20).rgb(), GoogleSignInButton::darkColours().background.rgb());
    EXPECT_EQ(GoogleSignInButton::darkColours().title, QColor::fromRgbF(0.89f, 0.89f, 0.89f));
    saveScreenshot(*button, "google-button-dark");
    // Back to the default palette, so that the light picture and the presses below don't use the
    // dark one.
    button->setPalette(QPalette());
    saveScreenshot(*button, "google-button-light");

    // A press on the logo or on the title works the button.
    clickAt(*button, QPoint((button->width() - button->sizeHint().width()) / 2 + 14 + 9, 20));
    // xdotool's press comes in through the window system, so the count is waited for and not read
    // at once.
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }));
    clickAt(*button, QPoint(button->width() / 2 + 30, 20));
    ASSERT_TRUE(pumpUntil([&] { return clicks == 2; }));
    // Pressed on it and released outside: no click, no pressed look left.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    // QTest delivers the event before it returns, so the state between press and release can be
    // checked directly, without pumping.
    EXPECT_TRUE(button->isPressed());
    QTest::mouseMove(button, QPoint(-30, 20));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-30, 20));
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(clicks, 2);

    // Disabled: drawn at 0.45 and presses are ignored.
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
    clickAt(*button, QPoint(20, 20));
    pumpEvents();
    // No change marks the end of an ignored press, so a fixed wait gives a wrongly accepted one
    // time to be counted.
    QTest::qWait(100);
    EXPECT_EQ(clicks, 2);
}

// --- The account panel.

using AccountSettingsViewTest = AccountFixture;

TEST_F(AccountSettingsViewTest, ChecksTheFieldsBeforeAnythingIsSent)
{
    // The null third argument means there is no Google sign-in service, which is why the Google
    // button is hidden below.
    AccountWindowController window(*auth, devices.get(), nullptr);
    window.show();
    AccountSettingsView& view = window.accountView();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    EXPECT_TRUE(view.loggedOutStack()->isVisible());
    EXPECT_FALSE(view.loggedInStack()->isVisible());
    EXPECT_FALSE(view.googleButton()->isVisible()) << "no Google client in this build";
    EXPECT_EQ(AccountSettingsView::consentText().toStdString(),
              "By continuing, you agree to the Terms of Service and Privacy Policy.");
    EXPECT_NE(view.consentLabel()->text().indexOf("href=\"https://zemblaro.com/terms\">Terms of Service</a>"), -1);
    EXPECT_NE(view.consentLabel()->text().indexOf("href=\"https://zemblaro.com/privacy\">Privacy Policy</a>"), -1);

    // Blanks alone count as no address, so the check must trim before it tests for empty.
    view.emailField()->setText("   ");
    view.sendCodeButton()->click();
    EXPECT_EQ(view.statusText().toStdString(), "Enter your email first.");
    EXPECT_EQ(view.statusColour(), AccountSettingsView::errorColour());
    // The button stays usable because the check fails before any request begins.
    EXPECT_TRUE(view.sendCodeButton()->isEnabled());

    // Return is "Log in": with both fields empty it asks for them.
    view.emailField()->clear();
    ASSERT_TRUE(activate(view));
    // The key goes to whatever has the focus on the desktop, so the window must be active and the
    // field focused before Return is sent.
    view.codeField()->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return view.codeField()->hasFocus(); }));
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return view.statusText() == "Enter the email and code."; }))
        << view.statusText().toStdString();
    EXPECT_EQ(view.statusColour(), AccountSettingsView::errorColour());
    pumpEvents();
    EXPECT_EQ(fake.count("POST", "/auth/otp/request") + fake.count("POST", "/auth/otp/verify"), 0u);
    // Stricter than the two counts above: the fake has received no request of any kind, so the
    // device service has been silent too while signed out.
    EXPECT_TRUE(fake.requests().empty());
    saveScreenshot(window, "account-window-signed-out");
}

TEST_F(AccountSettingsViewTest, SendsACodeThenSignsInWithItTrimmedAndCloses)
{
    AccountWindowController window(*auth, devices.get(), nullptr);
    window.show();
    AccountSettingsView& view = window.accountView();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));

    // Padded at both ends; the request checked further down must carry the bare address.
    view.emailField()->setText(QString(" ") + kEmail + "\n");
    // The reply is held back before the click, so the busy state can be checked without racing
    // against the answer.
    fake.hold("POST", "/auth/otp/request");
    view.sendCodeButton()->click();
    EXPECT_EQ(view.statusText().toStdString(), "Sending code…");
    EXPECT_FALSE(view.sendCodeButton()->isEnabled());
    EXPECT_TRUE(view.loginButton()->isEnabled()) << "only the handler's controls are locked";
    fake.release("POST", "/auth/otp/request");
    ASSERT_TRUE(pumpUntil([&] { return view.statusText() == "Code sent. Check your email."; }))
        << view.statusText().toStdString();
    EXPECT_EQ(view.statusColour(), view.secondaryColour());
    EXPECT_TRUE(view.sendCodeButton()->isEnabled());
    EXPECT_EQ(fake.requestsTo("POST", "/auth/otp/request").back().json().value("email", ""), kEmail);

    // A wrong code: the service's message in red, the fields kept, the window open.
    view.codeField()->setText("000000");
    view.loginButton()->click();
    EXPECT_EQ(view.statusText().toStdString(), "Logging in…");
    // Waits for the colour and not for a text, since the wording comes from the service.
    ASSERT_TRUE(pumpUntil([&] { return view.statusColour() == AccountSettingsView::errorColour(); }));
    EXPECT_FALSE(view.statusText().isEmpty());
    EXPECT_EQ(view.codeField()->text().toStdString(), "000000");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(view.loginButton()->isEnabled());

    view.codeField()->setText(QString("  ") + kCode + "  ");
    view.loginButton()->click();
    // The window closes as soon as the sign-in succeeds, while the device registration may still
    // be running. The controls are therefore waited for separately below.
    ASSERT_TRUE(pumpUntil([&] { return !window.isVisible(); }));
    EXPECT_TRUE(view.codeField()->text().isEmpty());
    EXPECT_TRUE(auth->isLoggedIn());
    auto verify = fake.requestsTo("POST", "/auth/otp/verify").back().json();
    EXPECT_EQ(verify.value("otp", ""), kCode);
    // The registration follows, and only then do the controls unlock.
    ASSERT_TRUE(pumpUntil([&] { return view.loginButton()->isEnabled(); }, 10s));
    EXPECT_GE(fake.count("GET", "/v1/apps"), 1u);
    // The window is hidden by now, so isVisible() would be false for everything in it.
    // isVisibleTo() tells whether the half would show if the window did.
    EXPECT_TRUE(view.loggedInStack()->isVisibleTo(&window));
    EXPECT_EQ(view.signedInLabel()->text().toStdString(), std::string("Signed in as ") + kEmail);
    // The device row names this computer, as the log's "Registered this computer as" does.
    auto* device = view.findChild<QLabel*>("thisComputerLabel");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->text(), "This computer:");
    EXPECT_TRUE(view.statusText().isEmpty());
}

TEST_F(AccountSettingsViewTest, FollowsTheSessionAndTheDeviceName)
{
    AccountWindowController window(*auth, devices.get(), nullptr);
    window.show();
    AccountSettingsView& view = window.accountView();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));

    // A session that begins while the field holds text keeps that text.
    ASSERT_TRUE(pumpUntil([&] { return view.deviceNameField()->text() == "Test Box"; }));
    // Typed only after the computer's name has filled the field, as that late arrival could
    // otherwise replace this text.
    view.deviceNameField()->setText("My own");
    signInElsewhere();
    ASSERT_TRUE(pumpUntil([&] { return view.loggedInStack()->isVisible(); }));
    EXPECT_EQ(view.deviceNameField()->text().toStdString(), "My own");

    // A name from the service lands in the field, unless the user is typing there.
    view.setFocus();
    // The focus was just moved off the name field, so this name may replace the text there.
    devices->name.push("From service");
    ASSERT_TRUE(pumpUntil([&] { return view.deviceNameField()->text() == "From service"; }));
    ASSERT_TRUE(activate(view));
    view.deviceNameField()->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return view.deviceNameField()->hasFocus(); }));
    // Real keys show that the field truly has the focus, which is the condition that protects it
    // from the next name.
    xdotool({"key", "End", "type", "X"});
    ASSERT_TRUE(pumpUntil([&] { return view.deviceNameField()->text() == "From serviceX"; }));
    devices->name.push("Renamed");
    pumpEvents();
    // The pushed name should change nothing, so there is no state to wait for. Pumping on both
    // sides of a short wait gives it every chance to arrive.
    QTest::qWait(50);
    pumpEvents();
    EXPECT_EQ(view.deviceNameField()->text().toStdString(), "From serviceX");
    saveScreenshot(window, "account-window-signed-in");

    // A failed save keeps the name and shows the service's message in red.
    fake.enqueue("POST", "/v1/apps/register", testing::FakeResponse::json(500, {{"message", "The name is taken."}}));
    // The queued error answers this save. The padding must survive the failure, so the field is
    // not rewritten with the trimmed name.
    view.deviceNameField()->setText("  Taken  ");
    view.saveButton()->click();
    EXPECT_EQ(view.statusText().toStdString(), "Saving…");
    EXPECT_TRUE(view.logoutButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return view.statusColour() == AccountSettingsView::errorColour(); }));
    EXPECT_EQ(view.statusText().toStdString(), "The name is taken.");
    EXPECT_EQ(view.deviceNameField()->text().toStdString(), "  Taken  ");
    EXPECT_TRUE(view.saveButton()->isEnabled());

    // Blank after trimming, so it is refused at once: the message is there when click() returns,
    // without pumping.
    view.deviceNameField()->setText("  ");
    view.saveButton()->click();
    EXPECT_EQ(view.statusText().toStdString(), "Device name can't be empty.");

    view.deviceNameField()->setText(" Desk ");
    // The queued error was used up by the failed save, so this one gets the fake's normal reply.
    // The name goes out trimmed, " Desk " as "Desk".
    view.saveButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.statusText() == "Saved."; })) << view.statusText().toStdString();
    EXPECT_EQ(fake.requestsTo("POST", "/v1/apps/register").back().json().value("name", ""), "Desk");

    // A sign-out elsewhere switches to the sign-in half and empties the status line.
    signOutElsewhere();
    ASSERT_TRUE(pumpUntil([&] { return view.loggedOutStack()->isVisible(); }));
    EXPECT_FALSE(view.loggedInStack()->isVisible());
    EXPECT_TRUE(view.statusText().isEmpty());
}

// Google's token endpoint and the user's browser, for the Google button.
class GoogleAccountTest : public AccountFixture
{
protected:
    // The threads use browserClient, so they are joined here, before the members are destroyed.
    // Destroying a thread that is still joinable would also end the program.
    ~GoogleAccountTest() override
    {
        for (auto& t : browsers)
            t.join();
    }

    // Only the token endpoint is contacted, and it is the loopback server. The authorization
    // address merely forms the URL handed to browser(), which reads its query and never opens it.
    GoogleSignInService::Settings settings()
    {
        GoogleSignInService::Settings s;
        s.clientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
        s.authorizationEndpoint = "https://accounts.example/auth";
        s.tokenEndpoint = tokens.url("/token");
        s.timeout = 10s;
        return s;
    }

    // A browser that comes back to the redirect with `query` ("STATE": the state sent).
    GoogleSignInService::OpenBrowser browser(std::string query)
    {
        // The query is captured by value, because this function object is called after browser()
        // has returned.
        return [this, query](const std::string& url) {
            auto items = GoogleSignInService::queryItems(url);
            std::string redirect = *GoogleSignInService::queryValue("redirect_uri", items);
            std::string q = query;
            // Puts in the state from the sign-in URL, so the answer matches the request. With
            // state "xyz", "error=access_denied&state=STATE" becomes
            // "error=access_denied&state=xyz".
            if (auto at = q.find("STATE"); at != std::string::npos)
                q.replace(at, 5, *GoogleSignInService::queryValue("state", items));
            // The redirect is requested on its own thread so that opening the browser returns at
            // once, as it would with a real one.
            browsers.emplace_back([this, redirect, q] {
                HttpRequest request;
                request.url = redirect + "?" + q;
                browserClient.perform(request);
            });
            return true;
        };
    }

    // Answers every request with {"id_token":"google-id-token"}, the credential the fake service
    // knows. No code is checked here.
    testing::LoopbackHttpServer tokens{[](const testing::RecordedRequest&) {
        return testing::CannedResponse{
            200, {{"Content-Type", "application/json"}}, std::string(R"({"id_token":")") + kCredential + "\"}"};
    }};
    HttpClient client;
    HttpClient browserClient;
    AppLogger logger;
    std::vector<std::thread> browsers;
};

TEST_F(GoogleAccountTest, TheButtonSignsInOffTheMainThreadOrReportsTheOutcome)
{
    struct Case
    {
        const char* query;
        const char* status;  // after the flow; empty for a cancellation
        bool signedIn;
    };

    // The successful case must come last: the cases share one session, and it stays signed in
    // afterwards.
    for (const Case& c : {Case{"error=access_denied&state=STATE", "", false},
                          Case{"error=server_error&state=STATE", "Google sign-in failed. (server_error)", false},
                          Case{"code=4%2Fabc&state=STATE", "", true}}) {
        // Declared before the window that points to it, so the window is destroyed first in each
        // round.
        GoogleSignInService google(settings(), client, logger, browser(c.query));
        AccountWindowController window(*auth, devices.get(), &google);
        window.show();
        AccountSettingsView& view = window.accountView();
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
        EXPECT_TRUE(view.googleButton()->isVisible());
        if (!c.signedIn)
            saveScreenshot(window, "account-window-with-google");
        view.googleButton()->click();
        EXPECT_EQ(view.statusText().toStdString(), "Signing in with Google…");
        // This flow locks the whole signed-out half, whereas asking for a code locks only its own
        // button.
        EXPECT_FALSE(view.googleButton()->isEnabled());
        EXPECT_FALSE(view.loginButton()->isEnabled());
        EXPECT_FALSE(view.sendCodeButton()->isEnabled());
        // The button being enabled again marks the end of the flow, whatever its outcome, so one
        // wait serves the three cases.
        ASSERT_TRUE(pumpUntil([&] { return view.googleButton()->isEnabled(); }, 10s)) << c.query;
        EXPECT_EQ(view.statusText().toStdString(), c.status) << c.query;
        EXPECT_EQ(auth->isLoggedIn(), c.signedIn) << c.query;
        EXPECT_EQ(window.isVisible(), !c.signedIn) << c.query;
        if (c.status[0] != '\0') {
            EXPECT_EQ(view.statusColour(), AccountSettingsView::errorColour());
        }
    }
    // Shows the whole chain: the token endpoint's id_token is what reached the account service.
    EXPECT_EQ(fake.requestsTo("POST", "/auth/google/verify").back().json().value("credential", ""), kCredential);
}

// --- The Account window.

TEST(AccountWindowSizeTest, TheWidthIsTheFitPlusTheMarginsButAtLeast420)
{
    // The margins add 20 on each side. 300 + 40 = 340 is raised to 420, 380 + 40 meets the minimum
    // exactly, and 381 gives 421. The height has no minimum: 10 + 40 = 50.
    EXPECT_EQ(AccountWindowController::wantedContentSize({300, 100}), QSize(420, 140));
    EXPECT_EQ(AccountWindowController::wantedContentSize({380, 100}), QSize(420, 140));
    EXPECT_EQ(AccountWindowController::wantedContentSize({381, 100}), QSize(421, 140));
    EXPECT_EQ(AccountWindowController::wantedContentSize({500, 10}), QSize(540, 50));
}

using AccountWindowTest = AccountFixture;

TEST_F(AccountWindowTest, FitsAtEachSessionChangeKeepingItsTopEdgeAndPlace)
{
    AccountWindowController window(*auth, devices.get(), nullptr);
    EXPECT_EQ(window.windowTitle().toStdString(), "Account");
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    AccountSettingsView& view = window.accountView();
    EXPECT_EQ(view.geometry().topLeft(), QPoint(20, 20));
    EXPECT_GE(window.width(), 420);
    // 40 is the two margins of 20, left and right; the height below uses the same sum.
    EXPECT_EQ(view.width(), window.width() - 40);
    EXPECT_EQ(window.height(), AccountWindowController::fittingHeight(view, view.width()) + 40);
    // Not resizable.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // Moved by the user, then shown again: it stays where it is.
    ASSERT_TRUE(pumpUntil([&] { return window.geometry().top() > 0; }));
    window.move(window.pos() + QPoint(-100, -60));
    ASSERT_TRUE(pumpUntil([&] { return window.pos().y() < 400; }));
    const QPoint moved = window.pos();
    // Calling show() on a window already on screen must not centre it again, or it would undo the
    // user's move.
    window.show();
    pumpEvents();
    EXPECT_EQ(window.pos(), moved);

    // Signing in refits the window to the other half; its top edge stays.
    const int top = window.geometry().top();
    signInElsewhere();
    ASSERT_TRUE(pumpUntil([&] { return view.loggedInStack()->isVisible(); }));
    // Worked out only after the switch, since the fitting height depends on which half is visible.
    const int wanted = AccountWindowController::fittingHeight(view, view.width()) + 40;
    ASSERT_TRUE(pumpUntil([&] { return std::abs(window.height() - wanted) <= 1; })) << window.height() << " " << wanted;
    // Time for a late move by the window manager to show up before the top edge is compared.
    QTest::qWait(100);
    pumpEvents();
    EXPECT_EQ(window.geometry().top(), top);
    saveScreenshot(window, "account-window-after-sign-in");

    // A fit within 1 point leaves the frame alone.
    const QSize before = window.size();
    // The window's size is fixed, so a plain resize would be held to the old limits. One point off
    // in both directions is tolerated, while two points in width alone bring the fitted size back.
    window.setFixedSize(before + QSize(1, 1));
    window.fitToContent();
    EXPECT_EQ(window.size(), before + QSize(1, 1));
    window.setFixedSize(before + QSize(2, 0));
    window.fitToContent();
    EXPECT_EQ(window.size(), before);

    // Closing only hides it; show() brings back the same window, centred again.
    window.close();
    ASSERT_TRUE(pumpUntil([&] { return !window.isVisible(); }));
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
}

// --- The log-in sheet.

using LoginGateTest = AccountFixture;

TEST_F(LoginGateTest, ShowsOnceAtASignedOutLaunchAndEndsOnlyBySkipOrSignIn)
{
    QWidget main;
    main.resize(900, 600);
    main.show();
    ASSERT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    // The sheet is made on first request and then reused. Its parent is the main window, which
    // deletes it at the end of the test, before the fixture takes the services down.
    LoginGateWindowController* gate = nullptr;
    int made = 0;
    auto sheet = [&]() -> LoginGateWindowController* {
        // Counts requests for the sheet and not sheets built, so a count of zero proves that the
        // presenting code never got as far as asking.
        ++made;
        if (!gate)
            gate = new LoginGateWindowController(*auth, devices.get(), nullptr, &main);
        return gate;
    };
    auto mainWindow = [&]() -> QWidget* {
        return &main;
    };

    // This only queues the decision, so the sheet can't appear until events are pumped.
    LoginGateWindowController::presentIfNeeded(*auth, mainWindow, sheet);
    ASSERT_TRUE(pumpUntil([&] { return gate && gate->isVisible(); }));
    EXPECT_EQ(gate->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(LoginGateWindowController::showsSheet(main));
    EXPECT_EQ(gate->titleLabel()->text().toStdString(), "Log in to Zemblaro");
    EXPECT_EQ(gate->width(), 460);
    EXPECT_GE(gate->height(), 320);
    EXPECT_FALSE(gate->windowFlags() & Qt::WindowCloseButtonHint);
    saveScreenshot(*gate, "login-sheet");

    // Escape does not end it; Skip does, and the user stays signed out.
    ASSERT_TRUE(activate(*gate));
    xdotool({"key", "Escape"});
    pumpEvents();
    QTest::qWait(100);
    pumpEvents();
    EXPECT_TRUE(gate->isVisible());
    clickAt(*gate->skipButton(), gate->skipButton()->rect().center());
    ASSERT_TRUE(pumpUntil([&] { return !gate->isVisible(); }));
    EXPECT_FALSE(auth->isLoggedIn());

    // Over another sheet it is not shown.
    QMessageBox other(QMessageBox::Information, "Other", "Another sheet", QMessageBox::Ok, &main);
    // Set before show(), because a change of modality has no effect on a window already visible.
    // Being modal to the main window is what makes this box count as a sheet.
    other.setWindowModality(Qt::WindowModal);
    other.show();
    ASSERT_TRUE(pumpUntil([&] { return other.isVisible(); }));
    made = 0;
    LoginGateWindowController::presentIfNeeded(*auth, mainWindow, sheet);
    pumpEvents();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(gate->isVisible());
    // Taken away so that in the next two cases only the session can be the reason for showing no
    // sheet.
    other.hide();
    pumpEvents();

    // Someone signs in between the launch and the queued block: no sheet.
    LoginGateWindowController::presentIfNeeded(*auth, mainWindow, sheet);
    // The sign-in blocks the main thread without pumping, so the queued block is still waiting
    // when the session begins. It must therefore check the session again when it runs.
    signInElsewhere();
    pumpEvents();
    EXPECT_EQ(made, 0);

    // Signed in at launch: nothing is even queued.
    LoginGateWindowController::presentIfNeeded(*auth, mainWindow, sheet);
    pumpEvents();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(gate->isVisible());
}

TEST_F(LoginGateTest, ASignInThroughTheSheetEndsIt)
{
    QWidget main;
    main.resize(900, 600);
    main.show();
    ASSERT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    // Declared after its parent, so it is destroyed first and the parent does not try to delete an
    // object on the stack.
    LoginGateWindowController gate(*auth, devices.get(), nullptr, &main);
    // Started directly, without the queued check that presentIfNeeded() makes.
    gate.begin();
    ASSERT_TRUE(pumpUntil([&] { return gate.isVisible(); }));
    AccountSettingsView& view = gate.accountView();
    view.emailField()->setText(kEmail);
    // No code is requested first; the fake accepts this one from the moment the account is added.
    view.codeField()->setText(kCode);
    ASSERT_TRUE(activate(*view.codeField()));
    view.codeField()->setFocus();
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return !gate.isVisible(); }, 10s));
    EXPECT_TRUE(auth->isLoggedIn());
    EXPECT_TRUE(view.codeField()->text().isEmpty());
    // The controls unlock only once the registration is over, so the test does not tear down the
    // sheet in the middle of it.
    ASSERT_TRUE(pumpUntil([&] { return view.loginButton()->isEnabled(); }, 10s));
}

}  // namespace
}  // namespace zemblaro

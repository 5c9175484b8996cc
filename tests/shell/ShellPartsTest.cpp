/*
 * Checks small parts of the shell: which application was in front before, the settings form, the
 * editor's log pane, the text form of a window frame, and the arguments handed to Qt. Several
 * tests run through a table whose rows pair an input with the result it must give. In the tables
 * for the previous application and the settings, a row may rely on what the rows before it left
 * behind, so their order matters. The rows for the Qt arguments each start afresh.
 */
#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "shell/PreviousAppTracker.h"
#include "shell/QtArguments.h"
#include "shell/SettingsWindow.h"
#include "support/Subprocess.h"
#include "ui/NumberField.h"

#include "editor/ViewController.h"
#include "platform/fake/FakeWindowSystem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

TEST(PreviousAppTracker, KeepsTheLastOtherFrontmostApplication)
{
    desktopApplication();
    FakeWindowSystem windows;
    // 100 stands for this program's own process id, which the tracker must not report as the
    // previous application.
    PreviousAppTracker tracker(windows, 100);
    tracker.update();
    EXPECT_FALSE(tracker.previousApp());

    struct Step
    {
        std::optional<FrontApplication> front;
        std::optional<pid_t> previous;
    };

    // The rows run on one tracker. After 200 has been seen, its own id, no application at all and
    // an application without a process id each leave 200 in place; only 300 replaces it. The 0
    // beside 300 does not keep it from counting.
    const Step steps[] = {
        {FrontApplication{200, 7}, 200},
        {FrontApplication{100, 9}, 200},  // this program itself: the previous one stays
        {std::nullopt, 200},
        {FrontApplication{std::nullopt, 0}, 200},
        {FrontApplication{300, 0}, 300},
    };
    for (const auto& step : steps) {
        windows.setFrontmost(step.front);
        tracker.update();
        ASSERT_TRUE(tracker.previousApp());
        EXPECT_EQ(tracker.previousApp()->pid, step.previous);
    }
}

// Adds nothing of its own; it joins the desktop fixture to a test suite with its own name.
struct SettingsFixture : ::testing::Test, DesktopFixture
{};

TEST_F(SettingsFixture, WritesEachPreferenceWithinItsBoundsWhateverTheLocale)
{
    // Both values are stored before the window is built, so the checks below show how it reads odd
    // settings that already exist.
    preferences.set("defaultOCRFilter", "gray");
    preferences.set("clickHoldMs", -5);
    SettingsWindow window(preferences);
    window.showAndRaise();
    ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    auto* delay = window.findChild<QLineEdit*>("defaultActionDelayField");
    auto* random = window.findChild<QLineEdit*>("maxRandomDelayField");
    auto* hold = window.findChild<QLineEdit*>("clickHoldMsField");
    auto* filter = window.findChild<QComboBox*>("defaultOCRFilterPopup");
    auto* hide = window.findChild<QCheckBox*>("hideWindowOnRunCheckbox");
    ASSERT_TRUE(delay && random && hold && filter && hide);
    EXPECT_EQ(filter->currentText(), "Binary") << "gray reads as binary";
    EXPECT_EQ(hold->text(), "0") << "a negative hold reads as 0";

    struct Case
    {
        QLineEdit* field;
        const char* typed;
        const char* key;
        nlohmann::json stored;
        // Text that is no number of the field's kind keeps the value stored before and is marked.
        bool marked = false;
    };

    // The order of the rows matters: abc is refused and so leaves the 7.25 of the row before, just
    // as 80.5 and 1,000 leave 80. A comma is a decimal sign in the delay fields, but the hold
    // takes whole numbers only. Negative numbers are stored as 0, while an empty field gives each
    // setting its own default: 0 for the delay, 120 for the hold.
    const Case cases[] = {
        {delay, "0.25", "defaultActionDelay", 0.25},
        {delay, "-3", "defaultActionDelay", 0.0},
        {delay, "7,25", "defaultActionDelay", 7.25},
        {delay, "abc", "defaultActionDelay", 7.25, true},
        {delay, "", "defaultActionDelay", 0.0},
        {random, "1.5", "maxRandomDelay", 1.5},
        {random, "0,5", "maxRandomDelay", 0.5},
        {hold, "80", "clickHoldMs", 80},
        {hold, "80.5", "clickHoldMs", 80, true},
        {hold, "1,000", "clickHoldMs", 80, true},
        {hold, "", "clickHoldMs", 120},
        {hold, "-7", "clickHoldMs", 0},
    };
    for (const auto& c : cases) {
        c.field->setFocus();
        // insert() replaces the selection, so each row starts from a clean field and the empty
        // text clears it.
        c.field->selectAll();
        c.field->insert(QString::fromUtf8(c.typed));
        // Read straight after the text changes: the value must be stored without Return or a
        // change of focus.
        auto value = preferences.value(c.key);
        ASSERT_TRUE(value) << c.typed;
        EXPECT_EQ(*value, c.stored) << c.key << " " << c.typed;
        EXPECT_EQ(showsUnreadableNumber(c.field), c.marked) << c.key << " " << c.typed;
    }
    hide->click();
    EXPECT_EQ(preferences.boolValue("hideWindowOnRun"), true);
    filter->setCurrentIndex(2);
    // Qt sends activated only when a user picks an entry, not for setCurrentIndex(), so the test
    // sends it itself.
    emit filter->activated(2);
    EXPECT_EQ(preferences.stringValue("defaultOCRFilter"), "colorHSV");
    filter->setCurrentIndex(0);
    emit filter->activated(0);
    EXPECT_FALSE(preferences.contains("defaultOCRFilter")) << "no filter removes the key";
    saveScreenshot(window, "settings-window");
}

struct LogFixture : ::testing::Test, DesktopFixture
{};

TEST_F(LogFixture, TheToggleShowsThePaneAndRemembersIt)
{
    addScenario("S", {"a"});
    {
        // This editor is gone at the end of the block, so the second one can know only from the
        // preferences that the pane was open.
        ViewController editor(editorServices());
        editor.resize(900, 600);
        editor.show();
        pumpEvents();
        auto* pane = editor.findChild<QPlainTextEdit*>("logTextView");
        ASSERT_TRUE(pane);
        EXPECT_FALSE(pane->isVisible());
        editor.findChild<QToolButton*>("logToggleButton")->click();
        EXPECT_TRUE(pane->isVisible());
        EXPECT_EQ(preferences.boolValue("isLogOpen"), true);
        // The runner has to be active and capturing before the line is logged for the pane to
        // receive it.
        AppLogger::shared().activate(editor.runnerKey());
        AppLogger::shared().setCapturing(editor.runnerKey(), true);
        AppLogger::shared().log("▶️ Start: S", editor.runnerKey());
        ASSERT_TRUE(pumpUntil([&] { return pane->toPlainText().contains("Start: S"); }));
        saveScreenshot(editor, "editor-log-open");
    }
    ViewController reopened(editorServices());
    reopened.show();
    pumpEvents();
    EXPECT_TRUE(reopened.findChild<QPlainTextEdit*>("logTextView")->isVisible());
}

TEST(MainWindowFrame, TextRoundTripsAndOddTextsAreRefused)
{
    // The negative y makes sure that a sign survives the way to text and back.
    QRect frame(12, -30, 1100, 720);
    EXPECT_EQ(MainWindowController::frameText(frame), "{{12, -30}, {1100, 720}}");
    EXPECT_EQ(MainWindowController::frameFromText("{{12, -30}, {1100, 720}}"), frame);
    // In turn: no text, a size that is far too small, a missing height, numbers without braces,
    // and a width that is far too large. So the sizes are checked as well as the form.
    for (const char* bad : {"", "{{1, 2}, {3, 4}}", "{{0, 0}, {1100}}", "12 30 1100 720", "{{0, 0}, {9999999, 720}}"})
        EXPECT_FALSE(MainWindowController::frameFromText(bad)) << bad;
}

}  // namespace

namespace {

TEST(QtArguments, AskForTheXcbPlatformUnlessTheUserChoseOne)
{
    struct Case
    {
        std::vector<std::string> argv;
        // The user's choice from the environment, passed in so that the test need not change its
        // own. Null means not set, and an empty text counts the same.
        const char* variable;
        std::vector<std::string> given;
    };

    // The added pair goes directly behind the program's name and ahead of the user's own
    // arguments. A platform given with one dash or two, or through the variable, prevents the
    // addition. An empty list gets a program name as well.
    const Case cases[] = {
        {{"zemblaro"}, nullptr, {"zemblaro", "-platform", "xcb"}},
        {{"zemblaro", "--verbose"}, nullptr, {"zemblaro", "-platform", "xcb", "--verbose"}},
        {{"zemblaro"}, "", {"zemblaro", "-platform", "xcb"}},
        {{"zemblaro"}, "wayland", {"zemblaro"}},
        {{"zemblaro", "-platform", "offscreen"}, nullptr, {"zemblaro", "-platform", "offscreen"}},
        {{"zemblaro", "--platform", "wayland"}, nullptr, {"zemblaro", "--platform", "wayland"}},
        {{}, nullptr, {"zemblaro", "-platform", "xcb"}},
    };
    for (const auto& c : cases) {
        // A copy, because argv needs writable characters; it has to live as long as the pointers
        // taken from it.
        std::vector<std::string> texts = c.argv;
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back(t.data());
        // The closing null is part of the array but not of the count passed below.
        argv.push_back(nullptr);
        QtArguments arguments(static_cast<int>(texts.size()), argv.data(), c.variable);
        std::vector<std::string> given;
        for (int i = 0; i < arguments.argc(); ++i)
            given.emplace_back(arguments.argv()[i]);
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr) << "the list ends as a C argument vector does";
        EXPECT_EQ(arguments.addsPlatform(), given.size() > c.argv.size());
    }
}

}  // namespace

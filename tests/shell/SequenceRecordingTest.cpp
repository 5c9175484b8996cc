#include "editor/SequenceRecording.h"

#include "pickers/PickerContext.h"
#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/Subprocess.h"
#include "support/TextFit.h"

#include "editor/ViewController.h"
#include "library/ScenarioManagerWindow.h"
#include "platform/x11/X11InputObserver.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11InputWindow.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Stands in for the recorder below the interface: the test plays the gestures.
struct FakeRecorder
{
    // Empty until a recording has started through factory(); calling it earlier would throw
    // std::bad_function_call.
    std::function<void(AutoActionPtr)> onAction;
    std::function<void()> onEnd;
    int started = 0;
    // While set, the factory returns a null session, counts no start and leaves the callbacks as
    // they were.
    bool refuse = false;

    SequenceRecorderFactory factory()
    {
        // The function keeps a pointer to this object, so the recorder must outlive the editor
        // that holds the function. The fixture declares it before the window and so destroys it
        // after.
        return [this](std::function<void(AutoActionPtr)> action, std::function<void()> end) {
            if (refuse)
                return std::unique_ptr<SequenceRecordingSession>();
            ++started;
            onAction = std::move(action);
            onEnd = std::move(end);
            return std::make_unique<SequenceRecordingSession>();
        };
    }
};

struct SequenceRecordingFixture : ::testing::Test, DesktopFixture
{
    FakeRecorder recorder;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its Qt child, so this pointer is good only while the window exists.
    ViewController* editor = nullptr;

    void open()
    {
        addScenario("Daily", {"a"});
        window = std::make_unique<QWidget>();
        editor = new ViewController(editorServices(), window.get());
        editor->setRunnerKey("R1");
        // Replaces the recorder before a recording begins, so that no test of this fixture watches
        // the real desktop.
        editor->sequenceRecording().factory = recorder.factory();
        editor->resize(1000, 700);
        window->resize(1000, 700);
        window->show();
        pumpEvents();
    }

    std::vector<std::string> lines() { return AppLogger::shared().lines("R1"); }
};

TEST_F(SequenceRecordingFixture, RecordsOneActionPerGestureIntoANewScenario)
{
    open();
    AppLogger::shared().activate("R1");
    // Capturing is switched on before the recording begins, because the start line is looked for
    // among the lines kept for R1.
    AppLogger::shared().setCapturing("R1", true);
    editor->sequenceRecording().beginSequenceRecording();
    // The second call while a recording runs must change nothing: the recorder has started once,
    // and there are two scenarios, the one added by open() and one new one.
    editor->sequenceRecording().beginSequenceRecording();
    EXPECT_EQ(recorder.started, 1) << "one recording per tab";
    auto all = scenarios.allScenarios();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "New Daily");
    EXPECT_FALSE(window->isVisible());
    auto* banner = editor->sequenceRecording().recordingBanner();
    ASSERT_TRUE(banner);
    ASSERT_TRUE(pumpUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->findChild<QLabel*>("recordingBannerText")->text(), "🔴  녹화 중 — ESC 키로 종료");
    saveScreenshot(*banner, "recording-banner");

    for (int i = 0; i < 3; ++i) {
        auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "g" + std::to_string(i));
        a->point.push({10.0 * i, 20});
        // Plays a finished gesture as the recorder would deliver it. The three actions are named
        // g0, g1 and g2 and lie at x 0, 10 and 20, so a swapped or lost one shows in the checks
        // below.
        recorder.onAction(a);
    }
    all = scenarios.allScenarios();
    ASSERT_EQ(all[1].actions.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[1].actions[i]->name(), "g" + std::to_string(i));
        // The actions were created without this group; the recording gives them the name of the
        // scenario they go into.
        EXPECT_EQ(all[1].actions[i]->group(), "New Daily");
        EXPECT_TRUE(savedRow(all[1].actions[i]->id()));
    }
    EXPECT_EQ(editor->actions.valueOr({}).size(), 3u);
    EXPECT_TRUE(editor->findChild<QTableView*>("tableView")->selectionModel()->isRowSelected(0));

    recorder.onEnd();
    // The end may be completed in a later turn of the event loop, so both the state and the banner
    // are polled.
    ASSERT_TRUE(pumpUntil([&] {
        return !editor->sequenceRecording().isRecordingSequence() && !editor->sequenceRecording().recordingBanner();
    }));
    EXPECT_TRUE(window->isVisible());
    const auto log = lines();
    bool startLogged = false;
    bool endLogged = false;
    for (const auto& l : log) {
        startLogged
            = startLogged || l.find("⏺ Sequence recording start: New Daily — ESC to stop") != std::string::npos;
        endLogged = endLogged || l.find("⏹ Sequence recording end — 3 actions") != std::string::npos;
    }
    EXPECT_TRUE(startLogged);
    EXPECT_TRUE(endLogged);
}

TEST_F(SequenceRecordingFixture, ARecorderThatCannotStartEndsTheRecordingAtOnce)
{
    open();
    recorder.refuse = true;
    AppLogger::shared().activate("R1");
    AppLogger::shared().setCapturing("R1", true);
    editor->sequenceRecording().beginSequenceRecording();
    // Checked without pumping events: a null session has to end the recording before
    // beginSequenceRecording() returns.
    EXPECT_FALSE(editor->sequenceRecording().isRecordingSequence());
    EXPECT_FALSE(editor->sequenceRecording().recordingBanner());
    EXPECT_TRUE(window->isVisible());
    bool endLogged = false;
    for (const auto& l : lines())
        endLogged = endLogged || l.find("⏹ Sequence recording end — 0 actions") != std::string::npos;
    EXPECT_TRUE(endLogged);
    recorder.refuse = false;
    // The failed start must leave no state behind that would make this call look like a second
    // recording in the same tab.
    editor->sequenceRecording().beginSequenceRecording();
    EXPECT_TRUE(editor->sequenceRecording().isRecordingSequence()) << "a later recording can start";
}

// The program's own path: the main window and its tab, the picks' real input observer, the
// Scenario Manager's command, and gestures made by another client, as a user's would be.
struct RecordingOnTheDesktop : ::testing::Test, DesktopFixture
{
    // Guards printed, which the log sink fills from whichever thread writes a line while the test
    // searches it.
    std::mutex mutex;
    std::vector<std::string> printed;
    std::unique_ptr<PickerContext> pickers;
    std::unique_ptr<MainWindowController> window;

    // A weak pointer, so that the fixture itself does not keep the observer alive and the
    // destructor can see when its last owner has let go.
    std::weak_ptr<InputObserver> observed;

    ~RecordingOnTheDesktop() override
    {
        // The window goes first because its editor holds a plain pointer to the pickers; the
        // pickers go next because they own a share of the observer.
        window.reset();
        pickers.reset();
        // A recording that ended hands its session to a later turn of the main queue; that turn
        // comes now, so that the observer is stopped and joined before the desktop's server ends.
        EXPECT_TRUE(pumpUntil([&] { return observed.expired(); })) << "the input observer outlived the test";
        // The sink captures this fixture, so it is removed before the list of lines and the mutex
        // are destroyed.
        AppLogger::shared().setSink(nullptr);
    }

    ViewController& open(std::shared_ptr<InputObserver> observer)
    {
        // Taken before the observer is moved into the pickers below, which leaves the parameter
        // empty.
        observed = observer;
        AppLogger::shared().setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            printed.push_back(line);
        });
        pickers = std::make_unique<PickerContext>(
            PickerServices{std::move(observer), nullptr, &AppLogger::shared(), &snapshots, nullptr});
        ShellServices services = shellServices();
        // The editor gets a plain pointer, so the pickers have to be in place before the window is
        // built and stay until it is gone.
        services.editor.pickers = pickers.get();
        window = std::make_unique<MainWindowController>(services);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pumpEvents();
        return *window->container().currentEditor();
    }

    bool printedLine(const std::string& text)
    {
        std::lock_guard lock(mutex);
        return std::any_of(
            printed.begin(), printed.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // xdotool steps paced as a hand makes them, so that each is read where it happened.
    static void user(const std::vector<std::string>& arguments)
    {
        // All steps go into one xdotool call, with a pause of 0.05 s before each command after the
        // first. So mousemove 960 58 click 1 becomes mousemove 960 58 sleep 0.05 click 1.
        std::vector<std::string> argv{"xdotool"};
        for (const auto& argument : arguments) {
            // A word that begins with a letter counts as a command; numbers and options such as
            // --repeat do not. Escape and a are key names, so a pause must not split them from
            // their key command. Another key name or lettered argument would need to be added
            // here.
            bool command = !argument.empty() && std::isalpha(static_cast<unsigned char>(argument[0]))
                && argument != "Escape" && argument != "a";
            if (command && argv.size() > 1) {
                argv.push_back("sleep");
                argv.push_back("0.05");
            }
            argv.push_back(argument);
        }
        auto result = runProcess(argv, {}, "", std::chrono::seconds(10));
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    }
};

TEST_F(RecordingOnTheDesktop, TheManagersRecordCommandTurnsTheUsersGesturesIntoANewScenario)
{
    const std::string display = std::getenv("DISPLAY");
    auto observer = std::make_shared<X11InputObserver>(display);
    ASSERT_TRUE(observer->valid());
    addScenario("Daily", {"a"});
    ViewController& editor = open(observer);
    QAction* menuItem = window->findChild<QAction*>("recordSequenceItem");
    ASSERT_TRUE(menuItem);
    window->updateMenuState();
    EXPECT_TRUE(menuItem->isEnabled()) << "the tab can record";
    // Where the user's gestures land: a window of another client, under the banner.
    X11InputWindow target(display, 600, 0, 1200, 900);
    ASSERT_TRUE(target.waitShown());

    editor.onShowScenarioManager();
    auto* manager
        = dynamic_cast<ScenarioListEditorWindowController*>(editor.findChild<QWidget*>("ScenarioManagerWindow"));
    ASSERT_TRUE(manager);
    ASSERT_TRUE(pumpUntil([&] { return manager->isVisible(); }));
    QTest::mouseClick(manager->addButton(), Qt::LeftButton);
    QMenu* add = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        add = manager->findChild<QMenu*>("addMenu");
        return add && add->isVisible();
    }));
    QAction* record = nullptr;
    for (QAction* a : add->actions())
        if (a->objectName() == "recordSequenceMenuItem")
            record = a;
    ASSERT_TRUE(record);
    record->trigger();
    add->hide();

    ASSERT_TRUE(editor.sequenceRecording().isRecordingSequence());
    window->updateMenuState();
    EXPECT_FALSE(menuItem->isEnabled()) << "one recording per tab";
    auto all = scenarios.allScenarios();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "New Daily");
    EXPECT_TRUE(printedLine("⏺ Sequence recording start: New Daily — ESC to stop"));
    QWidget* banner = editor.sequenceRecording().recordingBanner();
    ASSERT_TRUE(banner);
    ASSERT_TRUE(pumpUntil([&] { return banner->isVisible() && !window->isVisible() && !manager->isVisible(); }));
    EXPECT_EQ(banner->findChild<QLabel*>("recordingBannerText")->text(), "🔴  녹화 중 — ESC 키로 종료");
    EXPECT_EQ(banner->geometry(), QRect(1920 / 2 - 160, 30, 320, 56));
    EXPECT_EQ(cutTexts(*banner), std::vector<std::string>{}) << "the fixed banner holds its text in any font";
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    runProcess({"import", "-window", "root", std::string(ZEMBLARO_SCREENSHOT_DIR) + "/sequence-recording-banner.png"},
               {},
               "",
               std::chrono::seconds(10));

    auto recorded = [&] {
        return scenarios.allScenarios()[1].actions.size();
    };
    // The banner lets the click through to the window below.
    user({"mousemove", "960", "58", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return recorded() == 1; }));
    // A press that moves is a drag; absolute moves make no motion, so it moves relatively. A
    // press carries no place of its own: the observer reads the pointer when it takes the press
    // in, so the hand moves on once the press has been taken in, however busy the machine.
    std::atomic<int> presses{0};
    DisposeBag watching;
    if (auto watch = observer->observe([&](const ObservedInput& input) {
            presses += input.type == InputEventType::leftMouseDown;
            return InputDisposition::pass;
        }))
        watching.insert(*watch);
    user({"mousemove", "1300", "650", "mousedown", "1"});
    ASSERT_TRUE(pumpUntil([&] { return presses.load() == 1; }));
    user({"mousemove_relative",
          "10",
          "0",
          "mousemove_relative",
          "10",
          "5",
          "mousemove_relative",
          "10",
          "5",
          "mouseup",
          "1"});
    ASSERT_TRUE(pumpUntil([&] { return recorded() == 2; }));
    user({"mousemove", "1500", "700", "click", "--repeat", "3", "5"});
    ASSERT_TRUE(pumpUntil([&] { return recorded() == 3; }));
    // A key other than Escape is not recorded; Escape ends the recording.
    user({"key", "a", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !editor.sequenceRecording().isRecordingSequence(); }));
    EXPECT_TRUE(printedLine("⏹ Sequence recording end — 3 actions"));
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible() && !editor.sequenceRecording().recordingBanner(); }));

    all = scenarios.allScenarios();
    ASSERT_EQ(all[1].actions.size(), 3u);
    using K = ActionType::Kind;
    const std::vector<K> kinds{K::click, K::drag, K::scroll};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[1].actions[i]->type().kind, kinds[i]) << i;
        EXPECT_EQ(all[1].actions[i]->group(), "New Daily") << i;
        EXPECT_TRUE(savedRow(all[1].actions[i]->id())) << i;
    }
    EXPECT_EQ(all[1].actions[0]->currentPoint(), (Point{960, 58}));
    EXPECT_EQ(all[1].actions[1]->currentPoint(), (Point{1300, 650}));
    EXPECT_EQ(all[1].actions[2]->currentText(), "down");
    EXPECT_EQ(editor.actions.valueOr({}).size(), 3u);
    EXPECT_TRUE(printedLine("⏺ Recording → click  @ 960,58"));
    EXPECT_TRUE(target.waitFor([](const std::vector<X11InputWindow::Received>& received) {
        return std::any_of(received.begin(), received.end(), [](const X11InputWindow::Received& r) {
            return r.kind == X11InputWindow::Received::Kind::buttonPress && r.x == 960 && r.y == 58;
        });
    })) << "the click on the banner reached the window below";
    EXPECT_TRUE(target.nothingHeld());
}

TEST_F(RecordingOnTheDesktop, ARecorderThatCannotWatchTheDesktopEndsTheRecordingAtOnce)
{
    addScenario("Daily", {"a"});
    // No display has this name, so the observer cannot connect. Unlike the other tests, this one
    // does not ask for a valid observer first, because the failure is what it is about.
    ViewController& editor = open(std::make_shared<X11InputObserver>(":no-such-display"));
    editor.sequenceRecording().beginSequenceRecording();
    EXPECT_TRUE(printedLine("⚠️ Sequence recording: event tap creation failed — check Accessibility permission"));
    EXPECT_TRUE(printedLine("⏹ Sequence recording end — 0 actions"));
    // No events are pumped between the start and these checks, so the failed recording has to be
    // wound up within the call.
    EXPECT_FALSE(editor.sequenceRecording().isRecordingSequence());
    EXPECT_FALSE(editor.sequenceRecording().recordingBanner());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(scenarios.allScenarios().size(), 2u) << "the new empty scenario stays";
}

}  // namespace

namespace {

// A new click action is placed on the screen at once: its form starts the point pick when the
// list shows it. A new wait needs no place and starts nothing.
TEST_F(RecordingOnTheDesktop, ANewClickActionStartsItsPointPickAndANewWaitDoesNot)
{
    const std::string display = std::getenv("DISPLAY");
    auto observer = std::make_shared<X11InputObserver>(display);
    ASSERT_TRUE(observer->valid());
    addScenario("Daily", {"a"});
    ViewController& editor = open(observer);
    X11InputWindow target(display, 600, 0, 1200, 900);
    ASSERT_TRUE(target.waitShown());

    editor.listEditing().appendAction(ActionType::wait(WaitType::click));
    // That nothing happens cannot be waited for, so the test gives a pick 300 ms in which it could
    // start. The wait's own type is click, and still no pick may begin.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(pickers->activePick().isActive());
    EXPECT_TRUE(window->isVisible());

    editor.listEditing().appendAction(ActionType::plain(ActionType::Kind::click));
    ASSERT_TRUE(pumpUntil([&] { return pickers->activePick().isActive() && !window->isVisible(); }));
    // A new action is expected at the end of the list. The pointer is kept, so the point that the
    // pick sets can be read from the same action afterwards.
    AutoActionPtr added = editor.actions.valueOr({}).back();
    ASSERT_EQ(added->type().kind, ActionType::Kind::click);
    // The focus leaves the hidden window before the user's press counts.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    user({"mousemove", "900", "450", "click", "1"});
    // One click is enough to finish the pick, after which the window hidden for it has to return.
    ASSERT_TRUE(pumpUntil([&] { return !pickers->activePick().isActive(); }));
    EXPECT_EQ(added->currentPoint(), (Point{900, 450}));
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible(); }));
}

}  // namespace

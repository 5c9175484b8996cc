/*
 * Checks how tabs start, queue, stop and report runs, and what their controls show meanwhile. The
 * fixture's click handler holds a run inside its action until letGo is set, so a test can look at
 * a run under way, at the tabs waiting behind it and at the locks on the scenario. Handlers work
 * beside the main thread, hence the atomics and the pumping of events before most results are
 * read. Further tests cover log colours and the date picker, and the last one ends a whole
 * Application while a tab's run is in its pause.
 */
#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/ScopedLocale.h"
#include "support/Subprocess.h"
#include "ui/QtMainQueue.h"

#include "app/Application.h"
#include "detail/DateTimePickerControl.h"
#include "editor/EditorTexts.h"
#include "engine/InputListeners.h"
#include "platform/fake/FakePlatform.h"
#include "platform/x11/X11InputObserver.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// What the tabs reported of the service's runs, in order.
struct RecordingReporter final : RemoteRunReporter
{
    std::vector<std::string> reports;

    void reportTriggerStatus(const std::string& id,
                             const std::string& status,
                             const std::optional<std::string>& error) override
    {
        reports.push_back("trigger " + id + " " + status + (error ? " " + *error : ""));
    }

    void reportScriptStatus(const std::string& id,
                            const std::string& status,
                            const std::optional<std::string>& error,
                            const std::optional<std::string>& result) override
    {
        reports.push_back("script " + id + " " + status + (error ? " " + *error : "") + (result ? " =" + *result : ""));
    }
};

// Click actions that wait until the test lets them go (or the run is stopped), counting how many
// runs are inside a handler at once.
struct RunControlFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<MainWindowController> window;
    RecordingReporter reporter;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    // Only ever goes up, so a test can tell that a second run has reached its action even after
    // the first has left.
    std::atomic<int> entries{0};
    std::atomic<bool> letGo{false};
    std::string moveTarget;  // set before a run starts
    double moveDelay = 0;

    RunControlFixture()
    {
        // Runs on a run's thread. An action named "Move" asks for the next scenario and returns at
        // once; any other click stays until letGo is set or the pause throws.
        dispatcher.registerHandler(ActionType::plain(ActionType::Kind::click), [this](const ActionContext& context) {
            int now = ++inside;
            int seen = mostInside.load();
            // Raises the maximum without a lock. A failed exchange reloads seen: with now at 2 and
            // another thread having just stored 3, seen becomes 3 and the loop ends without
            // lowering it.
            while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {}
            ++entries;
            if (context.action->name() == "Move") {
                context.runner.setNextScenarioRequest(AutomationRunner::NextScenarioRequest{moveTarget, moveDelay});
                return;
            }
            // The count is given back in a destructor, so it also happens when pause leaves the
            // loop by an exception.
            struct Leave
            {
                std::atomic<int>& count;

                ~Leave() { --count; }
            } leave{inside};
            while (!letGo.load())
                context.pause(5ms);
        });
    }

    // Builds the window on request and not in the constructor, so that a test can first add
    // scenarios or set the key listener factory that the services are to carry.
    MainContainerViewController& open()
    {
        ShellServices services = shellServices();
        services.remoteReporter = &reporter;
        window = std::make_unique<MainWindowController>(services);
        window->resize(1100, 640);
        window->show();
        pumpUntil([&] { return window->isVisible(); });
        return window->container();
    }

    MainContainerViewController& tabs() { return window->container(); }

    static QString status(ViewController* tab) { return tab->findChild<QLabel*>("statusLabel")->text(); }

    static QString button(ViewController* tab) { return tab->findChild<QPushButton*>("startButton")->text(); }

    // Counts a missing value as not running.
    static bool running(ViewController* tab) { return tab->isRunning.valueOr(false); }
};

TEST_F(RunControlFixture, TabsQueueForTheSlotAndFollowTheRun)
{
    Scenario shared = addScenario("Shared", {"Click OK"});
    Scenario other = addScenario("Other", {"Click Cancel"});
    // Four tabs over two scenarios: the first and the viewer show "Shared", the second and third
    // show "Other". This tells a lock on the scenario apart from a lock on the running tab.
    open();
    ViewController* first = tabs().currentEditor();
    first->selectScenario(shared.id);
    ViewController* second = tabs().addRunner();
    second->selectScenario(other.id);
    ViewController* third = tabs().addRunner();
    third->selectScenario(other.id);
    ViewController* viewer = tabs().addRunner();
    viewer->selectScenario(shared.id);
    tabs().selectTab(0);

    EXPECT_EQ(button(first), "Start");
    EXPECT_EQ(status(first), "Ready");
    first->runControl().startNow();
    // The button changes within startNow itself, before any event is handled.
    EXPECT_EQ(button(first), "Stop");
    ASSERT_TRUE(pumpUntil([&] { return entries == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return status(first) == "▶ 1 / 1  Click OK"; })) << status(first).toStdString();
    EXPECT_TRUE(first->findChild<QProgressBar*>("progressBar")->isVisible());
    // The bar counts the action under way as well, so at action 1 of 1 it is full although the
    // click is still being held.
    EXPECT_EQ(first->findChild<QProgressBar*>("progressBar")->value(), RunControl::kProgressSteps);
    ASSERT_TRUE(pumpUntil([&] { return first->findChild<QLabel*>("progressLabel")->text().startsWith("T+"); }));

    second->runControl().startNow();
    third->runControl().startNow();
    // Positions start at 1 and leave out the tab that holds the slot.
    EXPECT_EQ(status(second), "⏸ Waiting (#1 in queue)");
    EXPECT_EQ(status(third), "⏸ Waiting (#2 in queue)");

    // The running scenario is locked in every tab that shows it, and only there.
    ASSERT_TRUE(pumpUntil([&] { return first->editLocked() && viewer->editLocked(); }));
    EXPECT_FALSE(second->editLocked());
    EXPECT_TRUE(first->findChild<QWidget*>("detailLockOverlay")->isVisible());
    pumpEvents();
    saveScreenshot(*window, "run_control_running_locked");
    tabs().selectTab(1);
    pumpEvents();
    saveScreenshot(*window, "run_control_queued");
    tabs().selectTab(0);

    // A tab that switches to the running scenario is locked at once, and free again when it leaves.
    second->selectScenario(shared.id);
    EXPECT_TRUE(second->editLocked());
    second->selectScenario(other.id);
    EXPECT_FALSE(second->editLocked());

    // Lets all three runs through. The second and third get the slot in turn, and mostInside would
    // show 2 if they had ever overlapped.
    letGo = true;
    ASSERT_TRUE(pumpUntil([&] { return !running(first) && status(first) == "✓ Done"; })) << status(first).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !running(second); }));
    ASSERT_TRUE(pumpUntil([&] { return !running(third); }));
    EXPECT_EQ(status(third), "✓ Done");
    EXPECT_EQ(mostInside.load(), 1) << "one run at a time";
    EXPECT_FALSE(first->editLocked());

    // A stop of a queued tab gives "Ready" at once and lets the tab behind it move up.
    letGo = false;
    first->runControl().startNow();
    second->runControl().startNow();
    third->runControl().startNow();
    EXPECT_EQ(status(third), "⏸ Waiting (#2 in queue)");
    // onStart is the button's action and works both ways: on a running or queued tab it stops,
    // where startNow would start.
    second->runControl().onStart();
    EXPECT_EQ(status(second), "Ready");
    EXPECT_EQ(button(second), "Start");
    ASSERT_TRUE(pumpUntil([&] { return status(third) == "⏸ Waiting (#1 in queue)"; }));
    // The running tab is stopped the same way as the queued one. Both read as stopped at once,
    // with no events pumped in between.
    first->runControl().onStart();
    third->runControl().onStart();
    EXPECT_EQ(status(first), "Ready");
    EXPECT_FALSE(running(first) || running(second) || running(third));
    // The window goes while the reporter it points to still exists. Members are destroyed in
    // reverse order of declaration, so without this line the reporter would go first.
    window.reset();
}

TEST_F(RunControlFixture, EscFromAnotherClientStopsEveryRunningAndQueuedTab)
{
    const std::string display = std::getenv("DISPLAY");
    auto observer = std::make_shared<X11InputObserver>(display);
    ASSERT_TRUE(observer->valid());
    // Set before open(), which builds the services from the fixture. Every listener made here
    // shares the one observer.
    keyListenerFactory = [observer] {
        return std::make_shared<GlobalKeyListener>(observer);
    };
    std::vector<std::string> printed;
    std::mutex printedMutex;
    // The sink writes into local variables and may be called from a run's thread, hence the mutex
    // here and again where the lines are read.
    AppLogger::shared().setSink([&](const std::string& line) {
        std::lock_guard lock(printedMutex);
        printed.push_back(line);
    });

    Scenario s = addScenario("Long", {"Hold"});
    open();
    ViewController* first = tabs().currentEditor();
    first->selectScenario(s.id);
    ViewController* second = tabs().addRunner();
    // Both tabs show the same scenario, yet the second still has to queue: the slot is one for all
    // runs, not one per scenario.
    second->selectScenario(s.id);
    tabs().selectTab(0);
    first->runControl().startNow();
    ASSERT_TRUE(pumpUntil([&] { return entries == 1; }));
    second->runControl().startNow();
    EXPECT_EQ(status(second), "⏸ Waiting (#1 in queue)");

    // xdotool is a separate client, so the key travels through the X server and the observer
    // instead of reaching the window by a direct call.
    auto result = runProcess({"xdotool", "key", "Escape"}, {{"DISPLAY", display}}, "", 10s);
    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    ASSERT_TRUE(pumpUntil([&] { return !running(first) && !running(second); }));
    EXPECT_EQ(status(second), "Ready");

    auto lines = AppLogger::shared().lines(first->runnerKey());
    // Compares only the end of the line, which leaves room for whatever the logger puts in front.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.ends_with("⏹ Aborted via ESC key: Runner1");
    })) << "the running tab's own log has its line";
    {
        std::lock_guard lock(printedMutex);
        // The second tab was only queued, but it logs its own abort line too.
        for (const char* expected : {"⏹ Aborted via ESC key: Runner1", "⏹ Aborted via ESC key: Runner2"})
            EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [&](const std::string& l) {
                return l.find(expected) != std::string::npos;
            })) << expected;
    }
    // Once stopped, the tabs no longer listen: another ESC changes nothing, nor does a digit.
    result = runProcess({"xdotool", "key", "Escape", "1"}, {{"DISPLAY", display}}, "", 10s);
    pumpEvents();
    EXPECT_FALSE(running(first));
    // The sink refers to this test's local variables and must be gone before they are.
    AppLogger::shared().setSink(nullptr);
    window.reset();
}

TEST_F(RunControlFixture, OptionWithADigitSelectsATabOnlyFromTheSelectedRunningTab)
{
    Scenario a = addScenario("A", {"Hold"});
    Scenario b = addScenario("B", {"Hold"});
    open();
    ViewController* first = tabs().currentEditor();
    first->selectScenario(a.id);
    ViewController* second = tabs().addRunner();
    second->selectScenario(b.id);
    // A third tab, so that the limit at the last tab differs from the tab that asks.
    tabs().addRunner();
    tabs().selectTab(0);
    first->runControl().startNow();
    second->runControl().startNow();
    // Only the first tab is in its action; the second stays queued behind it for the rest of the
    // test.
    ASSERT_TRUE(pumpUntil([&] { return entries == 1; }));

    second->runControl().handleGlobalKey({19, false, true});  // the second tab is not the selected one
    EXPECT_EQ(tabs().selectedIndex(), 0);
    // The same key now comes from the selected tab and moves the selection to index 1.
    first->runControl().handleGlobalKey({19, false, true});
    EXPECT_EQ(tabs().selectedIndex(), 1);
    // The second tab is selected but still queued, which is enough for its keys to count. The
    // digit 9 would mean index 8; with three tabs it ends at index 2.
    second->runControl().handleGlobalKey({25, false, true});  // 9 is limited to the last tab
    EXPECT_EQ(tabs().selectedIndex(), 2);

    // Return works although the first tab is no longer the selected one: it sets waitDone on that
    // tab's own runner.
    first->runControl().handleGlobalKey({RunControl::kReturnKey, false, false});
    EXPECT_TRUE(first->runControl().runner()->waitDone.load());
    // Escape handled by one tab stops the other as well, even though that one was only queued.
    first->runControl().handleGlobalKey({RunControl::kEscapeKey, false, false});
    EXPECT_FALSE(running(first));
    EXPECT_FALSE(running(second));
    window.reset();
}

// A stopped run needs time to leave its thread, while the tab can start again at once. The test
// piles up such leftovers and checks that none overlaps with a new run or ends it.
TEST_F(RunControlFixture, StoppingAndRestartingNeverLeavesTwoRuns)
{
    Scenario s = addScenario("Busy", {"Hold"});
    open();
    ViewController* tab = tabs().currentEditor();
    tab->selectScenario(s.id);
    // Sixty rounds give twenty of each kind: with i % 3 at 0 the stop follows the start directly,
    // at 1 some events are handled in between, at 2 the run is given up to two seconds to reach
    // its action.
    for (int i = 0; i < 60; ++i) {
        tab->runControl().startNow();
        // Sometimes the grant is still on its way, sometimes the run is inside its action.
        if (i % 3 == 1)
            pumpEvents();
        if (i % 3 == 2)
            pumpUntil([&] { return inside.load() == 1; }, 2s);
        tab->runControl().onStart();
        EXPECT_EQ(status(tab), "Ready");
    }
    tab->runControl().startNow();
    ASSERT_TRUE(pumpUntil([&] { return inside.load() == 1; }));
    // The stopped runs' ends arrive and must not touch the run under way.
    pumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(running(tab));
    EXPECT_EQ(inside.load(), 1);
    EXPECT_EQ(mostInside.load(), 1);
    // The active scenario is itself optional; the fallback makes "no value yet" and "nothing
    // active" read the same.
    EXPECT_EQ(runCoordinator.activeScenarioId.valueOr(std::nullopt), s.id);
    letGo = true;
    ASSERT_TRUE(pumpUntil([&] { return !running(tab); }));
    EXPECT_EQ(status(tab), "✓ Done");
    // No token left means the slot is free again after all those stops.
    EXPECT_FALSE(runCoordinator.activeToken());
    window.reset();
}

TEST_F(RunControlFixture, RemoteRunsAreReportedOnce)
{
    // Clicks pass straight through, so the first triggered run ends by itself.
    letGo = true;
    Scenario s = addScenario("Remote", {"Go"});
    open();
    ViewController* tab = tabs().currentEditor();
    tab->runControl().startFromTrigger(s.id, std::nullopt, "t-1");
    ASSERT_TRUE(pumpUntil([&] { return !running(tab); }));
    EXPECT_EQ(tab->currentScenarioId(), s.id);

    letGo = false;
    tab->runControl().startFromTrigger(s.id, std::nullopt, "t-2");
    // The first run made the count 1, so 2 means that the second one is in its action and the stop
    // hits a live run.
    ASSERT_TRUE(pumpUntil([&] { return entries == 2; }));
    tab->runControl().onStart();
    // The stop has already reported the failure. The run's own end comes later, and this wait
    // gives it time to show up as a second report, which it must not.
    pumpUntil([] { return false; }, 200ms);
    // Only ends are listed: the tab sends no "running" for a trigger through this reporter.
    EXPECT_EQ(reporter.reports, (std::vector<std::string>{"trigger t-1 succeeded", "trigger t-2 failed stopped"}));
    EXPECT_FALSE(tab->runControl().pendingTriggerId());
    window.reset();
}

TEST_F(RunControlFixture, AStartThatFindsNoRunThreadFailsAndSaysSo)
{
    Scenario s = addScenario("Remote", {"Go"});
    open();
    ViewController* tab = tabs().currentEditor();
    // The program is ending: its run threads take no new run.
    runs.shutdown();
    // The failure has to come out the same way as the end of a real run: status, report, slot and
    // button are all checked, although no handler was entered.
    tab->runControl().startFromTrigger(s.id, std::nullopt, "t-1");
    ASSERT_TRUE(pumpUntil([&] { return !running(tab); }));
    EXPECT_EQ(status(tab), "⚠️ Failed");
    EXPECT_EQ(reporter.reports,
              std::vector<std::string>{std::string("trigger t-1 failed ") + EditorTexts::kRunNotStartedError});
    // Only one run holds the slot at a time, so a token left behind would keep later starts
    // waiting.
    EXPECT_FALSE(runCoordinator.activeToken()) << "the slot passed on";
    EXPECT_FALSE(tab->runControl().runTaskActive());
    EXPECT_EQ(entries.load(), 0);
    EXPECT_EQ(button(tab), "Start");
    window.reset();
}

TEST_F(RunControlFixture, ARunMovesOnToAnotherScenario)
{
    Scenario target = addScenario("Target", {"Hold"});
    Scenario start = addScenario("Start", {"Move"});
    // The target and delay are plain members read on the run's thread, so they are written only
    // while no run is under way.
    moveTarget = target.id;
    moveDelay = 0.3;
    open();
    ViewController* tab = tabs().currentEditor();
    ViewController* other = tabs().addRunner();
    // This tab never starts anything. It shows the target scenario, so its lock reveals which
    // scenario the coordinator takes to be running.
    other->selectScenario(target.id);
    tab->runControl().startFromTrigger(start.id, std::nullopt, "t-9");
    ASSERT_TRUE(pumpUntil([&] { return tab->currentScenarioId() == target.id; }));
    // The trigger asked for the first scenario only, so its success is reported when the run moves
    // on, not when the chain ends.
    EXPECT_EQ(reporter.reports, std::vector<std::string>{"trigger t-9 succeeded"}) << "reported at the move";
    EXPECT_TRUE(running(tab)) << "the tab waits the move's delay";
    ASSERT_TRUE(pumpUntil([&] { return inside.load() == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return other->editLocked(); })) << "the target scenario now runs";
    letGo = true;
    ASSERT_TRUE(pumpUntil([&] { return !running(tab); }));
    EXPECT_EQ(status(tab), "✓ Done");
    EXPECT_EQ(reporter.reports.size(), 1u) << "the chain's end reports nothing more";

    // A move to a scenario that does not exist ends the run as a normal end.
    moveTarget = "00000000-0000-0000-0000-000000000000";
    tab->selectScenario(start.id);
    tab->runControl().startNow();
    ASSERT_TRUE(pumpUntil([&] { return !running(tab); }));
    EXPECT_EQ(status(tab), "✓ Done");
    // The tab stays on the scenario it ran, since there was nothing to switch to.
    EXPECT_EQ(tab->currentScenarioId(), start.id);
    window.reset();
}

TEST_F(RunControlFixture, ScheduledStartShowsItsCountdown)
{
    Scenario s = addScenario("Later", {"Go"});
    open();
    ViewController* tab = tabs().currentEditor();
    tab->selectScenario(s.id);
    auto* picker = tab->runControl().datePicker();
    EXPECT_EQ(picker->text(), "Now") << "a time that has come shows as now";
    // Two minutes leave room if the start is cut to the full minute: 10:00:59 plus 120 seconds is
    // 10:02:59, and 10:02:00 is still 61 seconds away.
    picker->dateValue = QDateTime::currentDateTime().addSecs(120);
    picker->update();
    EXPECT_NE(picker->text(), "Now");
    // With a time ahead in the picker, onStart schedules the run, while startNow would run at
    // once.
    tab->runControl().onStart();
    EXPECT_EQ(button(tab), "Stop");
    ASSERT_TRUE(pumpUntil([&] { return tab->findChild<QLabel*>("progressLabel")->text().startsWith("T-"); }));
    EXPECT_TRUE(status(tab).startsWith("⏰ 예약: ")) << status(tab).toStdString();
    EXPECT_EQ(entries.load(), 0) << "nothing runs before its minute";
    pumpEvents();
    saveScreenshot(*window, "run_control_scheduled");
    // Pressed again, the same button cancels the schedule; the countdown text is cleared along
    // with the status.
    tab->runControl().onStart();
    EXPECT_EQ(status(tab), "Ready");
    EXPECT_EQ(tab->findChild<QLabel*>("progressLabel")->text(), "");
    window.reset();
}

// Qt sets the process locale from the user's; the times must still be written with a point.
TEST_F(RunControlFixture, TheElapsedTimeAndTheCountdownUseAPointUnderAGermanLocale)
{
    ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "scripts/setup generates de_DE.UTF-8";
    char comma[16];
    // Proves that printf-style formatting really writes a comma here. Without this check the test
    // would also pass under a locale that uses a point and show nothing.
    std::snprintf(comma, sizeof comma, "%.2f", 0.5);
    ASSERT_STREQ(comma, "0,50") << "the locale is in force";

    Scenario later = addScenario("Later", {"Go"});
    Scenario now = addScenario("Now", {"Click OK"});
    open();
    ViewController* tab = tabs().currentEditor();
    auto* progress = tab->findChild<QLabel*>("progressLabel");
    tab->selectScenario(later.id);
    tab->runControl().datePicker()->dateValue = QDateTime::currentDateTime().addSecs(120);
    tab->runControl().onStart();
    // Minutes, two digits of seconds and two of hundredths, such as T-1:59.87.
    const QRegularExpression countdown(QStringLiteral("^T-[0-9]+:[0-9]{2}\\.[0-9]{2}$"));
    ASSERT_TRUE(pumpUntil([&] { return progress->text().startsWith("T-"); }));
    EXPECT_TRUE(countdown.match(progress->text()).hasMatch()) << progress->text().toStdString();
    tab->runControl().onStart();
    EXPECT_EQ(status(tab), "Ready");

    tab->selectScenario(now.id);
    // letGo is still false, so the click holds the run and the elapsed time can grow past one
    // second.
    tab->runControl().startNow();
    // Plain seconds with two decimals and a closing s, such as T+0.53s; a comma in place of the
    // point would not match.
    const QRegularExpression elapsed(QStringLiteral("^T\\+[0-9]+\\.[0-9]{2}s$"));
    ASSERT_TRUE(pumpUntil([&] { return progress->text().startsWith("T+"); }));
    EXPECT_TRUE(elapsed.match(progress->text()).hasMatch()) << progress->text().toStdString();
    // A later tick too, once whole seconds have passed.
    ASSERT_TRUE(pumpUntil([&] { return progress->text().startsWith("T+1"); }));
    EXPECT_TRUE(elapsed.match(progress->text()).hasMatch()) << progress->text().toStdString();
    letGo = true;
    ASSERT_TRUE(pumpUntil([&] { return !running(tab); }));
    window.reset();
}

TEST(LogView, ColoursLinesByTheirBeginning)
{
    desktopApplication();
    QPalette palette;
    QColor label = palette.color(QPalette::Text);

    struct Case
    {
        const char* text;
        QColor colour;
    };

    // Blanks before the sign are skipped. A bracket that is never closed is not taken for a time,
    // so such a line keeps the normal text colour.
    const Case cases[] = {
        {"✅ done", QColor(40, 180, 75)},
        {"  ⚠️ careful", QColor(255, 149, 0)},
        {"⏱ slow", QColor(255, 149, 0)},
        {"❌ broken", QColor(255, 59, 48)},
        {"🔍 looking", QColor(0, 122, 255)},
        {"[12:00 no bracket", label},
        {"plain", label},
    };
    // Comparing rgb values leaves out alpha and the way a colour is stored.
    for (const auto& c : cases)
        EXPECT_EQ(logLineColor(QString::fromUtf8(c.text), palette).rgb(), c.colour.rgb()) << c.text;

    EXPECT_TRUE(attributedLog("", palette).empty());
    // Two lines give five runs: the time with its blank, the coloured rest, a line feed, the plain
    // line and the last line feed. The time is kept apart so that the colour follows the sign
    // after it.
    auto runs = attributedLog("[12:00:01] ✅ ok\nnext\n", palette);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].text, "[12:00:01] ");
    EXPECT_EQ(runs[1].text, QString::fromUtf8("✅ ok"));
    EXPECT_EQ(runs[1].color->rgb(), QColor(40, 180, 75).rgb());
    EXPECT_EQ(runs[2].text, "\n");
    EXPECT_FALSE(runs[2].color);
    EXPECT_EQ(runs[3].text, "next");
    EXPECT_EQ(runs[4].text, "\n") << "a final line feed ends with an empty line, nothing added";
}

TEST(DateTimePicker, TitlesAndEdits)
{
    desktopApplication();
    DateTimePickerControl picker;
    picker.showsPastAsNow = true;
    picker.dateValue = QDateTime::currentDateTime();
    picker.update();
    // The second update must reuse the timer of the first; the count below would otherwise be 2.
    picker.update();
    EXPECT_EQ(picker.text(), "Now");
    EXPECT_EQ(picker.findChildren<QTimer*>().size(), 1u) << "one refresh timer";

    DateTimePickerControl clock;
    clock.includesSeconds = true;
    clock.dateValue = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
    clock.refreshTitle();
    EXPECT_EQ(clock.text(), "2024-03-05 07:08:09");
    int changes = 0;
    clock.onChange = [&](const QDateTime&) {
        ++changes;
    };
    // The time and calendar pickers are reached through the popover, so it is opened before they
    // are used.
    clock.showPopover();
    ASSERT_TRUE(clock.timeTextPicker());
    // Setting the time in code counts as an edit, the same as typing it, and calls onChange.
    clock.timeTextPicker()->setTime(QTime(21, 30, 15));
    EXPECT_EQ(clock.dateValue, QDateTime(QDate(2024, 3, 5), QTime(21, 30, 15))) << "only the time of day changes";
    clock.calendarPicker()->setSelectedDate(QDate(2024, 4, 1));
    EXPECT_EQ(clock.dateValue, QDateTime(QDate(2024, 4, 1), QTime(21, 30, 15)));
    EXPECT_EQ(clock.timeTextPicker()->time(), QTime(21, 30, 15));
    // One change for each edit. Bringing the popover's pickers in line with the new value must not
    // count as a further one.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(clock.text(), "2024-04-01 21:30:15");

    DateTimePickerControl past;
    past.dateValue = QDateTime(QDate(2001, 1, 1), QTime(1, 2, 3));
    // includesSeconds was not set either, so 01:02:03 is written as 01:02.
    past.refreshTitle();
    EXPECT_EQ(past.text(), "2001-01-01 01:02") << "without the option the past shows its date";
}

}  // namespace

// The program's end, with a run that a tab started: the run is stopped and has returned before
// the shutdown returns, and its end still reaches the tab.
TEST(RunControlInTheProgram, TheProgramsEndStopsAndWaitsForARunATabStarted)
{
    desktopApplication();
    TempDir dir;
    FakePlatform platform = makeFakePlatform();
    // The tests' main queue stays the one the desktop installed: the application leaves it alone.
    Application app(platform.bundle(), dir.path() / "data", {}, dir.path() / "preferences.json");
    ActionFields later;
    // Long enough that the run can only end within the test by being stopped.
    later.delay = 3600;  // an hour's pause before the click
    later.point = {5, 5};
    later.fastMode = true;
    // The first start's scenario, which the tab shows.
    const std::string scenarioId = app.scenarios().allScenarios().front().id;
    ASSERT_TRUE(app.scenarios().setActions(
        scenarioId, {AutoAction::create(ActionType::plain(ActionType::Kind::click), "Later", later)}));
    QtScheduler scheduler;
    RunnerRegistry registry(app.preferences());
    // The values are matched by position, so their order has to follow the members of
    // EditorServices.
    EditorServices services{app.preferences(),
                            app.scenarios(),
                            app.actions(),
                            app.flowModes(),
                            app.snapshots(),
                            app.templates(),
                            app.tables(),
                            app.runCoordinator(),
                            app.notifications(),
                            app.logger(),
                            scheduler,
                            registry,
                            app.runThreads(),
                            [&app](const std::string& key) { return app.makeRunner(key); },
                            {}};
    // Declared last and so destroyed first, while the scheduler, registry and application it works
    // with still exist.
    ViewController tab(services);
    tab.runControl().startNow();
    // Index 0 shows that the run has reached its action; a shutdown before that would not test
    // stopping a run in its pause.
    ASSERT_TRUE(pumpUntil([&] {
        return tab.runControl().runner()->currentIndex.valueOr(std::nullopt) == std::optional<std::int64_t>(0);
    })) << "the run is in its pause";
    EXPECT_EQ(app.runningCount(), 1u) << "the tab's run is one of the program's runs";

    app.shutdown();

    // Read without pumping any events: the run must be gone by the time shutdown() returns.
    EXPECT_EQ(app.runningCount(), 0u);
    EXPECT_TRUE(platform.inputPoster->events().empty()) << "the click never came";
    // The tab learns of the end only through the main thread's events, which shutdown() kept
    // waiting, so here they are pumped.
    EXPECT_TRUE(pumpUntil([&] { return !tab.isRunning.valueOr(true); })) << "the end reached the tab";
    EXPECT_FALSE(tab.runControl().runTaskActive());
}

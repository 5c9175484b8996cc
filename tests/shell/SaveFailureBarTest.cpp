// The main window while a store cannot write its file: the bar that names it, and the question
// of a quit, answered with real clicks.

#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/Subprocess.h"

#include "core/Identifier.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

namespace fs = std::filesystem;

// The main window lives in the fixture and is destroyed before the stores of DesktopFixture that
// it was built on, since members of a derived class go before its bases.
struct SaveFailureFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<MainWindowController> window;
    std::vector<std::thread> clicks;

    // The threads are joined here because destroying a std::thread that is still joinable ends the
    // process.
    ~SaveFailureFixture() override
    {
        for (auto& t : clicks)
            t.join();
    }

    MainWindowController& open()
    {
        window = std::make_unique<MainWindowController>(shellServices());
        window->show();
        window->raise();
        window->activateWindow();
        // Waits for the focus, since the keys that press() sends go to whichever window holds it.
        pumpUntil([&] { return window->isActiveWindow(); });
        return *window;
    }

    QWidget* bar() { return window->findChild<QWidget*>(MainWindowController::kSaveFailureBarName); }

    QString barText() { return window->findChild<QLabel*>(MainWindowController::kSaveFailureTextName)->text(); }

    // A folder where the file should be: every write of the file fails, whoever runs the program.
    void blockFile(const fs::path& file)
    {
        // The file has to go first, as create_directories cannot make a folder where a regular
        // file stands. The inner folder keeps the blocked path from being empty, so the tests
        // clear it with remove_all.
        fs::remove(file);
        fs::create_directories(file / "in the way");
    }

    void press(const std::string& keys)
    {
        pumpEvents();
        auto result = runProcess({"xdotool", "key", "--clearmodifiers", keys}, {}, "", 5s);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    }

    // Answers each question of the quit in turn, clicking the buttons named (none: leaves it open),
    // and runs `before` ahead of each answer; answers how many questions there were.
    std::shared_ptr<int> answer(std::vector<const char*> buttons, std::function<void(int)> before = {})
    {
        // Shared with the timer's handler, so the caller can read the count after requestQuit()
        // has returned.
        auto asked = std::make_shared<int>(0);
        // requestQuit() does not return while its question is open, so the answers come from a
        // timer that runs inside the dialog's own event loop. For that reason answer() has to be
        // called before requestQuit().
        auto* timer = new QTimer(window.get());
        QObject::connect(timer, &QTimer::timeout, window.get(), [=, this] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert || alert->objectName() != MainWindowController::kUnsavedAlertName
                || alert->property("answered").toBool())
                return;
            // Marks this dialog as handled; otherwise the next tick, 50 ms later, would count and
            // answer the same question again.
            alert->setProperty("answered", true);
            const int index = (*asked)++;
            // One question more than the test named is counted and then rejected, so the test
            // fails on its count instead of hanging in an open dialog.
            if (index >= static_cast<int>(buttons.size())) {
                alert->reject();
                return;
            }
            EXPECT_EQ(alert->text().toStdString(), MainWindowController::kUnsavedQuestion);
            EXPECT_TRUE(alert->informativeText().contains("scenarios.json"));
            if (index == 0)
                saveScreenshot(*alert, "unsaved-changes-question");
            // Runs before the click, so a test can clear the blocked path in time for the write
            // that the button starts.
            if (before)
                before(index);
            if (!buttons[static_cast<std::size_t>(index)])
                return;  // left to itself
            auto* button = alert->findChild<QPushButton*>(buttons[static_cast<std::size_t>(index)]);
            ASSERT_NE(button, nullptr);
            const QPoint at = button->mapToGlobal(button->rect().center());
            // The click runs on its own thread, so this handler returns at once and the dialog's
            // event loop is free to take the click. The position is worked out beforehand and
            // copied, which keeps the thread away from the widgets.
            clicks.emplace_back([at] {
                runProcess(
                    {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}, {}, "", 5s);
            });
        });
        timer->start(50);
        return asked;
    }
};

TEST_F(SaveFailureFixture, TheBarNamesEachFileThatCannotBeWrittenUntilWritingWorksAgain)
{
    open();
    ASSERT_FALSE(bar()->isVisible());
    blockFile(scenarios.storeURL());
    blockFile(flowModes.storeURL());

    // A new scenario, as a person adds one, then a flow mode renamed.
    press("ctrl+n");
    ASSERT_TRUE(pumpUntil([&] { return bar()->isVisible(); }));
    EXPECT_TRUE(barText().contains("scenarios.json"));
    flowModes.rename(0, "Evening");
    ASSERT_TRUE(pumpUntil([&] { return barText().contains("flowModes.json"); }));
    // The text lists the files in the order scenarios, then flow modes, after one common prefix.
    EXPECT_TRUE(barText().startsWith("Not saved: scenarios.json, flowModes.json"));
    saveScreenshot(*window, "save-failure-bar");

    // Only the obstacle is removed and nothing is saved by the test, so the name can leave the bar
    // only through a write that the program tries again by itself.
    fs::remove_all(scenarios.storeURL());
    ASSERT_TRUE(pumpUntil([&] { return !barText().contains("scenarios.json"); }));
    EXPECT_TRUE(bar()->isVisible());
    fs::remove_all(flowModes.storeURL());
    ASSERT_TRUE(pumpUntil([&] { return !bar()->isVisible(); }));
    // What was kept in memory is in the files now.
    EXPECT_EQ(ScenarioStore(scenarios.storeURL()).allScenarios().size(), scenarios.allScenarios().size());
    EXPECT_EQ(FlowModeStore(flowModes.storeURL()).flowModes().front()->name(), "Evening");
}

TEST_F(SaveFailureFixture, QuittingWithNothingUnsavedAsksNothing)
{
    open();
    EXPECT_TRUE(window->confirmUnsavedChanges());
}

TEST_F(SaveFailureFixture, CancelKeepsTheProgramAndTryAgainAsksAgainWhileTheFileStillFails)
{
    open();
    blockFile(scenarios.storeURL());
    scenarios.save();
    ASSERT_TRUE(saveReporter.hasUnsaved());

    // The path stays blocked, so the first answer tries the write, fails and brings a second
    // question; Cancel on that one makes requestQuit() return false. That gives a count of 2.
    auto asked = answer({"tryAgainButton", "cancelButton"});
    EXPECT_FALSE(window->requestQuit());
    EXPECT_EQ(*asked, 2);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(saveReporter.hasUnsaved());
}

TEST_F(SaveFailureFixture, TryAgainQuitsOnceTheWriteWorks)
{
    open();
    blockFile(scenarios.storeURL());
    // The scenario gets a name of its own, so the last check can find it in the file and tell this
    // write from an earlier one.
    scenarios.withTree([](auto& tree) { tree.emplace_back(Scenario{newIdentifier(), "Written at the quit", {}}); });
    scenarios.save();
    ASSERT_TRUE(saveReporter.hasUnsaved());

    // The user clears the way and then tries again.
    auto asked = answer({"tryAgainButton"}, [&](int) { fs::remove_all(scenarios.storeURL()); });
    EXPECT_TRUE(window->requestQuit());
    EXPECT_EQ(*asked, 1);
    EXPECT_FALSE(saveReporter.hasUnsaved());
    EXPECT_NE(readFile(scenarios.storeURL()).find("Written at the quit"), std::string::npos);
}

TEST_F(SaveFailureFixture, TheQuestionGoesAwayWhenTheRetriesWriteEverythingMeanwhile)
{
    open();
    blockFile(scenarios.storeURL());
    scenarios.save();
    ASSERT_TRUE(saveReporter.hasUnsaved());

    // The null entry leaves the dialog open without a click. Since the path is cleared at the same
    // moment, only a retry in the background can finish the save, close the question and let the
    // quit go on.
    auto asked = answer({nullptr}, [&](int) { fs::remove_all(scenarios.storeURL()); });
    EXPECT_TRUE(window->requestQuit());
    EXPECT_EQ(*asked, 1);
    EXPECT_FALSE(saveReporter.hasUnsaved());
    // The path was a folder a moment ago, so a regular file here proves that a write took place.
    EXPECT_TRUE(fs::is_regular_file(scenarios.storeURL()));
}

TEST_F(SaveFailureFixture, QuitWithoutSavingQuitsWhileTheFileStillFails)
{
    open();
    blockFile(scenarios.storeURL());
    scenarios.save();
    ASSERT_TRUE(saveReporter.hasUnsaved());

    auto asked = answer({"quitWithoutSavingButton"});
    EXPECT_TRUE(window->requestQuit());
    EXPECT_EQ(*asked, 1);
    // The quit is granted although the change is still unsaved: this answer gives the change up
    // and does not write it.
    EXPECT_TRUE(saveReporter.hasUnsaved());
}

}  // namespace

#include "editor/SequenceRecording.h"

#include "shell/DesktopFixture.h"

#include "editor/ViewController.h"

#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Stands in for the recorder below the interface: the test plays the gestures.
struct FakeRecorder
{
    std::function<void(AutoActionPtr)> onAction;
    std::function<void()> onEnd;
    int started = 0;
    bool refuse = false;

    SequenceRecorderFactory factory()
    {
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
    ViewController* editor = nullptr;

    void open()
    {
        addScenario("Daily", {"a"});
        window = std::make_unique<QWidget>();
        editor = new ViewController(editorServices(), window.get());
        editor->setRunnerKey("R1");
        editor->sequenceRecorderFactory = recorder.factory();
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
    AppLogger::shared().setCapturing("R1", true);
    editor->beginSequenceRecording();
    editor->beginSequenceRecording();
    EXPECT_EQ(recorder.started, 1) << "one recording per tab";
    auto all = scenarios.allScenarios();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "New Daily");
    EXPECT_FALSE(window->isVisible());
    auto* banner = editor->recordingBanner();
    ASSERT_TRUE(banner);
    ASSERT_TRUE(pumpUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->findChild<QLabel*>("recordingBannerText")->text(), "🔴  녹화 중 — ESC 키로 종료");
    saveScreenshot(*banner, "recording-banner");

    for (int i = 0; i < 3; ++i) {
        auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), "g" + std::to_string(i));
        a->point.push({10.0 * i, 20});
        recorder.onAction(a);
    }
    all = scenarios.allScenarios();
    ASSERT_EQ(all[1].actions.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[1].actions[i]->name(), "g" + std::to_string(i));
        EXPECT_EQ(all[1].actions[i]->group(), "New Daily");
        EXPECT_TRUE(savedRow(all[1].actions[i]->id()));
    }
    EXPECT_EQ(editor->actions.valueOr({}).size(), 3u);
    EXPECT_TRUE(editor->findChild<QTableWidget*>("tableView")->item(0, 0)->isSelected());

    recorder.onEnd();
    ASSERT_TRUE(pumpUntil([&] { return !editor->isRecordingSequence() && !editor->recordingBanner(); }));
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
    editor->beginSequenceRecording();
    EXPECT_FALSE(editor->isRecordingSequence());
    EXPECT_FALSE(editor->recordingBanner());
    EXPECT_TRUE(window->isVisible());
    bool endLogged = false;
    for (const auto& l : lines())
        endLogged = endLogged || l.find("⏹ Sequence recording end — 0 actions") != std::string::npos;
    EXPECT_TRUE(endLogged);
    recorder.refuse = false;
    editor->beginSequenceRecording();
    EXPECT_TRUE(editor->isRecordingSequence()) << "a later recording can start";
}

}  // namespace

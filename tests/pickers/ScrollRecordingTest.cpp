#include "PickerDesktop.h"
#include "pickers/PickButton.h"
#include "pickers/PickerContext.h"
#include "pickers/PickerWindowHiding.h"
#include "support/TempDir.h"

#include "core/NotificationCenter.h"
#include "core/ScrollText.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/PickerFormServices.h"
#include "detail/ScrollRecordingSession.h"
#include "platform/x11/X11InputObserver.h"
#include "stores/ActionStore.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollArea>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

// A window of another kind than the main one, where the user's clicks and scrolls land during a
// recording: it counts what reaches it.
class Target : public QWidget
{
public:
    int presses = 0;
    int wheels = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }

    void wheelEvent(QWheelEvent*) override { ++wheels; }
};

// The scroll card of a real detail pane in the main window, its recording on the test's X server.
class ScrollRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(observer->valid());
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(builder.picks.recordScroll);
        action->text.push("down|slow,delay=800");
        main.setGeometry(1100, 100, 720, 700);
        buildForm();
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; }, [this](QWidget* w) { return w == &main; }, {}, nullptr});
        main.show();
        target.setGeometry(200, 200, 400, 300);
        target.show();
        ASSERT_TRUE(shownOnScreen(main) && shownOnScreen(target));
        ASSERT_TRUE(pumpUntil([&] { return recordButton()->isVisible(); }));
    }

    void TearDown() override { PickerWindowHiding::installHost({}); }

    void buildForm()
    {
        bag = std::make_unique<DisposeBag>();
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(builder.build(action, *bag, main.palette()));
        main.setCentralWidget(scroll);
    }

    QAbstractButton* recordButton() const { return main.findChild<QAbstractButton*>("recordScrollButton"); }

    // Whether a line (after its time stamp) was logged.
    bool logged(const std::string& line) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0;
        });
    }

    // Presses the card's button the way the user does and waits for the main window to go.
    void startFromTheButton()
    {
        ASSERT_TRUE(shownOnScreen(main));
        QAbstractButton* button = recordButton();
        const QPoint at = button->mapToGlobal(button->rect().center());
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        ASSERT_TRUE(pumpUntil([&] { return !main.isVisible(); }));
        ASSERT_TRUE(pickers.scanPreviewPanel().isVisible());
        xdotool({"mousemove", "400", "350"});
        // The preview frame follows the pointer.
        ASSERT_TRUE(pumpUntil([&] { return pickers.scanPreviewPanel().geometry().contains(QPoint(400, 350)); }));
    }

    // The picks of the real picker context; the recording's log lines go to the test's logger.
    ActionDetailServices detailServices()
    {
        ActionDetailServices services{actions, NotificationCenter::defaultCenter()};
        services.log = [this](const std::string& line) {
            logger.log(line);
        };
        usePickers(services.picks, pickers);
        return services;
    }

    QApplication& app = pickerApplication();
    TempDir dir;
    AppLogger logger;
    std::vector<std::string> lines;
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    PickerContext pickers{PickerServices{observer, nullptr, &logger}};
    ActionStore actions{dir.path() / "actions.sqlite3"};
    ActionDetailBuilder builder{detailServices()};
    std::unique_ptr<DisposeBag> bag;
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::plain(ActionType::Kind::scroll), "scroll");
    QMainWindow main;
    Target target;
};

TEST_F(ScrollRecording, TheUsersScrollingFillsDirectionAndTicksAndTheEndingClickIsSwallowed)
{
    startFromTheButton();
    EXPECT_TRUE(isPickRunning(recordButton()));
    main.grab().save(
        QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "scroll-recording.png").string()));
    saveScreenshot("scroll-recording-desktop");

    // A click before any scrolling reaches the window below and the recording goes on.
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return target.presses == 1; }));
    xdotool({"click", "4", "click", "4", "click", "4"});
    ASSERT_TRUE(pumpUntil([&] { return target.wheels == 3; })) << "the scrolls pass";
    EXPECT_FALSE(main.isVisible());
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return logged("🌀 Scroll recording: up 3 ticks"); }));
    EXPECT_EQ(ScrollSpec::decode(action->currentText()), (ScrollSpec{ScrollDirection::up, true, 800}));
    EXPECT_EQ(action->currentCount(), 3);
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible() && !pickers.scanPreviewPanel().isVisible(); }));
    EXPECT_FALSE(isPickRunning(recordButton()));
    EXPECT_EQ(target.presses, 1) << "the ending click is swallowed";
    EXPECT_EQ(PickerWindowHiding::depth(), 0);
    main.grab().save(
        QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "scroll-recorded.png").string()));

    // Sideways scrolling to the right: six lines, two ticks; the right button ends it as well.
    startFromTheButton();
    xdotool({"click", "7", "click", "7", "click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return logged("🌀 Scroll recording: right 2 ticks"); }));
    EXPECT_EQ(ScrollSpec::decode(action->currentText()).direction, ScrollDirection::right);
    EXPECT_EQ(action->currentCount(), 2);
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    EXPECT_EQ(target.presses, 1);

    // Afterwards clicks reach the window again.
    xdotool({"click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return target.presses == 2; }));
}

TEST_F(ScrollRecording, EscapeCancelsAndLeavesTheActionAlone)
{
    startFromTheButton();
    xdotool({"click", "5"});
    ASSERT_TRUE(pumpUntil([&] { return target.wheels == 1; }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return logged("⎋ Scroll recording cancelled"); }));
    EXPECT_EQ(action->currentText(), "down|slow,delay=800");
    EXPECT_EQ(action->currentCount(), 1);
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible() && !pickers.scanPreviewPanel().isVisible(); }));
    EXPECT_FALSE(isPickRunning(recordButton()));
    // The recorder is gone: a click after the scroll reaches the window.
    xdotool({"click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return target.presses == 1; }));
    EXPECT_EQ(action->currentCount(), 1);
}

TEST_F(ScrollRecording, APaneRebuiltMidRecordingBringsTheWindowBackAndStopsTheRecorder)
{
    startFromTheButton();
    xdotool({"click", "5"});
    ASSERT_TRUE(pumpUntil([&] { return target.wheels == 1; }));
    // As the editor does on a change from another tab: the old form goes on a later turn.
    QWidget* old = main.takeCentralWidget();
    old->hide();
    old->deleteLater();
    buildForm();
    // The test has no event loop of its own to run the deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible() && !pickers.scanPreviewPanel().isVisible(); }));
    EXPECT_EQ(PickerWindowHiding::depth(), 0);
    xdotool({"mousemove", "400", "350", "click", "5", "click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return target.presses == 1 && target.wheels == 2; }));
    EXPECT_EQ(action->currentText(), "down|slow,delay=800");
    EXPECT_EQ(action->currentCount(), 1);
    EXPECT_FALSE(isPickRunning(recordButton()));
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("🌀") != std::string::npos || l.find("⎋") != std::string::npos;
    }));
}

TEST(ScrollRecordingSession, WithoutTheDesktopsInputNothingStartsAndTheReasonIsLogged)
{
    pickerApplication();
    AppLogger logger;
    std::vector<std::string> lines;
    logger.setSink([&](const std::string& line) { lines.push_back(line); });
    PickerContext pickers{PickerServices{nullptr, nullptr, &logger}};
    bool called = false;
    auto session = startScrollRecording(
        pickers, [&](double, double) { called = true; }, [&] { called = true; });
    EXPECT_EQ(session, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("⚠️ Scroll recording: event tap creation failed — check Accessibility permission"),
              std::string::npos);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zemblaro::testing

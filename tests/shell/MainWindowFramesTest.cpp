#include "shell/MainWindowFrames.h"

#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/TextFit.h"
#include "ui/WindowFrameText.h"

#include "core/Identifier.h"
#include "platform/x11/X11InputPoster.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// The window is a member while the preferences and services come from the base class, so C++
// destroys the window first and it does not outlive what it was built from.
struct FramesFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<MainWindowController> window;
    X11InputPoster poster{std::getenv("DISPLAY")};

    MainWindowController& open()
    {
        window = std::make_unique<MainWindowController>(shellServices());
        window->bringToFront();
        pumpUntil([&] { return window->isActiveWindow(); });
        pumpEvents();
        return *window;
    }

    // The order matters: prepareForQuit lets the old window finish its writes, reset destroys it,
    // and only then are the preferences reloaded, so that the new window starts from what was
    // stored. Pointers into the old window dangle afterwards.
    void restart()
    {
        window->prepareForQuit();
        window.reset();
        preferences.reload();
        open();
    }

    // Searches the editor that is current at the time of the call, so calling it again after a
    // restart or a new tab gives that editor's splitter, which a pointer kept from before would
    // not.
    QSplitter* split(const char* name) const
    {
        return window->container().currentEditor()->findChild<QSplitter*>(name);
    }

    std::optional<std::string> savedFrame() const { return preferences.stringValue(MainWindowController::kFrameKey); }

    // Presses on a splitter's handle, moves by `by` and lets go, through XTest, as a person drags.
    void dragHandle(QSplitter* splitter, QPoint by)
    {
        // Qt numbers handles by the widget on their right or below; handle 0 is hidden, so 1 is
        // the one between the first two panes.
        QWidget* handle = splitter->handle(1);
        ReleaseWatch release;
        // A filter on the application object sees events for the program's other objects too, so
        // the release is noticed wherever it lands. Destroying the local object removes the filter
        // again.
        QCoreApplication::instance()->installEventFilter(&release);
        const QPoint from = handle->mapToGlobal(handle->rect().center());
        auto post = [&](InputEventType type, QPoint at) {
            InputEvent e;
            e.type = type;
            e.location = {static_cast<double>(at.x()), static_cast<double>(at.y())};
            poster.post(e);
            pumpEvents();
        };
        post(InputEventType::mouseMoved, from);
        post(InputEventType::leftMouseDown, from);
        // Eight equal steps, the last one ending where the button is released: for a drag of -120
        // the pointer goes to -15, -30 and so on down to -120.
        for (int step = 1; step <= 8; ++step)
            post(InputEventType::leftMouseDragged, from + by * step / 8);
        post(InputEventType::leftMouseUp, from + by);
        // The server delivers the events when it gets to them: the drag is over once the release
        // has come, after every move before it.
        ASSERT_TRUE(pumpUntil([&] { return release.seen; })) << "the release reached the program";
    }

    // Notes that a mouse button release reached any object of the program.
    struct ReleaseWatch : QObject
    {
        bool seen = false;

        bool eventFilter(QObject*, QEvent* event) override
        {
            seen = seen || event->type() == QEvent::MouseButtonRelease;
            // Returning false passes the event on; swallowing the release would leave the splitter
            // in its drag.
            return false;
        }
    };
};

TEST_F(FramesFixture, TheFirstFrameIsCentredAndHoldsEveryFormBesideTheList)
{
    Scenario s{newIdentifier(), "Every kind", {}};
    for (ActionType::Kind kind : kActionKinds)
        s.actions.push_back(AutoAction::create(ActionType::plain(kind), "a"));
    s.actions.push_back(AutoAction::create(ActionType::imageMatch(ImageMatchMode::script), "widest"));
    scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(s); });
    scenarios.save();

    open();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->size(), MainWindowFrames::firstSize(area.size()));
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - area.center().x()), 2);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - area.center().y()), 30);

    ViewController* editor = window->container().currentEditor();
    editor->selectScenario(s.id);
    auto* table = editor->findChild<QAbstractItemView*>("tableView");
    for (int row = 0; row < static_cast<int>(s.actions.size()); ++row) {
        table->clearSelection();
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        pumpEvents();
        auto* pane = editor->findChild<QScrollArea*>("detailScroll");
        ASSERT_TRUE(pane && pane->widget()) << row;
        // No card is cut at the side, and the list keeps room for its names.
        EXPECT_LE(pane->widget()->minimumSizeHint().width(), pane->viewport()->width()) << row;
        EXPECT_FALSE(pane->horizontalScrollBar()->isVisible()) << row;
        EXPECT_GE(split("editorSplit")->sizes().value(0), 300) << row;
        EXPECT_EQ(window->size(), MainWindowFrames::firstSize(area.size())) << "the form fits: " << row;
        // Nor is any of its texts, whatever the font.
        EXPECT_EQ(cutTexts(*window), std::vector<std::string>{}) << row;
    }
    saveScreenshot(*window, "main-window-first-frame");
}

TEST_F(FramesFixture, FrameSplitAndLogHeightAreSavedAsTheyChangeAndComeBack)
{
    addScenario("S", {"a", "b"});
    open();
    // The first frame is kept once the window shows it.
    ASSERT_TRUE(pumpUntil([&] { return savedFrame().has_value(); }));

    // Differs from the first frame in place and size, so a match below cannot come from the frame
    // saved at opening.
    const QRect moved(160, 120, 1180, 820);
    window->resize(moved.size());
    window->move(moved.topLeft());
    ASSERT_TRUE(pumpUntil([&] { return savedFrame() == windowFrameText(moved); })) << savedFrame().value_or("");

    // The list gets narrower by a real drag of the handle.
    QSplitter* list = split("editorSplit");
    const int before = list->sizes().value(0);
    dragHandle(list, QPoint(-120, 0));
    // Half of the 120 pixel drag is enough to count as moved; the width actually reached is read
    // next and is the value the preferences must hold exactly.
    ASSERT_TRUE(pumpUntil([&] { return list->sizes().value(0) < before - 60; }));
    const int listWidth = list->sizes().value(0);
    ASSERT_TRUE(pumpUntil([&] { return preferences.integerValue(MainWindowFrames::kSplitKey) == listWidth; }));

    // The log pane opens at its height and is dragged taller.
    window->findChild<QToolButton*>("logToggleButton")->click();
    QSplitter* log = split("editorLogSplit");
    ASSERT_TRUE(pumpUntil([&] { return log->widget(1)->isVisible() && log->sizes().value(1) > 0; }));
    const int logBefore = log->sizes().value(1);
    // The log is the lower pane, so dragging its handle up by 90 makes it taller.
    dragHandle(log, QPoint(0, -90));
    ASSERT_TRUE(pumpUntil([&] { return log->sizes().value(1) > logBefore + 45; }));
    const int logHeight = log->sizes().value(1);
    ASSERT_TRUE(pumpUntil([&] { return preferences.integerValue(MainWindowFrames::kLogHeightKey) == logHeight; }));
    saveScreenshot(*window, "main-window-frames-changed");

    // A second tab shares the layout.
    window->container().addRunner();
    ASSERT_TRUE(pumpUntil([&] { return split("editorSplit")->sizes().value(0) == listWidth; }));

    restart();
    // The first restart check is on the frame, which must be right as soon as the window is
    // active; the splitters are given time to be laid out.
    EXPECT_EQ(window->size(), moved.size());
    EXPECT_EQ(window->pos(), moved.topLeft());
    ASSERT_TRUE(pumpUntil([&] { return split("editorSplit")->sizes().value(0) == listWidth; }))
        << split("editorSplit")->sizes().value(0) << " for " << listWidth;
    ASSERT_TRUE(pumpUntil([&] { return split("editorLogSplit")->sizes().value(1) == logHeight; }))
        << split("editorLogSplit")->sizes().value(1) << " for " << logHeight;
    saveScreenshot(*window, "main-window-frames-restored");
}

// Quitting closes the window before the last write: a frame changed a moment before, still waiting
// for its write, is the one kept.
TEST_F(FramesFixture, AFrameChangedJustBeforeAQuitIsKept)
{
    addScenario("S", {"a"});
    open();
    ASSERT_TRUE(pumpUntil([&] { return savedFrame().has_value(); }));
    const QRect moved(200, 140, 1100, 780);
    window->resize(moved.size());
    window->move(moved.topLeft());
    // Waits for the window itself to have moved, not for the preference, so the write may still be
    // pending when the window closes.
    ASSERT_TRUE(pumpUntil([&] { return QRect(window->pos(), window->size()) == moved; }));
    window->close();
    ASSERT_FALSE(window->isVisible());
    window->prepareForQuit();
    // Compared without pumping events: prepareForQuit must have written the frame by the time it
    // returns.
    EXPECT_EQ(savedFrame(), windowFrameText(moved));
}

TEST_F(FramesFixture, AFrameOffEveryScreenOrUnreadableGivesTheFirstFrame)
{
    const QSize first = MainWindowFrames::firstSize(QGuiApplication::primaryScreen()->availableGeometry().size());
    // In turn: well formed but far off the screen, not parseable, zero width, and on the screen
    // but only 3 by 4 pixels.
    for (const char* text : {"{{5000, 5000}, {800, 600}}", "not a frame", "{{0, 0}, {0, 600}}", "{{10, 10}, {3, 4}}"}) {
        preferences.set(MainWindowController::kFrameKey, std::string(text));
        window = std::make_unique<MainWindowController>(shellServices());
        EXPECT_EQ(window->size(), first) << text;
        // Assigning the next window without this would build it while the old one still exists.
        window.reset();
    }
    // 80 pixels come off each dimension: 1024 - 80 = 944 and 700 - 80 = 620.
    EXPECT_EQ(MainWindowFrames::firstSize(QSize(1024, 700)), QSize(944, 620)) << "a small screen keeps a margin";
}

}  // namespace

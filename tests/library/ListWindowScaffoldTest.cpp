// What the library windows are built on, on its own: the store observer, the row drags with their
// drop line, the two-sided layout and the emptying of a layout.
#include "ui/ListWindowScaffold.h"

#include "shell/DesktopFixture.h"
#include "ui/LayoutClearing.h"
#include "ui/RowDragView.h"

#include <QDragMoveEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <any>
#include <map>
#include <thread>

namespace zemblaro::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChanged = "TestStoreDidChange";
// The key under which a post names its sender; the observer gets the same key, to recognise
// changes made by its own window.
constexpr const char* kOriginator = "originator";

const char* describe(StoreChangeDelivery delivery)
{
    return delivery == StoreChangeDelivery::atOnce ? "at once" : "queued";
}

// A shown window that writes down what it heard of its store.
struct ObservedWindow
{
    // The window is shown before it starts to observe, because a hidden one is not told of
    // changes.
    explicit ObservedWindow(StoreChangeDelivery delivery)
    {
        window.show();
        bag.insert(observeStoreChanges(
            center,
            kChanged,
            &window,
            delivery,
            [this](const Notification& n) {
                const auto* what = n.info<std::string>("what");
                // The pointer is null when the notification carries no text under that key, which
                // is recorded as "?".
                heard.push_back(what ? *what : "?");
                threads.push_back(std::this_thread::get_id());
            },
            kOriginator));
    }

    // The sender is stored as a const void*, whatever was passed in. std::any gives a value back
    // only under its exact type, so a QWidget* stored as such would not be found as a const void*.
    // A null sender leaves the key out altogether.
    void post(const std::string& what, const void* originator)
    {
        std::map<std::string, std::any> info{{"what", what}};
        if (originator)
            info[kOriginator] = originator;
        center.post(kChanged, nullptr, info);
    }

    // Declared first so that the application exists before the QWidget member is constructed.
    QApplication& application = desktopApplication();
    NotificationCenter center;
    QWidget window;
    std::vector<std::string> heard;
    std::vector<std::thread::id> threads;
    // Declared last and so destroyed first, while the center, the window and the lists written by
    // the handler still exist.
    DisposeBag bag;
};

TEST(ListWindowStoreObserver, AShownWindowHearsEveryChangeButItsOwn)
{
    for (auto delivery : {StoreChangeDelivery::atOnce, StoreChangeDelivery::queued}) {
        SCOPED_TRACE(describe(delivery));
        ObservedWindow w(delivery);
        // Only its address is used, as a sender that is not the window.
        int elsewhere = 0;
        w.post("other's", &elsewhere);
        w.post("own", &w.window);
        w.post("unsigned", nullptr);
        w.center.post("AnotherNotification", nullptr, {{"what", std::string("another")}});
        // The two ways of delivery differ only in time: at once means inside post, queued means
        // after it has returned.
        if (delivery == StoreChangeDelivery::atOnce)
            EXPECT_EQ(w.heard, (std::vector<std::string>{"other's", "unsigned"})) << "before the post returns";
        else
            EXPECT_TRUE(w.heard.empty()) << "not inside the post";
        pumpEvents();
        // The full list is compared again after the events have run, so neither the window's own
        // change nor the other notification may turn up late.
        EXPECT_EQ(w.heard, (std::vector<std::string>{"other's", "unsigned"}));

        // A hidden window reads its store when it is shown again, not now.
        w.window.hide();
        w.post("while hidden", nullptr);
        pumpEvents();
        EXPECT_EQ(w.heard.size(), 2u);
    }
}

TEST(ListWindowStoreObserver, AChangeFromAnotherThreadArrivesOnTheMainThread)
{
    for (auto delivery : {StoreChangeDelivery::atOnce, StoreChangeDelivery::queued}) {
        SCOPED_TRACE(describe(delivery));
        ObservedWindow w(delivery);
        std::thread poster([&] { w.post("from a worker", nullptr); });
        // The worker is finished before any event is run, so even the at-once delivery has to
        // cross over to this thread and cannot be heard before pumpUntil.
        poster.join();
        ASSERT_TRUE(pumpUntil([&] { return !w.heard.empty(); }));
        EXPECT_EQ(w.heard, std::vector<std::string>{"from a worker"});
        EXPECT_EQ(w.threads.front(), std::this_thread::get_id());
    }
}

TEST(ListWindowStoreObserver, NothingArrivesForAWindowGoneBeforeTheDelivery)
{
    desktopApplication();
    NotificationCenter center;
    int calls = 0;
    DisposeBag bag;
    {
        // The window lives only inside this block. It is destroyed after the post but before the
        // queued delivery is run, which is the order under test.
        QWidget window;
        window.show();
        bag.insert(observeStoreChanges(
            center, kChanged, &window, StoreChangeDelivery::queued, [&](const Notification&) { ++calls; }));
        center.post(kChanged);
    }
    pumpEvents();
    EXPECT_EQ(calls, 0);
    // The observation is ended after its window has gone, which has to work as well.
    bag.disposeAll();
}

// --- Row drags

constexpr const char* kRowType = "com.kestrix.testRow";

// A list of three rows that takes drops in the gaps between its rows, never onto one.
class GapList final : public RowDragView<QListWidget, int>
{
public:
    explicit GapList(bool takesUnknownSources)
        : RowDragView(kRowType, nullptr)
        , m_takesUnknownSources(takesUnknownSources)
    {
        addItems({"A", "B", "C"});
        resize(220, 140);
    }

    // The height of the line for a gap: the top of the row below it. Gap 3 has no such row and
    // uses the last row's bottom plus one, because QRect::bottom is the last pixel inside.
    int lineY(int gap) const
    {
        return gap < count() ? visualItemRect(item(gap)).top() : visualItemRect(item(count() - 1)).bottom() + 1;
    }

    // Hands a drag event to the view as its viewport would, past the application's drag
    // bookkeeping (which delivers moves and drops only to the target of a real drag).
    bool deliver(QEvent& event)
    {
        viewportEvent(&event);
        return event.isAccepted();
    }

    // A point in the middle of the row's width, this many pixels below its top; the height within
    // the row decides which gap is meant.
    QPoint inRow(int row, int fromTop) const
    {
        QRect rect = visualItemRect(item(row));
        return QPoint(rect.center().x(), rect.top() + fromTop);
    }

    // Each drop handed on, as the rows it carried and the gap it fell into.
    std::vector<std::pair<std::vector<std::string>, int>> drops;

protected:
    QStringList rowsToDrag() const override
    {
        QStringList rows;
        for (auto* selected : selectedItems())
            rows << selected->text();
        return rows;
    }

    // Synthetic drag events have no source; a real drag from elsewhere neither.
    bool acceptsDragFrom(const QObject* source) const override
    {
        // With the flag set, a drag without a source is let in for the synthetic events;
        // everything else is left to the base class's own rule.
        return (m_takesUnknownSources && !source) || RowDragView::acceptsDragFrom(source);
    }

    // Gives the gap from 0 to 3, or nothing to refuse the place. Space below the rows belongs to
    // no index and means the end; over row 1, the top part gives gap 1 and the bottom part gap 2.
    std::optional<int> dropTarget(const QDropEvent* event) const override
    {
        QPoint at = event->position().toPoint();
        QModelIndex index = indexAt(at);
        if (!index.isValid())
            return count();
        switch (rowPartAt(visualRect(index), at.y())) {
        case RowPart::above:
            return index.row();
        case RowPart::below:
            return index.row() + 1;
        case RowPart::onto:
            break;
        }
        return std::nullopt;
    }

    void dropRows(const std::vector<std::string>& rows, const int& gap) override { drops.emplace_back(rows, gap); }

    void markDrop(QPainter& painter, const int& gap) override { drawDropLine(painter, *viewport(), 4, lineY(gap)); }

private:
    bool m_takesUnknownSources;
};

// The rows travel as text with one row on each line, so "A\nC" carries two.
std::unique_ptr<QMimeData> rows(const char* type, const QByteArray& lines)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(type, lines);
    return data;
}

// The three senders return whether the list accepted the event, which is how a view tells the drag
// that a drop may happen there.
bool sendEnter(GapList& list, QPoint at, const QMimeData& data)
{
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    return list.deliver(enter);
}

bool sendMove(GapList& list, QPoint at, const QMimeData& data)
{
    QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    return list.deliver(move);
}

bool sendDrop(GapList& list, QPoint at, const QMimeData& data)
{
    QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    return list.deliver(drop);
}

// How many pixels of the column at `x` near the height `y` (viewport coordinates) have the drop
// line's colour.
int lineColouredPixels(GapList& list, int x, int y)
{
    // The picture covers the whole list with its frame, so viewport coordinates have to be shifted
    // by the viewport's place inside it.
    QImage picture = list.grab().toImage();
    QPoint origin = list.viewport()->mapTo(&list, QPoint(0, 0));
    QColor line = list.palette().color(QPalette::Active, QPalette::Highlight);
    int n = 0;
    // Looks at five pixels, from two above to two below, so the line is found even when it is not
    // centred exactly on y. The result lies between 0 and 5.
    for (int dy = -2; dy <= 2; ++dy)
        if (QColor(picture.pixel(origin.x() + x, origin.y() + y + dy)).rgb() == line.rgb())
            ++n;
    return n;
}

TEST(RowDragView, DragsFromElsewhereOrOfAnotherKindAreRefusedAndMarkNothing)
{
    desktopApplication();

    struct Case
    {
        const char* what;
        bool takesUnknownSources;
        const char* type;
    };

    // Each case is wrong in just one way: the first has the right type but no accepted source, the
    // second an accepted source but the wrong type.
    for (const Case& c :
         {Case{"a drag from no view of ours", false, kRowType}, Case{"a drag of other data", true, "text/plain"}}) {
        SCOPED_TRACE(c.what);
        GapList list(c.takesUnknownSources);
        auto data = rows(c.type, "A");
        // One pixel into a row is a place that would be taken in a permitted drag, so the refusal
        // cannot come from the position.
        EXPECT_FALSE(sendEnter(list, list.inRow(1, 1), *data));
        EXPECT_FALSE(sendMove(list, list.inRow(1, 1), *data));
        EXPECT_FALSE(list.markedDrop());
        EXPECT_FALSE(sendDrop(list, list.inRow(1, 1), *data));
        // An accepted drop is handed on only when events run, so an empty list before this would
        // prove nothing.
        pumpEvents();
        EXPECT_TRUE(list.drops.empty());
    }
}

TEST(RowDragView, TheGapUnderThePointerIsMarkedWithALineAndARowItselfIsRefused)
{
    desktopApplication();
    GapList list(true);
    list.show();
    ASSERT_TRUE(pumpUntil([&] { return list.windowHandle() && list.windowHandle()->isExposed(); }, 20s));
    auto data = rows(kRowType, "A");
    const int x = list.viewport()->width() / 2;
    // Measured before the drag, so that the pixels counted later can only come from the drop line.
    EXPECT_EQ(lineColouredPixels(list, x, list.lineY(1)), 0) << "no line before a drag";
    EXPECT_TRUE(sendEnter(list, list.inRow(1, 1), *data));
    EXPECT_FALSE(list.markedDrop()) << "marked once the pointer moves";

    EXPECT_TRUE(sendMove(list, list.inRow(1, 1), *data));
    EXPECT_EQ(list.markedDrop(), 1) << "the top of a row is the gap above it";
    // At least two of the five pixels must have the colour, and none at the next gap, so exactly
    // the gap meant is marked.
    EXPECT_GE(lineColouredPixels(list, x, list.lineY(1)), 2);
    EXPECT_EQ(lineColouredPixels(list, x, list.lineY(2)), 0);
    saveScreenshot(list, "row-drag-line");

    // Taken from the list, as the height of a row depends on the font and style. Its last pixel is
    // rowHeight - 1 from the top.
    const int rowHeight = list.visualItemRect(list.item(1)).height();
    EXPECT_TRUE(sendMove(list, list.inRow(1, rowHeight - 1), *data));
    EXPECT_EQ(list.markedDrop(), 2) << "the bottom of a row is the gap below it";
    EXPECT_EQ(lineColouredPixels(list, x, list.lineY(1)), 0);

    // Moving from a gap onto the row itself has to remove the old mark, and the repaint must
    // remove the line with it.
    EXPECT_FALSE(sendMove(list, list.inRow(1, rowHeight / 2), *data));
    EXPECT_FALSE(list.markedDrop()) << "the middle of a row takes no drop";
    EXPECT_EQ(lineColouredPixels(list, x, list.lineY(1)) + lineColouredPixels(list, x, list.lineY(2)), 0);

    EXPECT_TRUE(sendMove(list, QPoint(x, list.viewport()->height() - 2), *data));
    EXPECT_EQ(list.markedDrop(), 3) << "below the last row is the end";
    EXPECT_GE(lineColouredPixels(list, x, list.lineY(3)), 2);
    // When the pointer leaves, no further move comes to clear the mark, so the leave event has to
    // do it.
    QDragLeaveEvent leave;
    list.deliver(leave);
    EXPECT_FALSE(list.markedDrop());
    EXPECT_EQ(lineColouredPixels(list, x, list.lineY(3)), 0);
}

TEST(RowDragView, TheDropIsHandedOnAfterTheDragWithTheRowsItCarried)
{
    desktopApplication();
    auto list = std::make_unique<GapList>(true);
    list->show();
    ASSERT_TRUE(pumpUntil([&] { return list->windowHandle() && list->windowHandle()->isExposed(); }, 20s));
    // The blank line in the middle and the line end after C must not become rows: only A and C
    // arrive.
    auto data = rows(kRowType, "A\n\nC\n");
    ASSERT_TRUE(sendMove(*list, list->inRow(2, 1), *data));
    EXPECT_TRUE(sendDrop(*list, list->inRow(2, 1), *data));
    EXPECT_FALSE(list->markedDrop());
    // The drop is accepted and the mark removed at once, but the rows are handed on only after the
    // event loop has run.
    EXPECT_TRUE(list->drops.empty()) << "the drag has not ended yet";
    pumpEvents();
    ASSERT_EQ(list->drops.size(), 1u);
    EXPECT_EQ(list->drops.front().first, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(list->drops.front().second, 2);

    // A view gone before the drag has ended moves nothing.
    EXPECT_TRUE(sendDrop(*list, list->inRow(0, 1), *data));
    list.reset();
    pumpEvents();
}

TEST(RowDragView, TheTopAndBottomQuartersOfARowAreTheGapsBesideIt)
{
    struct Case
    {
        int height;
        int y;  // from the row's top
        RowPart part;
    };

    // In a row 22 pixels high a quarter is 5: 0 to 4 lie above, 17 to 21 below and 5 to 16 on the
    // row. A row of 4 is split in the middle instead, with 1 above and 2 below, so a low row still
    // offers both gaps.
    for (const Case& c : {Case{22, 0, RowPart::above},
                          Case{22, 4, RowPart::above},
                          Case{22, 5, RowPart::onto},
                          Case{22, 16, RowPart::onto},
                          Case{22, 17, RowPart::below},
                          Case{22, 21, RowPart::below},
                          Case{4, 1, RowPart::above},
                          Case{4, 2, RowPart::below}}) {
        // The row starts at 100 and not at 0, so a height that was not taken relative to the row
        // would give the wrong part.
        QRect row(0, 100, 200, c.height);
        EXPECT_EQ(rowPartAt(row, row.top() + c.y), c.part) << "height " << c.height << ", y " << c.y;
    }
}

// --- The two sides

TEST(ListWindowLayout, TheSidesShareTheWidthAsArranged)
{
    desktopApplication();

    struct Case
    {
        ListWindowWidths widths;
        const char* what;
    };

    for (const Case& c : {Case{ListWindowWidths::equal, "equal"}, Case{ListWindowWidths::fittedList, "fitted"}}) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* add = makeAddButton(window, "＋", "Add", [] {});
        auto* list = new QListWidget(&window);
        // The fitted arrangement takes the list's width as it is, so the list is given one that
        // can be recognised afterwards.
        if (c.widths == ListWindowWidths::fittedList)
            list->setFixedWidth(180);
        // In the equal arrangement, a detail that asks for more than its share.
        auto* detail = new QLabel(c.widths == ListWindowWidths::equal ? QString(200, 'w') : "detail", &window);
        arrangeListWindow(window, add, list, detail, c.widths, 120);
        window.resize(640, 400);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 20s));
        // The window manager may apply the size some time after the window appears, and the sums
        // below hold only for a width of 640.
        ASSERT_TRUE(pumpUntil([&] { return window.width() == 640; }));
        // Both frames are converted to window coordinates, because the widgets may sit inside
        // containers of their own.
        QRect listFrame(list->mapTo(&window, QPoint(0, 0)), list->size());
        QRect detailFrame(detail->mapTo(&window, QPoint(0, 0)), detail->size());
        EXPECT_EQ(listFrame.left(), 14);
        EXPECT_EQ(detailFrame.top(), 12 + 4);
        EXPECT_EQ(add->mapTo(&window, QPoint(0, 0)), QPoint(14, 12));
        EXPECT_EQ(listFrame.top(), 12 + add->height() + 8);
        if (c.widths == ListWindowWidths::equal) {
            EXPECT_EQ(listFrame.width(), detailFrame.width());
            // Of 640, the margins of 14 and 16 and the gap of 18 leave 592, so each side gets 296
            // however much the long label asks for.
            EXPECT_EQ(listFrame.width() + 18 + detailFrame.width(), 640 - 14 - 16);
            // The window asks for less than it can have: two sides of 120 and 48 for margins and
            // gap make 288, so it must not shrink to 200.
            window.resize(200, 400);
            ASSERT_TRUE(pumpUntil([&] { return window.width() >= 120 * 2 + 48; }));
            EXPECT_GE(list->width(), 120) << "each side keeps its least width";
        } else {
            EXPECT_EQ(listFrame.width(), 180);
            EXPECT_EQ(detailFrame.left(), 14 + 180 + 18);
            // The detail takes all that is left, from 212 to 623. The last 1 is there because
            // QRect::right is the last pixel inside.
            EXPECT_EQ(detailFrame.right(), 640 - 16 - 1);
        }
    }
}

// --- Emptying a layout

TEST(ClearLayout, EveryItemGoesAndItsWidgetsLeaveAtOnceAndAreDeletedAsAsked)
{
    desktopApplication();
    for (auto widgets : {RemovedWidgets::deleteNow, RemovedWidgets::deleteLater}) {
        SCOPED_TRACE(widgets == RemovedWidgets::deleteNow ? "now" : "later");
        QWidget box;
        auto* layout = new QVBoxLayout(&box);
        // A QPointer turns null when its widget is deleted, so it can be tested afterwards where a
        // plain pointer would dangle.
        QPointer<QLabel> label = new QLabel("a", &box);
        QPointer<QPushButton> button = new QPushButton("b", &box);
        layout->addWidget(label);
        // The spacing and the stretch are layout items without a widget; they have to go as well
        // for the count to reach 0.
        layout->addSpacing(6);
        layout->addWidget(button);
        layout->addStretch(1);
        box.show();
        clearLayout(*layout, widgets);
        EXPECT_EQ(layout->count(), 0);
        EXPECT_TRUE(box.findChildren<QWidget*>().isEmpty()) << "out of the box at once";
        if (widgets == RemovedWidgets::deleteNow) {
            EXPECT_FALSE(label);
            EXPECT_FALSE(button);
            continue;
        }
        // With the later deletion both widgets still exist here, but outside the box and hidden,
        // so the user sees them go at once.
        ASSERT_TRUE(label && button);
        EXPECT_FALSE(label->isVisible());
        EXPECT_FALSE(button->isVisible());
        // Deferred deletions wait for control to return to an event loop, which does not happen
        // inside the test, so they are carried out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(label);
        EXPECT_FALSE(button);
    }
}

TEST(ClearLayout, AButtonMayEmptyItsOwnListFromItsClick)
{
    desktopApplication();
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    int rebuilds = 0;
    // A std::function with a name, because the click handler made inside it has to call it again.
    std::function<void()> fill = [&] {
        // The click handler gets here while the clicked button is still sending its signal.
        // Deleting the button now would destroy it in the middle of its own call, so the deletion
        // has to wait.
        clearLayout(*layout, RemovedWidgets::deleteLater);
        auto* remove = new QPushButton("－", &box);
        layout->addWidget(remove);
        QObject::connect(remove, &QPushButton::clicked, &box, [&] {
            ++rebuilds;
            fill();
        });
        // Shown explicitly, because the box is already visible on later rounds and the next click
        // needs a visible button.
        remove->show();
    };
    fill();
    box.show();
    ASSERT_TRUE(pumpUntil([&] { return box.windowHandle() && box.windowHandle()->isExposed(); }, 20s));
    for (int click = 1; click <= 3; ++click) {
        auto buttons = box.findChildren<QPushButton*>();
        // Exactly one: the button removed by the last click has left the box even if its deletion
        // is still pending.
        ASSERT_EQ(buttons.size(), 1);
        QTest::mouseClick(buttons.front(), Qt::LeftButton);
        EXPECT_EQ(rebuilds, click);
        // Lets the new button be laid out before it is clicked in the next round.
        pumpEvents();
    }
}

}  // namespace
}  // namespace zemblaro::testing

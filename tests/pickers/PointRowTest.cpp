/*
 * Drives the Position row of an action's detail form at three levels: the text parser alone, the
 * two coordinate fields with simulated keys, and the whole click card with X11 input sent by
 * xdotool. The action's point is the state they share: readable text in a field is stored in it, a
 * finished pick overwrites it, and a field nobody edits shows it truncated to a whole number.
 * Display updates and real input arrive through the event loop, so the tests pump events until a
 * condition holds before they rely on it.
 */
#include "detail/PointRow.h"

#include "pickers/PickButton.h"
#include "pickers/PickerContext.h"
#include "pickers/PickerWindowHiding.h"
#include "support/TempDir.h"
#include "ui/NumberField.h"

#include "core/NotificationCenter.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/FormRows.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/ActionStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "PickerDesktop.h"
#include "support/X11InputWindow.h"

namespace zemblaro::testing {
namespace {

TEST(PointRowText, OnlyAFiniteNumberIsACoordinate)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };

    // Blanks around a number are dropped and exponents count, but the whole remaining text must be
    // the number, so "12px" fails although it starts with one. "inf" and "nan" are listed because
    // common floating-point parsers accept them.
    for (const Case& c : {Case{"12.5", 12.5},
                          Case{"  -3 ", -3},
                          Case{"1e2", 100},
                          Case{"0.25\t", 0.25},
                          Case{"", std::nullopt},
                          Case{"   ", std::nullopt},
                          Case{"abc", std::nullopt},
                          Case{"12px", std::nullopt},
                          Case{"1,5", std::nullopt},
                          Case{"inf", std::nullopt},
                          Case{"-inf", std::nullopt},
                          Case{"nan", std::nullopt}})
        EXPECT_EQ(coordinateFromText(c.text), c.value) << "'" << c.text << "'";
}

TEST(PointRowFields, TypedDecimalsAreStoredAsTypedAndLettersOrEmptyChangeNothing)
{
    // Qt needs the application object before the first widget is constructed.
    pickerApplication();
    // Declared before the form, so the form and the row in it are destroyed first and the bag they
    // were built with goes last.
    DisposeBag bag;
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "click");
    // The .7 tells truncation from rounding: x must show 300, where rounding would give 301.
    action->point.push({300.7, 200.2});
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(makePointRow(action, bag, nullptr));
    // A focus target outside the row, needed later to take the focus away from both coordinate
    // fields.
    auto* elsewhere = new QLineEdit;
    layout->addWidget(elsewhere);
    form.setGeometry(100, 700, 400, 90);
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.isVisible(); }));
    auto* x = form.findChild<QLineEdit*>("pointXField");
    auto* y = form.findChild<QLineEdit*>("pointYField");
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(pumpUntil([&] { return x->text() == "300" && y->text() == "200"; }));
    EXPECT_FALSE(form.findChild<QPushButton*>("pickPositionButton")->isEnabled()) << "no picker context";

    // Replaces a field's text the way a user would. Backspace on the selection empties the field
    // first, so an empty `text` is a case of its own, and the rest is typed key by key, so the row
    // sees each prefix as well. The condition at the end can't hold, which makes the call a plain
    // 30 ms of event handling.
    auto retype = [&](QLineEdit* field, const QString& text) {
        form.activateWindow();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
        pumpUntil([] { return false; }, std::chrono::milliseconds(30));
    };

    // The other field's text is read too: it shows the point truncated.
    retype(x, "12.5");
    EXPECT_EQ(action->currentPoint(), (Point{12.5, 200}));
    EXPECT_EQ(x->text(), "12.5") << "the typed text stays while it is edited";
    EXPECT_FALSE(showsUnreadableNumber(x));
    // No prefix of these texts is a number either, so nothing is stored on the way and x must
    // still be 12.5 after each round.
    for (const char* text : {"abc", "", "nan", "inf"}) {
        retype(x, text);
        EXPECT_EQ(action->currentPoint(), (Point{12.5, 200})) << "'" << text << "'";
        EXPECT_TRUE(showsUnreadableNumber(x)) << "'" << text << "'";
    }
    // A comma could be a decimal comma or an "x,y" pair: no coordinate either. Pasted, so that
    // no number typed on the way counts.
    for (const char* text : {"1,5", "30,40"}) {
        x->selectAll();
        x->insert(QString::fromUtf8(text));
        EXPECT_EQ(action->currentPoint(), (Point{12.5, 200})) << "'" << text << "'";
        EXPECT_TRUE(showsUnreadableNumber(x)) << "'" << text << "'";
    }
    // The x field was left holding "30,40", yet the point must keep its stored 12.5. The leading
    // blank checks that trimming applies to typed text too.
    retype(y, " 7.75");
    EXPECT_EQ(action->currentPoint(), (Point{12.5, 7.75}));
    EXPECT_TRUE(pumpUntil([&] { return x->text() == "12"; })) << "the field no longer edited shows the point";
    EXPECT_FALSE(showsUnreadableNumber(x)) << "and no mark";

    // Once nobody edits the fields, a point set elsewhere (a pick) shows truncated.
    elsewhere->setFocus();
    // A field being edited keeps its own text, as "12.5" did above, so the pushed point could not
    // show if either field still counted as edited.
    ASSERT_FALSE(isBeingEdited(x) || isBeingEdited(y));
    action->point.push({640.9, 360.4});
    EXPECT_TRUE(pumpUntil([&] { return x->text() == "640" && y->text() == "360"; }));
    // If filling the fields counted as typing, the shown 640 and 360 would be read back and the
    // fractions lost.
    EXPECT_EQ(action->currentPoint(), (Point{640.9, 360.4})) << "showing the point writes nothing";
}

// The click card of the real pane, in a window of its own away from a helper window of another
// client, with the Position row's button clicked by the user.
class PointRowPicking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(observer->valid());
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        // The lambdas read `window` when they are called, so the host follows the card through
        // show() and reset() without being installed again.
        PickerWindowHiding::installHost(PickerWindowHost{[this]() -> QWidget* { return window.get(); },
                                                         [this](QWidget* w) { return w == window.get(); },
                                                         {},
                                                         nullptr});
        ASSERT_TRUE(below.waitShown());
        actions.save(*action);
        show();
    }

    // The host's lambdas capture this fixture, so they must be gone before it is destroyed.
    void TearDown() override { PickerWindowHiding::installHost({}); }

    // Runs while `builder` is being initialized, so `actions`, `snapshots` and `pickers` have to
    // be declared above it.
    ActionDetailServices detailServices()
    {
        ActionDetailServices services{actions, NotificationCenter::defaultCenter()};
        services.pickers = &pickers;
        services.snapshots = &snapshots;
        return services;
    }

    // Builds the card afresh. The old window goes before its bag is replaced, so no widget
    // outlives the bag it was built with.
    void show()
    {
        window.reset();
        bag = std::make_unique<DisposeBag>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(builder.build(action, *bag, QApplication::palette()));
        // Starts at x 1180, clear of the helper window, which ends at x 900 (300 + 600).
        window->setGeometry(1180, 60, 720, 900);
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
        button = window->findChild<QPushButton*>("pickPositionButton");
        ASSERT_NE(button, nullptr);
        // A button can be visible to Qt and still be clipped away entirely; a real click needs
        // some of it on the screen.
        ASSERT_TRUE(pumpUntil([&] { return button->isVisible() && !button->visibleRegion().isEmpty(); }));
        pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    }

    // The user clicks the button on the screen.
    void clickButton()
    {
        // Qt's global position is handed to xdotool as root-window pixels, which is right only at
        // a device pixel ratio of 1.
        const QPoint at = button->mapToGlobal(button->rect().center());
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }

    bool logged(const std::string& text)
    {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Counts button presses only; other kinds of event the helper window received add 0.
    std::size_t pressesBelow()
    {
        std::size_t n = 0;
        for (const auto& r : below.received())
            n += r.kind == X11InputWindow::Received::Kind::buttonPress;
        return n;
    }

    // Members are constructed in this order, and it matters: the application comes before any
    // widget, and `pickers` takes the addresses of `capture`, `logger` and `snapshots`.
    QApplication& app = pickerApplication();
    TempDir dir;
    ActionStore actions{dir.path() / "actions.sqlite3"};
    AppLogger logger;
    std::vector<std::string> lines;
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    ScreenCapture capture{std::make_shared<X11ScreenSource>(pickerDisplay().c_str())};
    PickerContext pickers{PickerServices{observer, &capture, &logger, &snapshots}};
    ActionDetailBuilder builder{detailServices()};
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "click");
    X11InputWindow below{pickerDisplay(), 300, 200, 600, 400};
    // Above `window`, so that the widgets are destroyed before the bag at the end of a test, as in
    // show().
    std::unique_ptr<DisposeBag> bag;
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
};

TEST_F(PointRowPicking, TheRowsButtonPicksTheClickedPointAndTheFieldsShowIt)
{
    EXPECT_EQ(builder.lastPointPickButton.data(), button);
    auto* x = window->findChild<QLineEdit*>("pointXField");
    auto* y = window->findChild<QLineEdit*>("pointYField");
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->text(), "0");
    saveScreenshot("point-row-card");
    window->grab().save(
        QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "point-row-card-grab.png").string()));

    // Typed by the user first; the pick then replaces it.
    const QPoint field = x->mapToGlobal(x->rect().center());
    xdotool({"mousemove", std::to_string(field.x()), std::to_string(field.y()), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return x->hasFocus(); }));
    // Ctrl+A selects the "0", so the typed text replaces it instead of being added to it.
    xdotool({"key", "ctrl+a", "type", "12.5"});
    ASSERT_TRUE(pumpUntil([&] { return action->currentPoint() == Point{12.5, 0}; }));
    EXPECT_EQ(x->text(), "12.5");

    clickButton();
    // Both are needed before the pointer moves on: the pick has started and the card is out of its
    // way.
    ASSERT_TRUE(pumpUntil([&] { return isPickRunning(button) && !window->isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return pickers.scanPreviewPanel().isVisible(); }));
    // (517, 389) lies inside the helper window, which spans (300, 200) to (900, 600). A press let
    // through by the pick would therefore be counted by pressesBelow() further down.
    xdotool({"mousemove", "517", "389"});
    pumpUntil([] { return false; }, std::chrono::milliseconds(250));
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !isPickRunning(button); }));
    EXPECT_EQ(action->currentPoint(), (Point{517, 389}));
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible() && !pickers.scanPreviewPanel().isVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return x->text() == "517" && y->text() == "389"; }));
    // The picture may come after the pick has ended, so it is waited for separately, under the
    // action's identifier.
    EXPECT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    EXPECT_TRUE(lines.empty()) << "a pick that stores its point logs nothing";
    EXPECT_EQ(pressesBelow(), 0u) << "the press that ends the pick reaches no other window";
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    window->grab().save(QString::fromStdString(
        (std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "point-row-card-picked.png").string()));

    // The pane rebuilt during a pick (its button gone) cancels the pick, and the clicks are the
    // user's again.
    clickButton();
    ASSERT_TRUE(pumpUntil([&] { return isPickRunning(button) && !window->isVisible(); }));
    // Destroys the button while its pick is still running; nothing else tells the pick to stop.
    window.reset();
    bag.reset();
    EXPECT_TRUE(pumpUntil([&] { return logged("⎋ Coordinate pick cancelled"); }));
    EXPECT_FALSE(pickers.activePick().isActive());
    // This point is inside the helper window too. The count goes from 0 to exactly 1, so the press
    // is no longer swallowed, and the action's point stays at the earlier pick.
    xdotool({"mousemove", "420", "300", "click", "1"});
    EXPECT_TRUE(below.waitFor([&](const auto&) { return pressesBelow() == 1; }));
    EXPECT_EQ(action->currentPoint(), (Point{517, 389}));
    EXPECT_TRUE(below.nothingHeld());
}

}  // namespace
}  // namespace zemblaro::testing

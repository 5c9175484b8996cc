/*
 * Checks the detail forms of browser and script actions, first through the frame arithmetic alone,
 * then through real widgets driven by key and mouse events. The fixture builds the form of one
 * action into a window, and the tests read the outcome back from the action's current text or
 * count, from the widgets and from the logged lines. The location pick runs once against a fake
 * picker whose callbacks the test calls by hand, and once against a real X11 observer, screen
 * capture and pointer. Showing an action again destroys the previous window, so widgets have to be
 * looked up afresh after it.
 */
#include "detail/BrowserAndScriptForms.h"

#include "pickers/PickerContext.h"
#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"

#include "core/BrowserChoice.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/PickerFormServices.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11ScreenSource.h"
#include "vision/ScreenCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11InputWindow.h"

#include <cstdlib>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

TEST(BrowserFrames, AreReadAndWrittenWithinBounds)
{
    struct Side
    {
        double side;
        bool width;
        std::int64_t shown;
    };

    // Zero means no size and gives the default, 1024 wide or 768 high, while a negative side is a
    // size like any other and is raised to 200. Fractions are cut off, not rounded: 800.9 shows as
    // 800. The huge values check that the range is applied before the conversion to an integer.
    for (const Side& c : {Side{150, true, 200},
                          Side{3500, true, 3000},
                          Side{0, true, 1024},
                          Side{0, false, 768},
                          Side{800.9, true, 800},
                          Side{1e300, true, 3000},
                          Side{-1e300, false, 200}}) {
        EXPECT_EQ(shownBrowserSide(c.side, c.width), c.shown) << c.side;
    }
    EXPECT_EQ(readableFrame("10,20,800,600"), (Rect{10, 20, 800, 600}));
    // A frame reads as a whole or not at all: three numbers give the empty Rect, not a partly
    // filled one.
    EXPECT_EQ(readableFrame("1,2,3"), Rect{});
    EXPECT_EQ(readableFrame("1e999,2,3,4"), Rect{}) << "not a finite number";
    // Unlike 1e999, which overflows a double, 1e300 is finite, so it is held to 100000 and the
    // rest of the frame is kept.
    EXPECT_EQ(readableFrame("1e300,2,3,4"), (Rect{100000, 2, 3, 4}));
    // The point becomes the centre: 1000 - 800 / 2 = 600 and 500 - 600 / 2 = 200.
    EXPECT_EQ(frameCenteredAt({1000, 500}, 800, 600), "600,200,800,600");
    // The width is capped at 100000 and the point is held to 100000 before half the width comes
    // off, which gives x = 50000. For y, -100000 - 25 would leave the range, so the result is held
    // at -100000 again.
    EXPECT_EQ(frameCenteredAt({1e308, -1e308}, 1e308, 50), "50000,-100000,100000,50");
}

// Fakes the location pick: it keeps the callbacks the form hands over, so a test decides when the
// pick succeeds or is cancelled and can look at the form in between.
struct LocationPicker
{
    std::function<void(Point, QImage)> onPicked;
    std::function<void()> onCancel;
    QSize size;
    // Hide calls minus show calls. It must be back at 0 after a pick, whether picked or cancelled.
    int hidden = 0;
    std::vector<std::string> snapshots;

    void install(DetailPicks& picks)
    {
        // The lambdas hold this, so the picker must stay where it is for as long as a form can
        // call them. The session returned is not null, which tells the form that the pick has
        // started.
        picks.pickLocation = [this](QSize s, std::function<void(Point, QImage)> picked, std::function<void()> cancel) {
            size = s;
            onPicked = std::move(picked);
            onCancel = std::move(cancel);
            return std::make_unique<PickSession>();
        };
        picks.setPickerWindowsHidden = [this](bool h, QWidget*) {
            hidden += h ? 1 : -1;
        };
        picks.saveSnapshot = [this](const std::string& id, const QImage&) {
            snapshots.push_back(id);
        };
    }
};

struct BrowserFormFixture : ::testing::Test, DesktopFixture
{
    std::vector<std::string> logged;
    std::unique_ptr<ActionDetailBuilder> builder = std::make_unique<ActionDetailBuilder>(detailServices());
    // The picks of a desktop test outlive its forms.
    std::unique_ptr<ScreenCapture> screen;
    // Holds a plain pointer to the capture in screen, so it is declared after it and destroyed
    // before it.
    std::unique_ptr<PickerContext> pickers;
    std::unique_ptr<QWidget> window;
    // Handed to the builder by reference, so it must live as long as the form uses it. At teardown
    // it goes before the window, as members are destroyed in reverse order.
    std::unique_ptr<DisposeBag> bag;

    ActionDetailServices detailServices(const std::function<void(ActionDetailServices&)>& change = {})
    {
        // The action list comes from the desktop fixture, and the log lines land in logged, which
        // is declared before the builder and so outlives it.
        ActionDetailServices services{actions, NotificationCenter::defaultCenter()};
        services.log = [this](const std::string& line) {
            logged.push_back(line);
        };
        // Runs last, so a test can replace anything set above. The default is an empty function,
        // and calling that would throw.
        if (change)
            change(services);
        return services;
    }

    // A builder given these picks as well, for the forms shown from now on.
    void usePicks(const std::function<void(ActionDetailServices&)>& change)
    {
        builder = std::make_unique<ActionDetailBuilder>(detailServices(change));
    }

    void show(const AutoActionPtr& a)
    {
        // The old form goes before its bag is replaced. Every pointer that find returned for it
        // dangles from here on.
        window.reset();
        bag = std::make_unique<DisposeBag>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(builder->build(a, *bag, QApplication::palette()));
        window->resize(760, 900);
        window->show();
        pumpEvents();
    }

    // Searches the whole window, nested widgets included, and gives null when no child has both
    // this name and this type.
    template <typename T = QWidget> T* find(const char* name) const { return window->findChild<T*>(name); }

    std::vector<std::string> ownRowLabels() const
    {
        std::vector<std::string> labels;
        // The second card holds the rows that belong to the action's own kind; the labels of the
        // other cards are left out.
        for (auto* l : window->findChildren<CardView*>("cardView").at(1)->findChildren<QLabel*>("rowLabel"))
            labels.push_back(l->text().toStdString());
        return labels;
    }

    void retype(QLineEdit* field, const QString& text)
    {
        // Goes through real key events so that the field's own editing signals fire, which setText
        // would not do in full. An empty text leaves the field cleared. Return is not pressed
        // here; a caller that needs it sends it.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
        pumpEvents();
    }
};

TEST_F(BrowserFormFixture, BrowserCardNormalisesTheTextAndKeepsSizesInSteps)
{
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::openBrowser), "B");
    a->text.push("https://a.example");
    show(a);
    // Building the form has already written to the action: a bare URL gains the default frame,
    // whose centre is 1024 / 2 = 512 and 768 / 2 = 384.
    EXPECT_EQ(a->currentText(), "https://a.example|0,0,1024,768");
    EXPECT_EQ(ownRowLabels(), (std::vector<std::string>{"Browser", "URL", "Width", "Height", "Location", "Preview"}));
    EXPECT_EQ(find<QLabel>("browserLocationSummary")->text(), "  Center (512, 384)");
    saveScreenshot(*window, "form-browser");

    // A URL kept in the kind from older scenarios moves into the text.
    auto older = AutoAction::create(ActionType::openBrowser("https://old.example"), "O");
    show(older);
    EXPECT_EQ(older->currentText(), "https://old.example|0,0,1024,768");
    EXPECT_EQ(find<QLineEdit>("browserURLField")->text(), "https://old.example");

    a->text.push("u|10,20,800,600|chrome");
    show(a);
    EXPECT_EQ(a->currentText(), "u|10,20,800,600|chrome") << "nothing to write";
    // The centre counts from the frame's origin: 10 + 800 / 2 = 410 and 20 + 600 / 2 = 320.
    EXPECT_EQ(find<QLabel>("browserLocationSummary")->text(), "  Center (410, 320)");
    EXPECT_EQ(find<QLineEdit>("browserWidthField")->text(), "800");
    EXPECT_EQ(find<QLineEdit>("browserHeightField")->text(), "600");
    EXPECT_EQ(find<QComboBox>("browserChoicePopup")->currentText(), "Google Chrome");

    struct Case
    {
        const char* field;
        const char* text;
        const char* shown;
        const char* frame;
    };

    // The cases build on each other, each changing one side of the frame the last one left, while
    // the origin stays at 10,20. 1234 goes to 1250, the nearest multiple of 50, and 5000 is cut to
    // 3000. Text that is no number gives 1000, not the 1024 or 768 used when the action has no
    // frame.
    for (const Case& c : {Case{"browserWidthField", "1234", "1250", "10,20,1250,600"},
                          Case{"browserWidthField", "abc", "1000", "10,20,1000,600"},
                          Case{"browserHeightField", "", "1000", "10,20,1000,1000"},
                          Case{"browserHeightField", "5000", "3000", "10,20,1000,3000"}}) {
        retype(find<QLineEdit>(c.field), QString::fromUtf8(c.text));
        QTest::keyClick(find<QLineEdit>(c.field), Qt::Key_Return);
        EXPECT_EQ(find<QLineEdit>(c.field)->text(), c.shown) << c.text;
        EXPECT_EQ(decodeOpenBrowserText(a->currentText()).frame, c.frame) << c.text;
    }
    // The slider follows what was typed in the field.
    EXPECT_EQ(find<QSlider>("browserHeightSlider")->value(), 3000);

    // The bar separates the parts of the stored text, so one inside the URL is stored as %7C;
    // otherwise the rest of the URL would be read as the frame.
    retype(find<QLineEdit>("browserURLField"), "https://b.example/?q=x|y");
    EXPECT_EQ(a->currentText(), "https://b.example/?q=x%7Cy|10,20,1000,3000|chrome");
    auto* popup = find<QComboBox>("browserChoicePopup");
    popup->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it itself.
    emit popup->activated(2);
    EXPECT_EQ(decodeOpenBrowserText(a->currentText()).browser, BrowserChoice::safari);
    // A frame that does not read counts as none.
    a->text.push("u|garbage");
    show(a);
    EXPECT_EQ(find<QLabel>("browserLocationSummary")->text(), "  (Not set)");
    EXPECT_EQ(find<QLineEdit>("browserWidthField")->text(), "1024");
}

TEST_F(BrowserFormFixture, LocationPickCentresTheWindowOnTheClick)
{
    LocationPicker picker;
    usePicks([&](ActionDetailServices& services) { picker.install(services.picks); });
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::openBrowser), "B");
    a->text.push("https://a.example|0,0,800,600");
    show(a);
    auto* pick = find<QAbstractButton>("pickLocationButton");
    QTest::mouseClick(pick, Qt::LeftButton);
    // The pick is asked for with the size of the stored frame, and the form hides the windows and
    // marks the button in red until the pick ends.
    EXPECT_EQ(picker.size, QSize(800, 600));
    EXPECT_EQ(picker.hidden, 1);
    EXPECT_TRUE(pick->styleSheet().contains("255,59,48"));
    QImage capture(800, 600, QImage::Format_RGB32);
    picker.onPicked({1000, 500}, capture);
    EXPECT_EQ(a->currentText(), "https://a.example|600,200,800,600");
    EXPECT_EQ(logged.back(), "🪟 Location picked: 600,200,800,600");
    // The capture is stored under the action's id.
    EXPECT_EQ(picker.snapshots, std::vector<std::string>{a->id()});
    EXPECT_EQ(picker.hidden, 0);
    EXPECT_TRUE(pick->styleSheet().isEmpty());
    // The label is looked up on each try, because the summary may change only after events have
    // run.
    EXPECT_TRUE(pumpUntil([&] { return find<QLabel>("browserLocationSummary")->text() == "  Center (1000, 500)"; }));

    // A small frame picks with at least 50 by 50; Escape writes nothing.
    a->text.push("u|0,0,30,20");
    show(a);
    QTest::mouseClick(find<QAbstractButton>("pickLocationButton"), Qt::LeftButton);
    EXPECT_EQ(picker.size, QSize(50, 50));
    picker.onCancel();
    EXPECT_EQ(a->currentText(), "u|0,0,30,20");
    EXPECT_EQ(logged.back(), "⎋ Location pick cancelled");
    EXPECT_EQ(picker.hidden, 0);
    QTest::mouseClick(find<QAbstractButton>("pickLocationButton"), Qt::LeftButton);
    // The frame takes the raised size, not the stored 30 by 20: 100 - 50 / 2 = 75 on both axes.
    // The image is null here.
    picker.onPicked({100, 100}, {});
    EXPECT_EQ(a->currentText(), "u|75,75,50,50");
    EXPECT_EQ(picker.snapshots.size(), 1u) << "no capture, no snapshot";
}

// The pick as the program makes it: the picks' real observer and capture, the user's press made
// by another client.
TEST_F(BrowserFormFixture, LocationPickOnTheDesktopSwallowsTheClickAndKeepsTheCapture)
{
    const std::string display = std::getenv("DISPLAY");
    auto observer = std::make_shared<X11InputObserver>(display);
    ASSERT_TRUE(observer->valid());
    screen = std::make_unique<ScreenCapture>(std::make_shared<X11ScreenSource>(display.c_str()));
    pickers = std::make_unique<PickerContext>(PickerServices{observer, screen.get(), &AppLogger::shared(), &snapshots});
    usePicks([&](ActionDetailServices& services) {
        usePickers(services.picks, *pickers);
        // The form reads from the same store the pickers write to, which is how a capture reaches
        // the preview.
        services.snapshots = &snapshots;
    });
    auto xdotool = [](const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = runProcess(argv, {}, "", std::chrono::seconds(10));
        // A failed assertion leaves only this lambda, not the test, so the checks after each call
        // still run.
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    };
    // What lies under the click: another client's window, which must not get the press.
    X11InputWindow below(display, 850, 400, 300, 200);
    ASSERT_TRUE(below.waitShown());
    auto presses = [&] {
        std::size_t n = 0;
        for (const auto& r : below.received())
            n += r.kind == X11InputWindow::Received::Kind::buttonPress;
        return n;
    };

    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::openBrowser), "B");
    a->text.push("https://a.example|0,0,800,600");
    show(a);
    // The form is 760 wide, so at the left edge of the screen it leaves the click point free.
    window->move(0, 0);
    pumpEvents();
    // Moved before the pick starts, so that the panel comes up around this point. The QTest click
    // below is sent straight to the button and leaves the real pointer where it is.
    xdotool({"mousemove", "1000", "500"});
    auto* pick = find<QAbstractButton>("pickLocationButton");
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible() && pickers->scanPreviewPanel().isVisible(); }));
    // QRect counts its right and bottom edges inside the rectangle: 600 to 1399 has its centre at
    // 999 in whole numbers, one less than the pointer. The same holds for 200 to 799 and 499.
    EXPECT_EQ(pickers->scanPreviewPanel().geometry().center(), QPoint(1000, 500) - QPoint(1, 1));
    EXPECT_EQ(pickers->scanPreviewPanel().geometry().size(), QSize(800, 600));
    // The condition never holds, so this is a plain wait of 300 ms that keeps events running, to
    // let the panel be drawn before the picture is taken.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    // The result is not checked; the picture is no part of what the test asserts.
    runProcess({"import", "-window", "root", std::string(ZEMBLARO_SCREENSHOT_DIR) + "/browser-location-pick.png"},
               {},
               "",
               std::chrono::seconds(10));
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !logged.empty() && logged.back().starts_with("🪟"); }));
    EXPECT_EQ(logged.back(), "🪟 Location picked: 600,200,800,600");
    EXPECT_EQ(a->currentText(), "https://a.example|600,200,800,600");
    auto image = snapshots.image(a->id());
    ASSERT_TRUE(image.has_value()) << "the capture around the pointer is the preview";
    // The capture has the size of the frame, in pixels.
    EXPECT_EQ(image->cols, 800);
    EXPECT_EQ(image->rows, 600);
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible() && !pickers->scanPreviewPanel().isVisible(); }));
    EXPECT_TRUE(pick->styleSheet().isEmpty());
    EXPECT_FALSE(pickers->activePick().isActive());
    EXPECT_TRUE(pumpUntil([&] { return find<QLabel>("browserLocationSummary")->text() == "  Center (1000, 500)"; }));
    EXPECT_TRUE(pumpUntil([&] { return !find<QLabel>("snapshotPlaceholder")->isVisible(); }))
        << "the preview shows the new capture";
    pumpEvents();
    saveScreenshot(*window, "form-browser-picked");
    // The pick took the press; the next one reaches the window below again.
    xdotool({"click", "1"});
    // The window keeps its events for the whole test, so the counts are running totals: 1 here, 2
    // after the last click further down.
    EXPECT_TRUE(below.waitFor([&](const auto&) { return presses() == 1; }));

    // Escape writes nothing and keeps the snapshot.
    QTest::mouseClick(find<QAbstractButton>("pickLocationButton"), Qt::LeftButton);
    // The Escape of a hand comes after the focus has left the hidden window.
    ASSERT_TRUE(pumpUntil([&] { return pickers->activePick().isActive() && !QGuiApplication::focusWindow(); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return logged.back() == "⎋ Location pick cancelled"; })) << logged.back();
    EXPECT_EQ(a->currentText(), "https://a.example|600,200,800,600");
    EXPECT_TRUE(snapshots.image(a->id()).has_value());
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible() && !pickers->scanPreviewPanel().isVisible(); }));

    // A form rebuilt during the pick ends it: the press after that reaches the window below.
    QTest::mouseClick(find<QAbstractButton>("pickLocationButton"), Qt::LeftButton);
    // Waits for the pick to be active first; without this the check after the rebuild could hold
    // before the pick had even begun.
    ASSERT_TRUE(pumpUntil([&] { return pickers->activePick().isActive(); }));
    show(a);
    ASSERT_TRUE(pumpUntil([&] { return !pickers->activePick().isActive(); }));
    xdotool({"click", "1"});
    EXPECT_TRUE(below.waitFor([&](const auto&) { return presses() == 2; }));
    EXPECT_EQ(a->currentText(), "https://a.example|600,200,800,600");

    // Where no click can be seen, the pick does not start.
    PickerContext blind{PickerServices{std::make_shared<X11InputObserver>(":no-such-display")}};
    DetailPicks none;
    usePickers(none, blind);
    // The false result is how a caller learns that no pick began; neither callback is then needed.
    EXPECT_FALSE(none.pickLocation(
        QSize(100, 100), [](Point, QImage) {}, [] {}));
    EXPECT_FALSE(blind.activePick().isActive());
}

TEST_F(BrowserFormFixture, ScriptCardStoresTheTriggerFlagAndTheSourceAsTyped)
{
    auto a = AutoAction::create(ActionType::plain(ActionType::Kind::script), "S");
    a->count.push(5);
    show(a);
    EXPECT_EQ(ownRowLabels(), (std::vector<std::string>{"External Trigger", "Imports", "JavaScript", "Functions"}));
    auto* allow = find<QCheckBox>("scriptAllowTriggersCheckbox");
    // A count of 2 means on and 1 means off. Any other value, such as 5, shows as off and stays as
    // it is until the user clicks.
    EXPECT_FALSE(allow->isChecked()) << "count 5 is off";
    EXPECT_EQ(a->currentCount(), 5);
    // Aims at the box near the left edge, because the middle of a stretched check box can lie
    // beyond both box and label, where a click does nothing.
    QTest::mouseClick(allow, Qt::LeftButton, {}, QPoint(6, allow->height() / 2));
    EXPECT_EQ(a->currentCount(), 2);
    QTest::mouseClick(allow, Qt::LeftButton, {}, QPoint(6, allow->height() / 2));
    EXPECT_EQ(a->currentCount(), 1);

    auto* editor = find<QPlainTextEdit>("scriptEditor");
    EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    auto* hint = editor->findChild<QLabel*>("placeholderLabel");
    EXPECT_EQ(hint->text(), "click(x, y); ocr({x,y,w,h}); setVariable(\"k\", v) …");
    EXPECT_TRUE(hint->isVisible());
    editor->setFocus();
    QTest::keyClicks(editor, "  let x = 1;");
    // The leading spaces are kept: the source is not trimmed.
    EXPECT_EQ(a->currentText(), "  let x = 1;");
    EXPECT_FALSE(hint->isVisible());
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(a->currentText(), "");
    EXPECT_TRUE(hint->isVisible());
    QTest::keyClicks(editor, QStringLiteral("log(\"%1\");").arg(QString(200, 'x')));
    pumpEvents();
    // The typed call is 208 characters long and would take several lines if the editor wrapped.
    EXPECT_EQ(editor->document()->lineCount(), 1);
    saveScreenshot(*window, "form-script");
    // Tall rows put the label at the top, beside the top of the editor.
    QLabel* label = nullptr;
    for (auto* l : window->findChildren<QLabel*>("rowLabel"))
        if (l->text() == "JavaScript")
            label = l;
    ASSERT_TRUE(label);
    // Compares the tops in screen coordinates, as the two widgets have different parents, and
    // allows 4 pixels for margins.
    EXPECT_LE(std::abs(label->mapToGlobal(QPoint()).y() - editor->mapToGlobal(QPoint()).y()), 4);
}

}  // namespace

/*
 * Tests the detail cards for image, text recognition, AI, save-screen and puzzle actions on real
 * stores and a real X display. The fixture builds an action's form in a window; a test then types,
 * clicks or drags, and decodes the action's text to see what was stored. Screen picks are replaced
 * by one that returns a preset area, while the capture itself reads the X server and notes whether
 * the windows were hidden. Many updates arrive through the event loop, so tests wait for them with
 * pumpUntil. Building another form destroys the last window and the widget pointers taken from it.
 */
#include "shell/DesktopFixture.h"
#include "ui/NumberField.h"

#include "core/AIPayload.h"
#include "core/Identifier.h"
#include "core/ImageMatchPayload.h"
#include "core/ImageScrollSettings.h"
#include "core/ImageSwitchPayload.h"
#include "core/OCRClickPayload.h"
#include "core/OCRSavePayload.h"
#include "core/OCRScriptPayload.h"
#include "core/OCRScrollPayload.h"
#include "core/OCRSwitchPayload.h"
#include "core/PuzzleSettings.h"
#include "core/SaveScreenSettings.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/ColorPick.h"
#include "detail/DetailCardHelpers.h"
#include "detail/FilterCard.h"
#include "detail/ImageForms.h"
#include "detail/ImagePicks.h"
#include "detail/OCRFilterAccess.h"
#include "detail/SnapshotOverlayView.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/ImageMatchModes.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

TEST(SnapshotOverlayView, FitsThePictureAndRoundsHalvesAwayFromZero)
{
    // A widget cannot be created before the application object exists, and this plain test has no
    // fixture to provide it.
    desktopApplication();
    double scale = 0;
    // The scale is the smaller of 300/600 and 200/200, so 0.5. The picture becomes 300 by 100, and
    // the 100 points left over in height are split into 50 above and 50 below.
    QRectF r = SnapshotOverlayView::fittedRect(QSizeF(600, 200), QSizeF(300, 200), &scale);
    EXPECT_EQ(r, QRectF(0, 50, 300, 100));
    EXPECT_EQ(scale, 0.5);
    for (auto [value, rounded] : {std::pair{2.5, 3}, {-2.5, -3}, {2.4, 2}, {-0.5, -1}, {0.49, 0}})
        EXPECT_EQ(SnapshotOverlayView::roundAway(value), rounded) << value;

    SnapshotOverlayView view;
    // The same sizes as above: the centre is at (150, 100) and one point of the view covers two
    // pixels of the picture.
    view.resize(300, 200);
    QImage picture(600, 200, QImage::Format_ARGB32);
    picture.fill(Qt::gray);
    view.setImage(picture);
    view.setShowOffsetGuide(true);
    EXPECT_EQ(view.lastDrawRect(), QRectF(0, 50, 300, 100));
    std::vector<std::array<std::int64_t, 4>> reports;
    // The four numbers are the start and the end as offsets from the picture's centre, in picture
    // pixels and not in view points.
    view.onHandleDrag = [&](std::int64_t sx, std::int64_t sy, std::int64_t ex, std::int64_t ey) {
        reports.push_back({sx, sy, ex, ey});
    };
    // With no offset, a press on the start grabs the end: the tie goes to the end marker.
    view.pressAt(QPointF(150, 100));
    ASSERT_EQ(view.activeDrag(), SnapshotOverlayView::DragTarget::end);
    view.dragTo(QPointF(200, 100), false);
    // 50 view points to the right of the centre, divided by the scale of 0.5, give 100 picture
    // pixels.
    EXPECT_EQ(reports.back(), (std::array<std::int64_t, 4>{0, 0, 100, 0}));
    // Beyond the picture's edge the drag stops at the edge.
    view.dragTo(QPointF(400, 300), false);
    // The target (400, 300) is held to the picture's corner at (300, 150), which is 150 and 50
    // view points from the centre, so 300 and 100 pixels.
    EXPECT_EQ(reports.back(), (std::array<std::int64_t, 4>{0, 0, 300, 100}));
    view.release();
    EXPECT_FALSE(view.activeDrag());

    // Shift holds the end on the start's horizontal or vertical line; equal distances go horizontal.
    struct Case
    {
        QPointF to;
        std::int64_t ex, ey;
    };

    for (const Case& c : {Case{{150 + 15, 100 + 5}, 30, 0},
                          Case{{150 + 15, 100 - 5}, 30, 0},
                          Case{{150 + 5, 100 + 15}, 0, 30},
                          Case{{150 + 10, 100 + 10}, 20, 0}}) {
        // An offset of 1 pixel puts the end marker half a view point right of the start. The press
        // at 150.5 is therefore on the end, and each pass begins from the same place.
        view.setOffsetX(1);
        view.setOffsetY(0);
        view.pressAt(QPointF(150.5, 100));
        ASSERT_EQ(view.activeDrag(), SnapshotOverlayView::DragTarget::end);
        view.dragTo(c.to, true);
        view.release();
        // The move (15, 5) is wider than high, so the end keeps x, 15 / 0.5 = 30, and y becomes 0.
        // The move (5, 15) gives (0, 30), and the tie (10, 10) gives (20, 0).
        EXPECT_EQ(reports.back()[2], c.ex) << c.to.x() << "," << c.to.y();
        EXPECT_EQ(reports.back()[3], c.ey) << c.to.x() << "," << c.to.y();
    }

    // Dragging the start moves the whole arrow.
    view.setOffsetX(40);
    view.setOffsetY(0);
    view.pressAt(QPointF(150, 100));
    ASSERT_EQ(view.activeDrag(), SnapshotOverlayView::DragTarget::start);
    view.dragTo(QPointF(160, 110), false);
    // The start moves by 10 view points each way, which is (20, 20) in pixels, and the end goes
    // along from (40, 0) to (60, 20).
    EXPECT_EQ(reports.back(), (std::array<std::int64_t, 4>{20, 20, 60, 20}));
    view.release();

    // Far from both markers nothing is grabbed; without the guide nothing either.
    const auto before = reports.size();
    view.pressAt(QPointF(10, 60));
    EXPECT_FALSE(view.activeDrag());
    view.dragTo(QPointF(20, 60), false);
    view.setShowOffsetGuide(false);
    // This is the point the start was dragged to, so a press here would find a marker if the guide
    // were still on.
    view.pressAt(QPointF(160, 110));
    EXPECT_FALSE(view.activeDrag());
    EXPECT_EQ(reports.size(), before);
}

TEST(OCRFilterAccess, WritesThePayloadOfEachKindAndMode)
{
    using K = ActionType::Kind;

    struct Case
    {
        ActionType type;
        // Decodes an action's text with the payload type that its kind and mode are stored in,
        // independently of the access object under test.
        std::function<OCRFilterSettings(const std::string&)> read;
    };

    // Image matching stores its filters in two formats: click and script share one, scenario move
    // uses the switch format. The plain click kind is read with the text recognition click format.
    const std::vector<Case> cases{
        {ActionType::ocr(OCRMode::click),
         [](auto& t) {
             return OCRClickPayload::decode(t).filters;
         }},
        {ActionType::ocr(OCRMode::scenarioMove),
         [](auto& t) {
             return OCRSwitchPayload::decode(t).filters;
         }},
        {ActionType::ocr(OCRMode::saveVariable),
         [](auto& t) {
             return OCRSavePayload::decode(t).filters;
         }},
        {ActionType::ocr(OCRMode::script),
         [](auto& t) {
             return OCRScriptPayload::decode(t).filters;
         }},
        {ActionType::plain(K::ocrScroll),
         [](auto& t) {
             return OCRScrollPayload::decode(t).filters;
         }},
        {ActionType::imageMatch(ImageMatchMode::click),
         [](auto& t) {
             return ImageMatchPayload::decode(t).filters;
         }},
        {ActionType::imageMatch(ImageMatchMode::script),
         [](auto& t) {
             return ImageMatchPayload::decode(t).filters;
         }},
        {ActionType::imageMatch(ImageMatchMode::scenarioMove),
         [](auto& t) {
             return ImageSwitchPayload::decode(t).filters;
         }},
        {ActionType::plain(K::click),
         [](auto& t) {
             return OCRClickPayload::decode(t).filters;
         }},
    };
    for (const Case& c : cases) {
        auto action = AutoAction::create(c.type, "a");
        const OCRFilterAccess access = OCRFilterAccess::forAction(action);
        access.setSelected(OCRFilterKind::colorPickHSV);
        // Contrast is kept per filter kind, so the kind is named here and again when the value is
        // read back.
        access.setContrast(OCRFilterKind::colorPickHSV, 35);
        access.setColor(OCRColor{255, 128, 0});
        access.setShape(true);
        access.setAlsoOriginal(true);
        // Read from the stored text and not through the access object. A write and a read that
        // both used the wrong format would agree with each other and hide the mistake.
        const OCRFilterSettings stored = c.read(action->currentText());
        const std::string kind(kindWord(c.type.kind));
        EXPECT_EQ(stored.selected, OCRFilterKind::colorPickHSV) << kind;
        EXPECT_EQ(stored.contrastOf(OCRFilterKind::colorPickHSV), 35) << kind;
        EXPECT_EQ(stored.pickedColor, (OCRColor{255, 128, 0})) << kind;
        EXPECT_TRUE(stored.shapeFilter && stored.alsoOriginal) << kind;
        EXPECT_EQ(access.get(), stored) << kind;
        access.setSelected(std::nullopt);
        EXPECT_FALSE(access.get().selected) << kind;

        // Once the action is gone, reads give no filter and writes go nowhere.
        action.reset();
        // The access object must not keep the action alive: it outlives the action here and has to
        // answer with the defaults.
        EXPECT_EQ(access.get(), OCRFilterSettings::defaults()) << kind;
        access.setSelected(OCRFilterKind::binary);
    }
}

TEST(AIHours, AcceptFiniteNumbersOnly)
{
    // Blanks around the number are dropped and a single comma counts as the decimal point, but a
    // point and a comma together are refused. A negative number becomes 0, and so does empty text.
    // 1e400 is too large for a double and is refused like infinity.
    for (auto [text, hours] : {std::pair<const char*, std::optional<double>>{"1.5", 1.5},
                               {" 2\t", 2.0},
                               {"2,5", 2.5},
                               {"1.000,5", std::nullopt},
                               {"abc", std::nullopt},
                               {"-3", 0.0},
                               {"inf", std::nullopt},
                               {"1e400", std::nullopt},
                               {"nan", std::nullopt},
                               {"", 0.0}}) {
        EXPECT_EQ(aiHoursFromText(text), hours) << text;
    }
    // Whole hours are written without a decimal point, and fractions without padding zeros.
    EXPECT_EQ(formatAIHours(24), "24");
    EXPECT_EQ(formatAIHours(1.5), "1.5");
    EXPECT_EQ(formatAIHours(0.1), "0.1");
    EXPECT_EQ(templatePickSetLine(kTargetImageSetPrefix, 240, 96, 2), "🎯 Target image set: 240×96px @2×");
}

// The cards on real stores, shown in a window of their own.
struct ImageCardsFixture : ::testing::Test, DesktopFixture
{
    // Declared before the variable store, which takes it in its constructor.
    VariableImageStore variableImages{dir.path() / "variable-images"};
    VariableStore variables{dir.path() / "variables", variableImages};
    TableCaptureStore captures{dir.path() / "captures"};
    // Takes pointers to the capture store above and to three stores of the base fixture, so it has
    // to come after the captures.
    TableStore tables{dir.path() / "tables", TableStoreLinks{&captures, &snapshots, &templates, &actions}};
    std::vector<std::string> logLines;
    // The area the next pick will return; empty stands for a cancelled selection. Set it before
    // the click that starts the pick.
    std::optional<Rect> nextArea;
    int typeChanges = 0;
    // One entry for each time the pick hides (true) or shows (false) the windows, in order.
    std::vector<bool> hiding;

    // A selection that finishes with `nextArea` as soon as it starts.
    struct FixedAreaPick final : AreaPick
    {
        std::optional<Rect> area;

        void start(std::function<void(std::optional<Rect>)> onFinish) override
        {
            auto a = area;
            // The answer comes from the event loop after start() has returned, as with a selection
            // made by hand. The callback and the area are captured by value, so the timer does not
            // need the pick object to be alive still.
            QTimer::singleShot(0, [onFinish, a] { onFinish(a); });
        }

        void cancel() override {}
    };

    // The X server's pictures, noting whether the windows were hidden when each was taken.
    struct NotingSource final : ScreenSource
    {
        // The display comes from the environment, so these tests need a running X server named in
        // DISPLAY.
        X11ScreenSource real{std::getenv("DISPLAY")};
        std::vector<bool>* hiding = nullptr;
        std::vector<bool> hiddenAtCapture;

        bool available() const override { return real.available(); }

        std::vector<Monitor> monitors() override { return real.monitors(); }

        std::pair<int, int> rootSize() override { return real.rootSize(); }

        SourceCapture capture(const PixelRect& rect, bool showsCursor) override
        {
            // The last entry tells the state at this moment. With no entry yet, the windows count
            // as visible.
            hiddenAtCapture.push_back(!hiding->empty() && hiding->back());
            return real.capture(rect, showsCursor);
        }
    };

    // The initialisers from here to the builder depend on each other in this order: the source
    // points at the hiding list above, the capture takes the source, and detailServices() reads
    // the capture's pointer for the builder. Moving the builder up would hand it a pointer that is
    // not set yet.
    std::shared_ptr<NotingSource> noting = notingSource();
    std::shared_ptr<ScreenSource> source = noting;
    std::unique_ptr<ScreenCapture> capture = std::make_unique<ScreenCapture>(source);
    ActionDetailBuilder builder{detailServices()};
    std::unique_ptr<DisposeBag> bag;
    std::unique_ptr<QWidget> window;

    std::shared_ptr<NotingSource> notingSource()
    {
        auto made = std::make_shared<NotingSource>();
        made->hiding = &hiding;
        return made;
    }

    ActionDetailServices detailServices()
    {
        // The base method has the same name and is hidden by this one, so the call must be
        // qualified; without that it would call itself endlessly.
        ActionDetailServices s = DesktopFixture::detailServices();
        s.templates = &templates;
        s.snapshots = &snapshots;
        s.variables = &variables;
        s.tables = &tables;
        s.capture = capture.get();
        s.log = [this](const std::string& line) {
            logLines.push_back(line);
        };
        // Called when a pick begins, so it takes nextArea as it is at that time and not as it was
        // when the services were built.
        s.imagePicks.makeAreaPick = [this] {
            auto pick = std::make_unique<FixedAreaPick>();
            pick->area = nextArea;
            return pick;
        };
        s.imagePicks.setPickerWindowsHidden = [this](bool hidden) {
            hiding.push_back(hidden);
        };
        s.onActionTypeChanged = [this] {
            ++typeChanges;
        };
        return s;
    }

    // Shows the form of `action` (basic card and the kind's cards) in a scrolling window.
    QWidget& show(const AutoActionPtr& action, int height = 900, int width = 640)
    {
        // The old widgets go first and their bag after them, before the new form is built with a
        // fresh bag.
        window.reset();
        bag = std::make_unique<DisposeBag>();
        window = std::make_unique<QWidget>();
        window->setWindowTitle("cards");
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the built form a child of the window, which from then on owns it.
        layout->addWidget(builder.build(action, *bag, QApplication::palette()));
        window->resize(width, height);
        window->show();
        pumpEvents();
        return *window;
    }

    // Searches the current window and returns null if nothing has that name. Pointers from before
    // a show() call dangle after it, so tests look their widgets up again.
    template <typename T = QWidget> T* find(const char* name) const { return window->findChild<T*>(name); }

    std::vector<std::string> rowLabels(const char* card) const
    {
        std::vector<std::string> labels;
        QWidget* c = nullptr;
        // Cards share one object name and are told apart by their formCard property. No matching
        // card gives an empty list, which then fails the comparison in the test.
        for (auto* w : window->findChildren<QWidget*>("cardView"))
            if (w->property("formCard").toString() == card)
                c = w;
        if (!c)
            return labels;
        for (auto* l : c->findChildren<QLabel*>("rowLabel"))
            labels.push_back(l->text().toStdString());
        return labels;
    }

    // The field is emptied with a key press before typing, so even an empty new text counts as an
    // edit by the user. The handlers thus see an empty field and each partial text before the
    // final one.
    void retype(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        pumpEvents();
    }

    bool logged(const std::string& line)
    {
        // Searches every line logged so far, so a line that was logged earlier in the test
        // satisfies it at once. A repeated line has to be counted instead.
        return pumpUntil([&] { return std::find(logLines.begin(), logLines.end(), line) != logLines.end(); });
    }

    void screenshot(const std::string& name) { saveScreenshot(*window, name); }
};

TEST_F(ImageCardsFixture, EachImageMatchModeShowsItsRowsEndingWithPreview)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "m");
    show(action, 1400);
    EXPECT_EQ(rowLabels("imageMatchCard"),
              (std::vector<std::string>{
                  "Mode", "Scan Area", "Target Image", "Similarity", "Timeout", "Click Offset", "Repeat", "Preview"}));
    EXPECT_EQ(find<QLabel>("thresholdValue")->text(), "0.85");
    EXPECT_EQ(find<QLineEdit>("valueField")->text(), "15");
    EXPECT_EQ(find<QComboBox>("valueUnitPopup")->currentText(), "sec");
    EXPECT_EQ(find<QLineEdit>("offsetXField")->text(), "0");
    EXPECT_TRUE(find<QLabel>("targetImagePlaceholder")->isVisible());
    EXPECT_TRUE(find<QWidget>("filterSegment")) << "the filter card follows";
    screenshot("image-match-click");

    // Timeout: "abc" stores the fallback, 90 s shows as 1.5 min.
    auto* timeout = find<QLineEdit>("valueField");
    retype(timeout, "abc");
    // The text cannot be read as a number, so the fallback of 15 is stored.
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).timeout, 15);
    retype(timeout, "90");
    auto* unit = find<QComboBox>("valueUnitPopup");
    unit->setCurrentIndex(1);
    // A combo box emits activated for a choice by the user and not for setCurrentIndex, so the
    // test emits it itself.
    emit unit->activated(1);
    // The stored time stays at 90 seconds; choosing minutes changes the display to 90 / 60 = 1.5
    // and sets the flag for the unit.
    EXPECT_EQ(timeout->text(), "1.5");
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).timeout, 90);
    EXPECT_TRUE(ImageMatchPayload::decode(action->currentText()).timeoutIsMinutes);

    // The slider writes the threshold; a change elsewhere moves it with the next text.
    auto* slider = find<QSlider>("similaritySlider");
    slider->setValue(slider->minimum());
    // The slider counts in hundredths: its minimum of 30 is stored as 0.3, and 0.9 appears below
    // as 90.
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).threshold, 0.3);
    EXPECT_EQ(find<QLabel>("thresholdValue")->text(), "0.30");
    // Written straight to the action without touching the form, so the label and the slider can
    // only follow through the action's text, and the test has to wait for them.
    setImageMatchThreshold(*action, 0.9);
    EXPECT_TRUE(pumpUntil([&] { return find<QLabel>("thresholdValue")->text() == "0.90"; }));
    EXPECT_EQ(slider->value(), 90);

    retype(find<QLineEdit>("offsetXField"), "-5");
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).offsetX, -5);

    // Choosing the current mode saves nothing; another mode saves and asks for a rebuild.
    auto* mode = find<QComboBox>("imageMatchModePopup");
    emit mode->activated(0);
    pumpEvents();
    EXPECT_EQ(typeChanges, 0);
    // No saved row yet: the field edits above changed the action in memory but did not write it to
    // the store.
    EXPECT_FALSE(savedRow(action->id()));
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    // The form only asks for a rebuild through onActionTypeChanged. The fixture counts the
    // request, and the show() below does the rebuilding.
    EXPECT_TRUE(pumpUntil([&] { return typeChanges == 1; }));
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::script));
    EXPECT_TRUE(savedRow(action->id()));

    show(action, 1200);
    EXPECT_EQ(
        rowLabels("imageMatchCard"),
        (std::vector<std::string>{"Mode", "Scan Area", "Target Image", "Similarity", "Timeout", "Script", "Preview"}));
    // The editor and its hint are looked up after the rebuild, because the earlier pointers belong
    // to the destroyed window.
    auto* editor = find<QWidget>("imageMatchScriptEditor")->findChild<QPlainTextEdit*>();
    auto* hint = find<QWidget>("imageMatchScriptEditor")->findChild<QLabel*>("placeholderLabel");
    EXPECT_TRUE(hint->isVisible());
    editor->setFocus();
    QTest::keyClicks(editor, "click(matchX, matchY)");
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).script, "click(matchX, matchY)");
    screenshot("image-match-script");

    // Scenario move stores its data in the switch format, so from here on the text is decoded with
    // ImageSwitchPayload.
    changeImageMatchModeToScenarioMove(*action, templates);
    show(action, 1300);
    EXPECT_EQ(
        rowLabels("imageMatchCard"),
        (std::vector<std::string>{
            "Mode", "Scan Area", "Similarity", "Timeout", "Triggers", "External Trigger", "On Timeout", "Preview"}));
    retype(find<QLineEdit>("valueField"), "abc");
    // The same unreadable input falls back to 3600 seconds in this mode, not to the 15 of the
    // click mode.
    EXPECT_EQ(ImageSwitchPayload::decode(action->currentText()).timeout, 3600);
    screenshot("image-switch");
}

TEST_F(ImageCardsFixture, TriggerListsAddRemoveAndWriteOnlyTheirOwnTrigger)
{
    auto modeA = std::make_shared<FlowMode>(newIdentifier(), "Night");
    // Registered before the form is shown and the menu is opened, so that the menu can offer
    // "Night".
    flowModes.setFlowModes({modeA});
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::scenarioMove), "s");
    show(action, 1300, 720);
    // An empty switch opens with one match trigger; the timeout list holds only its add button.
    ImageSwitchPayload p = ImageSwitchPayload::decode(action->currentText());
    // Merely showing the form wrote this first trigger into the action's text; nothing has been
    // clicked yet.
    ASSERT_EQ(p.triggers.size(), 1u);
    EXPECT_EQ(find("triggerList")->findChildren<QWidget*>("triggerRow").size(), 1u);
    EXPECT_EQ(find("timeoutTriggerList")->findChildren<QWidget*>("triggerRow").size(), 0u);
    EXPECT_EQ(find<QPushButton>("addTimeoutTriggerButton")->text(), "＋ Add Timeout Action");
    auto* firstRow = find("triggerList")->findChild<QWidget*>("triggerRow");
    EXPECT_EQ(firstRow->findChild<QPushButton*>("triggerScenarioButton")->text(), "No Movement");
    EXPECT_EQ(firstRow->findChild<QPushButton*>("triggerModeButton")->text(), "All Modes");

    QTest::mouseClick(find<QPushButton>("addTriggerButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return find("triggerList")->findChildren<QWidget*>("triggerRow").size() == 2; }));
    p = ImageSwitchPayload::decode(action->currentText());
    ASSERT_EQ(p.triggers.size(), 2u);
    // A trigger's template is kept under a key made from the action's and the trigger's
    // identifiers, so each trigger has a picture of its own.
    const std::string keep = TemplateImageStore::templateKey(action->id(), p.triggers[0].id);
    const std::string gone = TemplateImageStore::templateKey(action->id(), p.triggers[1].id);
    cv::Mat tile(8, 8, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    // Both triggers get a picture, so the removal below can show that one file goes and the other
    // stays.
    templates.save(tile, keep);
    templates.save(tile, gone);

    // The flow-mode menu of the second row writes the second trigger only.
    auto rows = find("triggerList")->findChildren<QWidget*>("triggerRow");
    auto* modeButton = rows[1]->findChild<QPushButton*>("triggerModeButton");
    QTest::mouseClick(modeButton, Qt::LeftButton);
    QMenu* menu = nullptr;
    // The menu is a popup of its own and not a child of the form, so it is found through the
    // application once the event loop has opened it.
    ASSERT_TRUE(pumpUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    for (QAction* item : menu->actions())
        if (item->text() == "Night")
            item->trigger();
    menu->close();
    pumpEvents();
    p = ImageSwitchPayload::decode(action->currentText());
    // An empty identifier is what the button shows as "All Modes"; the first trigger must keep it.
    EXPECT_EQ(p.triggers[0].flowModeId, "");
    EXPECT_EQ(p.triggers[1].flowModeId, modeA->id());
    EXPECT_EQ(modeButton->text(), "Night");

    // A stored trigger without identifier gets one that stays, so it never shares the action's
    // own template.
    {
        auto older = AutoAction::create(ActionType::imageMatch(ImageMatchMode::scenarioMove), "o");
        ImageSwitchPayload stored;
        stored.triggers = {ImageSwitchTrigger{"", "", "", 0}};
        older->text.push(stored.encode());
        // A second builder with the same services builds the other form, so the window under test
        // stays as it is.
        ActionDetailBuilder other(builder.services());
        DisposeBag otherBag;
        // Building the form is enough to give the trigger its identifier. The pane is declared
        // after its bag, so it is destroyed first.
        std::unique_ptr<QWidget> pane(other.build(older, otherBag, QApplication::palette()));
        const auto id = ImageSwitchPayload::decode(older->currentText()).triggers.at(0).id;
        EXPECT_FALSE(id.empty());
        // Decoded a second time on purpose: an identifier made up while decoding, and not stored
        // in the text, would differ between the two reads.
        EXPECT_EQ(ImageSwitchPayload::decode(older->currentText()).triggers.at(0).id, id);
    }

    // Removing a trigger deletes its template.
    QTest::mouseClick(rows[1]->findChild<QPushButton*>("deleteTriggerButton"), Qt::LeftButton);
    // The row disappears through the event loop, so the store is checked after the list has been
    // seen to shrink.
    ASSERT_TRUE(pumpUntil([&] { return find("triggerList")->findChildren<QWidget*>("triggerRow").size() == 1; }));
    EXPECT_FALSE(templates.image(gone));
    EXPECT_TRUE(templates.image(keep));
    EXPECT_EQ(ImageSwitchPayload::decode(action->currentText()).triggers.size(), 1u);

    QTest::mouseClick(find<QPushButton>("addTimeoutTriggerButton"), Qt::LeftButton);
    ASSERT_TRUE(
        pumpUntil([&] { return find("timeoutTriggerList")->findChildren<QWidget*>("triggerRow").size() == 1; }));
    EXPECT_EQ(ImageSwitchPayload::decode(action->currentText()).timeoutTriggers.size(), 1u);
    pumpEvents();
    screenshot("image-switch-triggers");
}

TEST_F(ImageCardsFixture, TargetAndTriggerPicksCaptureTheScreenAndLogTheirLines)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "m");
    show(action, 1400);
    auto* button = find<QPushButton>("selectTargetImageButton");

    // Left, top, width and height: the picture taken from it must be 100 wide and 50 high.
    nextArea = Rect{10, 10, 100, 50};
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(logged("🎯 Target image set: 100×50px @1×"));
    EXPECT_EQ(hiding, (std::vector<bool>{true, false})) << "the windows hide for the pick only";
    // The capture noted true while the list ended with true. Had the windows come back first,
    // their own pixels could be in the picture.
    EXPECT_EQ(noting->hiddenAtCapture, std::vector<bool>{true}) << "the picture is taken before they come back";
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).templateScale, 1);
    auto stored = templates.image(action->id());
    ASSERT_TRUE(stored);
    // Columns are the width and rows the height.
    EXPECT_EQ(stored->cols, 100);
    EXPECT_EQ(stored->rows, 50);
    EXPECT_TRUE(pumpUntil([&] { return !find<QLabel>("targetImagePlaceholder")->isVisible(); }));
    screenshot("image-match-target-set");

    nextArea.reset();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(logged("⎋ Target image pick cancelled"));
    // 30 high but 3 wide: one side below the limit is enough to cancel.
    nextArea = Rect{10, 10, 3, 30};
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] {
        // The first cancellation left the same line in the log, so the test waits for the second
        // one by counting.
        return std::count(logLines.begin(), logLines.end(), std::string("⎋ Target image pick cancelled")) == 2;
    })) << "a selection under 4 points cancels";

    changeImageMatchModeToScenarioMove(*action, templates);
    show(action, 1300);
    const ImageSwitchPayload p = ImageSwitchPayload::decode(action->currentText());
    ASSERT_EQ(p.triggers.size(), 1u);
    nextArea = Rect{0, 0, 40, 20};
    QTest::mouseClick(find<QPushButton>("triggerImageButton"), Qt::LeftButton);
    ASSERT_TRUE(logged("🎯 Trigger image set: 40×20px @1×"));
    // The key is spelled out here, action identifier, dash, trigger identifier, so a change of its
    // form fails even if every caller uses the same helper.
    EXPECT_TRUE(templates.image(action->id() + "-" + p.triggers[0].id));
    EXPECT_EQ(ImageSwitchPayload::decode(action->currentText()).triggers[0].templateScale, 1);
    nextArea.reset();
    QTest::mouseClick(find<QPushButton>("triggerImageButton"), Qt::LeftButton);
    EXPECT_TRUE(logged("⎋ Trigger image pick cancelled"));

    // A trigger removed while its capture runs gets no scale and leaves no file behind.
    auto scroll = AutoAction::create(ActionType::plain(ActionType::Kind::imageScroll), "s");
    show(scroll, 1300);
    nextArea = Rect{0, 0, 30, 30};
    QTest::mouseClick(find<QPushButton>("selectTargetImageButton"), Qt::LeftButton);
    ASSERT_TRUE(logged("🎯 Target image set: 30×30px @1×"));
    // Image scroll has settings of its own but uses the same pick button, log line and placeholder
    // as image matching.
    EXPECT_EQ(ImageScrollSettings::decode(scroll->currentText()).templateScale, 1);
    EXPECT_TRUE(pumpUntil([&] { return !find<QLabel>("targetImagePlaceholder")->isVisible(); }))
        << "the box fills without a rebuild";
}

TEST_F(ImageCardsFixture, ImageScrollFieldsStoreWhatTheRulesSay)
{
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::imageScroll), "s");
    show(action, 1300);
    EXPECT_EQ(rowLabels("imageScrollCard"),
              (std::vector<std::string>{"Scan Area",
                                        "Target Image",
                                        "Similarity",
                                        "Scroll Direction",
                                        "Ticks per Scroll",
                                        "Max Retries",
                                        "Click Delay",
                                        "Click Offset",
                                        "Click Repeat",
                                        "Preview"}));
    EXPECT_EQ(find<QLineEdit>("ticksField")->text(), "3");
    EXPECT_EQ(find<QLineEdit>("retriesField")->text(), "100");
    EXPECT_EQ(find<QLineEdit>("clickDelayField")->text(), "0");
    screenshot("image-scroll");

    struct Case
    {
        const char* field;
        const char* text;
        // A pointer to the member that the field should write, so one loop can check three
        // different settings.
        std::int64_t ImageScrollSettings::*member;
        std::int64_t stored;
    };

    // Ticks are held to 1..50, retries to 1..200 and the click delay to 0..5000 ms. A leading
    // blank makes the text unreadable and leaves the defaults 3 and 0, while a plus sign is
    // accepted. An empty retries field stores the default 100, but "-5" is a number and is raised
    // to 1.
    for (const Case& c : {Case{"ticksField", " 5", &ImageScrollSettings::ticksPerScroll, 3},
                          Case{"ticksField", "5", &ImageScrollSettings::ticksPerScroll, 5},
                          Case{"ticksField", "+7", &ImageScrollSettings::ticksPerScroll, 7},
                          Case{"ticksField", "0", &ImageScrollSettings::ticksPerScroll, 1},
                          Case{"ticksField", "75", &ImageScrollSettings::ticksPerScroll, 50},
                          Case{"retriesField", "500", &ImageScrollSettings::maxRetries, 200},
                          Case{"retriesField", "", &ImageScrollSettings::maxRetries, 100},
                          Case{"retriesField", "-5", &ImageScrollSettings::maxRetries, 1},
                          Case{"clickDelayField", "-2", &ImageScrollSettings::clickDelayMs, 0},
                          Case{"clickDelayField", "9000", &ImageScrollSettings::clickDelayMs, 5000},
                          Case{"clickDelayField", " 1", &ImageScrollSettings::clickDelayMs, 0}}) {
        auto* field = find<QLineEdit>(c.field);
        retype(field, c.text);
        EXPECT_EQ(ImageScrollSettings::decode(action->currentText()).*c.member, c.stored) << c.field << " " << c.text;
        // Clamping changes the stored value alone: after "75" the action holds 50 and the field
        // still reads "75". Rewriting the field during typing would get in the way of the next
        // key.
        EXPECT_EQ(field->text(), c.text) << "the field keeps what was typed";
    }

    QTest::mouseClick(find("scrollDirectionControl")->findChild<QPushButton*>("segment2"), Qt::LeftButton);
    EXPECT_EQ(ImageScrollSettings::decode(action->currentText()).direction, ScrollDirection::left);
    // The rebuilt form has nothing but the action's text to go by, so the checked segment proves
    // that the direction was stored and read back.
    show(action, 1300);
    EXPECT_TRUE(find("scrollDirectionControl")->findChild<QPushButton*>("segment2")->isChecked());
}

TEST_F(ImageCardsFixture, PreviewBoxReloadsForItsOwnActionAndWritesTheEndOffset)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "m");
    show(action, 1400);
    auto* overlay = find<SnapshotOverlayView>("snapshotOverlay");
    EXPECT_FALSE(overlay->image());
    EXPECT_TRUE(find<QLabel>("snapshotPlaceholder")->isVisible());
    // Rows come first in a cv::Mat, so this picture is 200 wide and 100 high. The channels are
    // blue, green, red and alpha, which makes it orange.
    cv::Mat picture(100, 200, CV_8UC4, cv::Scalar(0, 128, 255, 255));
    snapshots.save(picture, newIdentifier());
    // Gives a wrongly accepted notification the chance to arrive; without it the next check could
    // pass too early.
    pumpEvents();
    EXPECT_FALSE(overlay->image()) << "another action's snapshot";
    snapshots.save(picture, action->id());
    ASSERT_TRUE(pumpUntil([&] { return overlay->image().has_value(); }));
    EXPECT_FALSE(find<QLabel>("snapshotPlaceholder")->isVisible());
    EXPECT_TRUE(overlay->showOffsetGuide());

    // The end marker sets the click offset; the start stays at the centre.
    const QRectF r = overlay->lastDrawRect();
    // With no offset both markers lie on the centre, and the tie goes to the end marker, so this
    // press grabs the end.
    overlay->pressAt(r.center());
    // The distance is given in picture pixels and multiplied by the scale, so the expected offsets
    // (20, 10) hold for any size the box is laid out in.
    overlay->dragTo(r.center() + QPointF(20 * overlay->lastScale(), 10 * overlay->lastScale()), false);
    overlay->release();
    const ImageMatchPayload p = ImageMatchPayload::decode(action->currentText());
    EXPECT_EQ(p.offsetX, 20);
    EXPECT_EQ(p.offsetY, 10);
    EXPECT_EQ(p.startOffsetX, 0);
    EXPECT_EQ(p.startOffsetY, 0);
    EXPECT_TRUE(pumpUntil([&] { return find<QLineEdit>("offsetXField")->text() == "20"; }))
        << "the offset row shows the new offset";

    // With a binarize filter the preview shows the filtered picture, without one the raw one.
    OCRFilterAccess::forAction(action).setSelected(OCRFilterKind::binary);
    // The orange snapshot has three different channel values, so a pixel with equal ones can only
    // come from the filtered picture.
    ASSERT_TRUE(pumpUntil([&] {
        QColor c = overlay->image()->pixelColor(5, 5);
        return c.red() == c.green() && c.green() == c.blue();
    }));
    screenshot("image-match-preview");
}

TEST_F(ImageCardsFixture, TargetPreviewFollowsTheFilterAndAFailedTransformShowsTheRawSnapshot)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "m");
    // Green 60 and red 200 with no blue: as long as red and blue differ, the template is shown
    // unfiltered.
    cv::Mat coloured(40, 40, CV_8UC4, cv::Scalar(0, 60, 200, 255));
    templates.save(coloured, action->id());
    show(action, 1400);
    auto* box = window->findChild<QLabel*>("targetImageView");
    auto shownColor = [&] {
        // Takes the pixel in the middle, away from the borders. An empty box gives an invalid
        // colour, which the wait below uses to tell that the picture has arrived.
        const QImage image = box->pixmap().toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };
    ASSERT_TRUE(pumpUntil([&] { return shownColor().isValid(); }));
    EXPECT_NE(shownColor().red(), shownColor().blue()) << "no filter: the template as stored";
    // The colour filter without a picked colour leaves the template unfiltered.
    OCRFilterAccess access = OCRFilterAccess::forAction(action);
    access.setSelected(OCRFilterKind::colorPickHSV);
    pumpEvents();
    EXPECT_NE(shownColor().red(), shownColor().blue());
    // Binarize redraws it without any template notification.
    access.setSelected(OCRFilterKind::binary);
    // Nothing was saved to the template store since the form was shown, so the redraw has to come
    // from the change in the action's text.
    EXPECT_TRUE(pumpUntil([&] {
        const QColor c = shownColor();
        return c.red() == c.green() && c.green() == c.blue();
    }));

    DisposeBag boxBag;
    cv::Mat snapshot(20, 20, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    snapshots.save(snapshot, action->id());
    // The transform given here always fails, which is how a filter that cannot be applied looks to
    // the preview.
    std::unique_ptr<QWidget> preview(builder.makeSnapshotPreview(
        action, boxBag, [](const QImage&) -> std::optional<QImage> { return std::nullopt; }));
    auto* overlay = preview->findChild<SnapshotOverlayView*>();
    ASSERT_TRUE(overlay->image());
    // The stored 255 is in the blue channel, as OpenCV puts blue first, so the raw picture reads
    // as pure blue in Qt.
    EXPECT_EQ(overlay->image()->pixelColor(10, 10), QColor(0, 0, 255));
}

TEST_F(ImageCardsFixture, FilterCardRefreshTableHolds)
{
    auto action = AutoAction::create(ActionType::ocr(OCRMode::click), "o");
    std::unique_ptr<DisposeBag> cardBag = std::make_unique<DisposeBag>();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(builder.makeFilterCard(action, *cardBag, true));
    window->resize(640, 700);
    window->show();
    pumpEvents();

    struct Case
    {
        int segment;
        bool searchShown, colorShown;
        const char* strength;
        bool sliderEnabled;
        // A minimum of -1 marks a case in which the slider's range is not checked.
        int minimum, maximum;
        const char* value;
    };

    // A whole row is hidden or shown, so the checks ask the check box's parent.
    auto rowOf = [&](const char* name) {
        return find<QWidget>(name)->parentWidget();
    };
    // The order ends with segment 0, no filter, so the check after the loop can see that the
    // selection was cleared from the stored text.
    for (const Case& c : {Case{1, true, false, "Contrast", true, 100, 1200, "1.2"},
                          Case{2, true, true, "Tolerance", true, 0, 10000, "20.0"},
                          Case{0, false, false, "Contrast", false, -1, -1, "—"}}) {
        QTest::mouseClick(find("filterSegment")->findChild<QPushButton*>(QStringLiteral("segment%1").arg(c.segment)),
                          Qt::LeftButton);
        pumpEvents();
        EXPECT_EQ(rowOf("alsoOriginalCheckbox")->isVisible(), c.searchShown) << c.segment;
        EXPECT_EQ(rowOf("shapeCheckbox")->isVisible(), c.colorShown) << c.segment;
        EXPECT_EQ(find<QWidget>("colorSwatch")->isVisible(), c.colorShown) << c.segment;
        auto* slider = find<QSlider>("filterStrengthSlider");
        EXPECT_EQ(slider->isEnabled(), c.sliderEnabled) << c.segment;
        if (c.minimum >= 0) {
            EXPECT_EQ(slider->minimum(), c.minimum) << c.segment;
            EXPECT_EQ(slider->maximum(), c.maximum) << c.segment;
        }
        EXPECT_EQ(find<QLabel>("filterStrengthValue")->text(), QString::fromUtf8(c.value)) << c.segment;
        bool strengthShown = false;
        // The strength label changes its text with the filter, so it is found by a property and
        // not by its name or wording.
        for (auto* l : window->findChildren<QLabel*>())
            if (l->property("strengthLabel").toBool())
                strengthShown = l->text() == QString::fromUtf8(c.strength);
        EXPECT_TRUE(strengthShown) << c.segment;
        if (c.segment == 2) {
            EXPECT_EQ(find<ColorSwatchView>("colorSwatch")->text(), "(none)");
            screenshot("filter-card-color");
        }
    }
    EXPECT_FALSE(OCRClickPayload::decode(action->currentText()).filters.selected);

    QTest::mouseClick(find("filterSegment")->findChild<QPushButton*>("segment1"), Qt::LeftButton);
    // The slider counts in hundredths, so 300 is shown as "3.0" and stored as 3, inside the range
    // of 100 to 1200.
    find<QSlider>("filterStrengthSlider")->setValue(300);
    EXPECT_EQ(find<QLabel>("filterStrengthValue")->text(), "3.0");
    EXPECT_EQ(OCRClickPayload::decode(action->currentText()).filters.contrastOf(OCRFilterKind::binary), 3);
    screenshot("filter-card-binary");
}

TEST_F(ImageCardsFixture, ColorPickSamplesTheScreenCommitsOnClickAndRestoresOnEscape)
{
    // A window of two known colours under the pointer.
    struct PressCounter final : QWidget
    {
        int presses = 0;

        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };

    PressCounter colours;
    // Without a frame and without a window manager the window stays exactly where setGeometry puts
    // it. The screen positions used below depend on that.
    colours.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    colours.setGeometry(1200, 600, 200, 100);
    colours.setStyleSheet("background: #000080;");
    // The right half, screen x from 1300 to 1399, is orange; the left half from 1200 stays navy.
    auto* orange = new QWidget(&colours);
    orange->setGeometry(100, 0, 100, 100);
    orange->setStyleSheet("background: #FF8000;");
    colours.show();
    // The pick reads the real screen, so the colours must be on it before the pointer is used.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&colours));
    pumpEvents();

    auto action = AutoAction::create(ActionType::ocr(OCRMode::click), "o");
    OCRFilterAccess access = OCRFilterAccess::forAction(action);
    access.setSelected(OCRFilterKind::colorPickHSV);
    show(action, 700);
    std::unique_ptr<DisposeBag> cardBag = std::make_unique<DisposeBag>();
    auto* layout = window->layout();
    layout->addWidget(builder.makeFilterCard(action, *cardBag, false));
    pumpEvents();
    // The form from show() may hold the same controls, so the last match is taken, the one in the
    // card just added.
    auto* swatch = window->findChildren<ColorSwatchView*>("colorSwatch").back();
    auto* button = window->findChildren<QPushButton*>("pickColorButton").back();

    QCursor::setPos(1250, 650);
    pumpEvents();
    // This click is sent to the button as an event; the real pointer stays over the navy half,
    // where the pick takes its first sample.
    QTest::mouseClick(button, Qt::LeftButton);
    // The swatch already follows the pointer while the pick runs, before anything is committed.
    ASSERT_TRUE(pumpUntil([&] { return swatch->color() == OCRColor{0, 0, 128}; }));
    QWidget* loupe = nullptr;
    // The loupe is a window of its own, so it is searched among the top-level widgets and not in
    // the form.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "colorLoupe" && w->isVisible())
            loupe = w;
    ASSERT_TRUE(loupe);
    EXPECT_EQ(loupe->pos(), QPoint(1250 + 18, 650 + 18));
    saveScreenshot(*loupe, "color-loupe");
    // The pick may hide the loupe or delete it. The guarded pointer becomes null on deletion, and
    // the check below accepts both.
    QPointer<QWidget> weakLoupe(loupe);
    // A real click, through the X server: the pick takes it.
    ASSERT_EQ(std::system("xdotool mousemove 1250 650 click 1"), 0);
    ASSERT_TRUE(logged("💧 Color picked: #000080"));
    // The click, not the hover before it, writes the colour to the action.
    EXPECT_EQ(access.get().pickedColor, (OCRColor{0, 0, 128}));
    EXPECT_EQ(swatch->text(), "#000080");
    EXPECT_FALSE(swatchTextIsBlack(OCRColor{0, 0, 128}));
    EXPECT_TRUE(swatchTextIsBlack(OCRColor{255, 128, 0}));
    EXPECT_TRUE(!weakLoupe || !weakLoupe->isVisible());
    EXPECT_EQ(colours.presses, 0) << "the pick took the click";
    // A cursor left overridden would stay in force for the whole application after the pick.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    screenshot("filter-card-picked");
    // The grab is gone: the next click reaches the window under the pointer.
    ASSERT_EQ(std::system("xdotool mousemove 1250 650 click 1"), 0);
    EXPECT_TRUE(pumpUntil([&] { return colours.presses == 1; }));

    // Escape after moving over another colour restores the stored one.
    QTest::mouseClick(button, Qt::LeftButton);
    pumpEvents();
    // x 1350 lies in the orange half, so the swatch must leave the stored navy for the moment.
    ASSERT_EQ(std::system("xdotool mousemove 1350 650"), 0);
    ASSERT_TRUE(pumpUntil([&] { return swatch->color() == OCRColor{255, 128, 0}; }));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_TRUE(logged("⎋ Color pick cancelled"));
    EXPECT_EQ(swatch->color(), (OCRColor{0, 0, 128}));
    // Moving over orange changed the swatch alone, so cancelling has to put back the display and
    // leaves the stored colour as it was.
    EXPECT_EQ(access.get().pickedColor, (OCRColor{0, 0, 128}));
}

TEST_F(ImageCardsFixture, AIListsAddRemoveAndParseHours)
{
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::ai), "ai");
    // Added before the form is built, so that the table's name is in the popup.
    tables.addTable(std::string("Prices"));
    show(action, 1300);
    EXPECT_EQ(rowLabels("aiCard"),
              (std::vector<std::string>{
                  "Instruction", "Output Variable", "Screen Capture", "Scan Area", "Preview", "Images", "Tables"}));
    QTest::mouseClick(find<QPushButton>("addTableButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("aiHoursField") != nullptr; }));
    // A new table entry starts with 24 hours.
    EXPECT_EQ(find<QLineEdit>("aiHoursField")->text(), "24");
    EXPECT_EQ(AIPayload::decode(action->currentText()).tables.size(), 1u);
    retype(find<QLineEdit>("aiHoursField"), "1.5");
    EXPECT_EQ(AIPayload::decode(action->currentText()).tables[0].hours, 1.5);
    retype(find<QLineEdit>("aiHoursField"), "2,5");
    EXPECT_EQ(AIPayload::decode(action->currentText()).tables[0].hours, 2.5) << "a decimal comma";
    EXPECT_FALSE(showsUnreadableNumber(find<QLineEdit>("aiHoursField")));
    // Typed over the hours, as a person replaces a selection.
    find<QLineEdit>("aiHoursField")->selectAll();
    // Not typed with retype(), which empties the field first: empty text counts as 0 hours and
    // would overwrite the 2.5 that has to survive here.
    QTest::keyClicks(find<QLineEdit>("aiHoursField"), "abc");
    EXPECT_EQ(AIPayload::decode(action->currentText()).tables[0].hours, 2.5) << "the hours stay";
    EXPECT_TRUE(showsUnreadableNumber(find<QLineEdit>("aiHoursField")));
    auto* popup = find<QComboBox>("aiTablePopup");
    // The first table stands at index 1, after the popup's leading entry.
    EXPECT_EQ(popup->itemText(1), "Prices");
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    EXPECT_EQ(AIPayload::decode(action->currentText()).tables[0].actionId, tables.tables()[0].id);

    // Events run after each click so that the list is up to date before the button is looked up
    // again.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(find<QPushButton>("addImageButton"), Qt::LeftButton), pumpEvents();
    ASSERT_EQ(find("aiImagesList")->findChildren<QLineEdit*>("aiImageDescription").size(), 3u);
    auto descriptions = find("aiImagesList")->findChildren<QLineEdit*>("aiImageDescription");
    // Only the third image gets a text, so it can be recognised after the rows have moved up.
    retype(descriptions[2], "last");
    auto removes = find("aiImagesList")->findChildren<QPushButton*>("removeRowButton");
    QTest::mouseClick(removes[1], Qt::LeftButton);
    ASSERT_TRUE(
        pumpUntil([&] { return find("aiImagesList")->findChildren<QLineEdit*>("aiImageDescription").size() == 2u; }));
    const AIPayload p = AIPayload::decode(action->currentText());
    ASSERT_EQ(p.images.size(), 2u);
    // With the middle image removed, the third one is now at index 1 and has kept its text.
    EXPECT_EQ(p.images[1].description, "last");
    // The fields are fetched again, and the edit must land on index 1: a row still writing to its
    // old index 2 would miss the entry.
    retype(find("aiImagesList")->findChildren<QLineEdit*>("aiImageDescription")[1], "second");
    EXPECT_EQ(AIPayload::decode(action->currentText()).images[1].description, "second");

    retype(find<QLineEdit>("aiOutputVariableField"), "  answer ");
    // The blanks around the name are not stored.
    EXPECT_EQ(AIPayload::decode(action->currentText()).outputVariable, "answer");
    pumpEvents();
    screenshot("ai-card");
}

TEST_F(ImageCardsFixture, SaveScreenListsImageVariablesAndPuzzleClampsItsTimeout)
{
    Variable text{newIdentifier(), "name", "x", VariableType::text, false};
    Variable first{newIdentifier(), "shot", "", VariableType::image, false};
    Variable second{newIdentifier(), "logo", "", VariableType::image, false};
    VariableGroup group{newIdentifier(), "G", true, {second}};
    // One text variable, which the popup must leave out, and two image variables, one of them
    // inside a group.
    variables.replaceTree({text, first, group});

    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::saveScreen), "s");
    show(action, 900);
    auto* popup = find<QComboBox>("saveScreenVariablePopup");
    // The leading "(Select a variable)" entry plus the two image variables.
    ASSERT_EQ(popup->count(), 3);
    EXPECT_EQ(popup->itemText(0), "(Select a variable)");
    EXPECT_EQ(popup->itemText(1), "shot  ·  Image");
    EXPECT_EQ(popup->itemText(2), "logo  ·  Image");
    popup->setCurrentIndex(2);
    emit popup->activated(2);
    EXPECT_EQ(action->currentText(), "@var=" + second.id);
    // Read back from the store and not from the action, to show that choosing a variable also
    // saves.
    EXPECT_EQ((*savedRow(action->id()))["text"].get<std::string>(), "@var=" + second.id) << "saved at once";
    screenshot("save-screen");

    auto gone = AutoAction::create(ActionType::plain(ActionType::Kind::saveScreen), "g");
    // A fresh identifier that belongs to no variable, as if the variable had been deleted after it
    // was chosen.
    const std::string missing = newIdentifier();
    gone->text.push(SaveScreenSettings::encode(missing));
    show(gone, 900);
    popup = find<QComboBox>("saveScreenVariablePopup");
    EXPECT_EQ(popup->currentText(), "(Deleted variable)");
    emit popup->activated(0);
    // Choosing the leading entry clears the text altogether and does not leave a bare "@var="
    // behind.
    EXPECT_EQ(gone->currentText(), "");

    variables.replaceTree({});
    show(action, 900);
    // The action still refers to the second variable, so the popup holds the leading entry and one
    // for the deleted variable.
    EXPECT_EQ(find<QComboBox>("saveScreenVariablePopup")->count(), 2) << "only the stored, now deleted, one";
    EXPECT_EQ(find<QComboBox>("saveScreenVariablePopup")->toolTip(), kNoImageVariablesTip);

    auto puzzle = AutoAction::create(ActionType::plain(ActionType::Kind::puzzle), "p");
    show(puzzle, 900);
    EXPECT_EQ(find<QLabel>("thresholdValue")->text(), "0.80");
    auto* field = find<QLineEdit>("valueField");
    EXPECT_EQ(field->text(), "30");
    retype(field, "ab");
    // Unreadable text stores the fallback, which is 30 seconds for a puzzle.
    EXPECT_EQ(PuzzleSettings::decode(puzzle->currentText()).timeout, 30);
    auto* unit = find<QComboBox>("valueUnitPopup");
    unit->setCurrentIndex(1);
    emit unit->activated(1);
    retype(field, "20");
    // 20 minutes would be 1200 seconds; the stored timeout stops at 600, and the unit stays
    // minutes.
    EXPECT_EQ(PuzzleSettings::decode(puzzle->currentText()).timeout, 600);
    EXPECT_TRUE(PuzzleSettings::decode(puzzle->currentText()).timeoutIsMinutes);
    unit->setCurrentIndex(0);
    emit unit->activated(0);
    retype(field, "0");
    // The lower end of the range: 0 seconds is raised to 1.
    EXPECT_EQ(PuzzleSettings::decode(puzzle->currentText()).timeout, 1);
    screenshot("puzzle");
}

}  // namespace

/*
 * Builds the image filter card of an action and renders an image under the chosen filter. The
 * card's controls write through OCRFilterAccess, and the bridge reads the settings back to fit
 * ranges, labels and row visibility to the chosen segment. Changes that alter the filtered picture
 * then call a shared refreshPreview function, which stays a no-op on a card without a preview. The
 * preview reads the settings afresh through the same access, so a setter has to run before the
 * refresh. The bridge gets its row pointers after the rows are made and is then refreshed a second
 * time.
 */
#include "detail/FilterCard.h"

#include "detail/ActionDetailBuilder.h"
#include "detail/ColorPick.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/FormParts.h"
#include "vision/OCRImageFilter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <memory>

namespace zemblaro {

using namespace formparts;

namespace {

constexpr const char* kFilterInfoImage
    = "Pick one preprocessing filter (or Original for none), applied identically to the target image and the scan "
      "area before matching. Binarize: push toward pure black/white to ignore texture and lighting. Color (HSV): keep "
      "only pixels sharing a sampled colour's hue, ignoring brightness — to isolate a coloured target from a same-hue "
      "background";
constexpr const char* kFilterInfoText
    = "Pick one preprocessing filter (or Original for none) to help Vision read text on a busy/photographic "
      "background. Binarize: push toward pure black/white. Color (HSV): keep only text sharing a sampled colour's hue, "
      "ignoring brightness — for text that blends into a same-hue background (e.g. gold text on brown)";
constexpr const char* kSearchTitleImage = "Match original first, then the filter";
constexpr const char* kSearchTitleText = "Search original first, then the filter";
constexpr const char* kSearchInfoImage
    = "Match the unfiltered capture first; only if it doesn't reach the similarity threshold, match the filtered "
      "pass. Costs up to two matches but catches targets the filter would otherwise hide";
constexpr const char* kSearchInfoText
    = "Run OCR on the unfiltered capture first; only if it doesn't find the target, run the filtered pass. Costs up to "
      "two recognition passes but catches text the filter would otherwise hide";
constexpr const char* kColorInfoImage
    = "Click the swatch or the eyedropper, then click anywhere on screen to sample the target colour. Only pixels "
      "near that colour are kept; everything else is dropped";
constexpr const char* kColorInfoText
    = "Click the swatch or the eyedropper, then click anywhere on screen to sample the text colour. Only pixels near "
      "that colour are kept; everything else is dropped";
constexpr const char* kShapeTitleImage = "Remove noise blobs";
constexpr const char* kShapeTitleText = "Remove non-text blobs";
constexpr const char* kShapeInfoImage
    = "After the colour cut, drop blobs that aren't part of the target: tiny specks, big background floods, and thin "
      "border lines. Glyph-sized marks are kept — check the preview";
constexpr const char* kShapeInfoText
    = "After the colour cut, drop blobs that aren't text-shaped: tiny specks, big background floods, and thin border "
      "lines. Glyph-sized icons (e.g. stars) are kept — check the preview";
constexpr const char* kStrengthInfo
    = "Contrast strength for the selected filter (Tolerance for Color (HSV) — how close a pixel's hue must be to the "
      "sample). Higher = stronger / looser. Disabled for Original";
constexpr const char* kFilterPreviewInfo = "Shows the selected filter applied to the captured scan area";

// The slider works in hundredths, so the stored strength keeps two decimals of the knob.
constexpr int kSliderSteps = 100;

// A segmented control: exclusive checkable buttons side by side.
class SegmentedControl final : public QWidget
{
public:
    // Button ids count up from 0 in the order of the labels, and both kindOf and makeFilterCard
    // depend on that order.
    SegmentedControl(std::initializer_list<const char*> labels, const char* objectName)
    {
        setObjectName(QString::fromUtf8(objectName));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_group = new QButtonGroup(this);
        m_group->setExclusive(true);
        int i = 0;
        for (const char* text : labels) {
            auto* b = new QPushButton(QString::fromUtf8(text), this);
            b->setObjectName(QStringLiteral("segment%1").arg(i));
            b->setCheckable(true);
            // Focus comes by Tab and not by mouse, so clicking a segment does not take the
            // keyboard focus away from another field.
            b->setFocusPolicy(Qt::TabFocus);
            layout->addWidget(b);
            m_group->addButton(b, i++);
        }
        // The stretch takes the spare width, so the segments stay packed at the left.
        layout->addStretch(1);
    }

    int selected() const { return m_group->checkedId(); }

    // An index without a button leaves the selection as it is. Checking a button from code does
    // not emit idClicked, so showing the stored filter does not run segmentChanged.
    void setSelected(int index)
    {
        if (auto* b = m_group->button(index))
            b->setChecked(true);
    }

    QButtonGroup* group() const { return m_group; }

private:
    QButtonGroup* m_group = nullptr;
};

// Keeps the card's controls in step with the settings.
class OCRFilterCardBridge final : public QObject
{
public:
    // Takes no widgets: the pointers below start out null and are filled in by makeFilterCard in
    // two stages, with refresh skipping those not set yet.
    OCRFilterCardBridge(QObject* parent, OCRFilterAccess access)
        : QObject(parent)
        , m_access(std::move(access))
    {}

    // A QPointer turns null when its widget is destroyed, so a call made while the card is being
    // torn down finds null and not a dangling pointer.
    QPointer<SegmentedControl> segment;
    QPointer<QSlider> slider;
    QPointer<QLabel> valueLabel;
    QPointer<QLabel> contrastLabel;
    QPointer<ColorSwatchView> swatch;
    QPointer<QWidget> colorRow, shapeRow, alsoOrigRow;
    QPointer<QCheckBox> shapeCheckbox, alsoOrigCheckbox;
    // Runs after a segment or slider change has been stored. refresh does not call it, so updating
    // the controls causes no re-render.
    std::function<void()> onChange;

    // Matches the label order in makeFilterCard: 1 is Binarize, 2 is Color (HSV). Index 0, and the
    // -1 of a group with nothing checked, mean no filter.
    static std::optional<OCRFilterKind> kindOf(int segmentIndex)
    {
        if (segmentIndex == 1)
            return OCRFilterKind::binary;
        if (segmentIndex == 2)
            return OCRFilterKind::colorPickHSV;
        return std::nullopt;
    }

    // The filter kind comes from the checked segment, not from settings.selected, while strength,
    // colour and flags come from the settings. The segment therefore has to show the stored filter
    // before the first call.
    void refresh()
    {
        const OCRFilterSettings settings = m_access.get();
        const int index = segment ? segment->selected() : 0;
        const std::optional<OCRFilterKind> kind = kindOf(index);
        if (alsoOrigRow)
            alsoOrigRow->setVisible(kind.has_value());
        const bool color = index == 2;
        if (colorRow)
            colorRow->setVisible(color);
        if (shapeRow)
            shapeRow->setVisible(color);
        if (contrastLabel)
            contrastLabel->setText(QString::fromUtf8(color ? kToleranceLabel : kContrastLabel));
        if (slider) {
            slider->setEnabled(kind.has_value());
            if (kind) {
                const bool binary = index == 1;
                // setRange can clamp the old knob position and emit valueChanged. Going from Color
                // at 40.0 (knob 4000) to Binarize, the clamp would emit 1200, and sliderChanged
                // would store that as a Binarize contrast of 12.0.
                const QSignalBlocker block(slider);
                // Binarize runs from 1.0 to 12.0 (knob 100 to 1200), the colour tolerance from 0
                // to 100 (knob 0 to 10000). The range goes first, or setValue would be clamped to
                // the limits of the previous filter.
                slider->setRange(binary ? 1 * kSliderSteps : 0, binary ? 12 * kSliderSteps : 100 * kSliderSteps);
                // Rounded, not cut: 1.15 * 100 comes out just below 115 in floating point, and a
                // plain cast would put the knob at 114.
                slider->setValue(static_cast<int>(std::lround(settings.contrastOf(*kind) * kSliderSteps)));
            }
        }
        if (valueLabel)
            valueLabel->setText(kind ? fixed(settings.contrastOf(*kind), 1) : QStringLiteral("—"));
        if (shapeCheckbox) {
            // Blocked so that a value read from the settings is not taken for a user's toggle and
            // written back.
            const QSignalBlocker block(shapeCheckbox);
            shapeCheckbox->setChecked(settings.shapeFilter);
        }
        if (alsoOrigCheckbox) {
            const QSignalBlocker block(alsoOrigCheckbox);
            alsoOrigCheckbox->setChecked(settings.alsoOriginal);
        }
        if (swatch)
            swatch->setColor(settings.pickedColor);
    }

    void segmentChanged()
    {
        if (!segment)
            return;
        // The choice is stored before refresh, which then loads the strength kept for the new
        // kind, and before onChange, whose preview reads the stored settings. A click on the
        // segment already chosen takes the same path.
        m_access.setSelected(kindOf(segment->selected()));
        refresh();
        if (onChange)
            onChange();
    }

    void sliderChanged()
    {
        const std::optional<OCRFilterKind> kind = kindOf(segment ? segment->selected() : 0);
        // Under Original there is no kind to store a strength for.
        if (!kind || !slider)
            return;
        // A knob at 237 is stored as 2.37, while the label, with one decimal, shows 2.4.
        const double value = slider->value() / static_cast<double>(kSliderSteps);
        m_access.setContrast(*kind, value);
        // The label shows what was stored, which the writer may have bounded.
        if (valueLabel)
            valueLabel->setText(fixed(m_access.get().contrastOf(*kind), 1));
        if (onChange)
            onChange();
    }

private:
    OCRFilterAccess m_access;
};

QLabel* plainLabel(const char* text)
{
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setObjectName(QStringLiteral("rowLabel"));
    return l;
}

}  // namespace

// A step that cannot go on returns the input unchanged: no filter chosen, a null image, a failed
// conversion, the colour filter without a sampled colour, or an empty result. A caller cannot tell
// from the picture whether a filter failed or none was set.
QImage filteredImage(const QImage& image, const OCRFilterSettings& settings)
{
    if (!settings.selected || image.isNull())
        return image;
    const cv::Mat bitmap = matFromImage(image);
    if (bitmap.empty())
        return image;
    // Each kind has its own stored strength: it is the contrast in the binary branch and the hue
    // tolerance in the colour branch.
    const double strength = settings.contrastOf(*settings.selected);
    std::optional<cv::Mat> result;
    if (*settings.selected == OCRFilterKind::binary) {
        result = OCRImageFilter::colorControls(bitmap, 0, strength, 0);
    } else {
        if (!settings.pickedColor)
            return image;
        result = OCRImageFilter::colorPickHSV(bitmap, *settings.pickedColor, false, settings.shapeFilter, strength);
    }
    if (!result || result->empty())
        return image;
    QImage out = imageFromMat(*result);
    if (out.isNull())
        return image;
    // The ratio sets the size on screen: 400 pixels at a ratio of 2 take up 200 logical pixels.
    // Copying it keeps the filtered picture as large as the source.
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage filteredPreviewImage(const QImage& image, const OCRFilterAccess& access)
{
    // An access without a getter falls back to the default settings, since calling an empty
    // std::function throws.
    return filteredImage(image, access.get ? access.get() : OCRFilterSettings::defaults());
}

namespace {

// The contrast row: its label, and the slider with the value beside it.
struct StrengthRow
{
    QLabel* label = nullptr;
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
    QWidget* control = nullptr;
};

StrengthRow makeStrengthRow(const QPalette& palette)
{
    StrengthRow row;
    row.slider = new QSlider(Qt::Horizontal);
    row.slider->setObjectName(QStringLiteral("filterStrengthSlider"));
    // A starting range of 1.0 to 4.0, replaced by the bridge's refresh as soon as a filter is
    // chosen. Under Original it stays, with the slider disabled.
    row.slider->setRange(kSliderSteps, 4 * kSliderSteps);
    row.slider->setValue(kSliderSteps);
    row.slider->setMinimumWidth(150);
    row.slider->setTickPosition(QSlider::NoTicks);
    row.value = new QLabel(QStringLiteral("—"));
    row.value->setObjectName(QStringLiteral("filterStrengthValue"));
    row.value->setFont(monospacedFont(11));
    setTextColor(row.value, secondaryLabelColor(palette));
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the slider from changing length when the text goes from "1.0" to
    // "100.0".
    row.value->setFixedWidth(36);
    row.label = makeStandardRowLabel(QString::fromUtf8(kContrastLabel), palette);
    row.label->setProperty("strengthLabel", true);
    row.control = hstack({row.slider, row.value}, 8);
    return row;
}

// The colour row: the swatch of the picked colour and the eyedropper button; a click on either
// starts a pick, whose colour the swatch then shows and the preview applies.
QWidget* makeColorRowControl(ActionDetailBuilder& owner,
                             const OCRFilterAccess& access,
                             const OCRFilterSettings& settings,
                             const std::shared_ptr<std::function<void()>>& refreshPreview,
                             ColorSwatchView*& swatchOut)
{
    auto* swatch = new ColorSwatchView();
    swatch->setColor(settings.pickedColor);
    auto* pickButton = new QPushButton(QString::fromUtf8(kPickColorTitle));
    pickButton->setObjectName(QStringLiteral("pickColorButton"));
    QWidget* control = hstack({swatch, pickButton}, 8);
    // Weak pointers, because the builder or the swatch may be gone by the time of a click or when
    // a pick ends. Without the builder no pick starts; without the swatch the finished pick still
    // refreshes the preview.
    QPointer<ActionDetailBuilder> builder(&owner);
    QPointer<ColorSwatchView> weakSwatch(swatch);
    auto pick = [builder, access, weakSwatch, refreshPreview] {
        if (!builder)
            return;
        // The callback reads the colour back from the settings instead of receiving it, so the
        // swatch shows what is stored.
        startColorPick(*builder, access, weakSwatch, [access, weakSwatch, refreshPreview] {
            if (weakSwatch)
                weakSwatch->setColor(access.get().pickedColor);
            (*refreshPreview)();
        });
    };
    swatch->onClick = pick;
    new ClosureButtonBridge(pickButton, pick);
    swatchOut = swatch;
    return control;
}

QCheckBox* makeFilterCheckbox(const char* title, const char* name, bool checked, std::function<void(bool)> onToggle)
{
    auto* box = new QCheckBox(QString::fromUtf8(title));
    box->setObjectName(QString::fromUtf8(name));
    // Set before the bridge is attached, so the initial state cannot reach onToggle and be written
    // back as a change.
    box->setChecked(checked);
    new CheckboxToggleBridge(box, std::move(onToggle));
    return box;
}

}  // namespace

// The action's kind picks the wording here, image or text; the controls and their setters are the
// same for both. The caller's bag goes to the preview, so it plays no part when showsPreview is
// false.
CardView* ActionDetailBuilder::makeFilterCard(const AutoActionPtr& action, DisposeBag& bag, bool showsPreview)
{
    const OCRFilterAccess access = OCRFilterAccess::forAction(action);
    const OCRFilterSettings settings = access.get();
    const bool image = action->type().kind == ActionType::Kind::imageMatch;
    auto* card = new CardView(QString::fromUtf8(kImageFiltersTitle), m_palette);
    card->setProperty("filterCard", true);

    auto* segment = new SegmentedControl({kFilterOriginal, kFilterBinarize, kFilterColor}, "filterSegment");
    // Has to come before the first bridge->refresh(), which takes the filter kind from the checked
    // segment.
    segment->setSelected(!settings.selected ? 0 : (*settings.selected == OCRFilterKind::binary ? 1 : 2));
    const StrengthRow strength = makeStrengthRow(m_palette);

    // Every change re-renders the preview once it is there.
    auto refreshPreview = std::make_shared<std::function<void()>>([] {});
    QWidget* preview = nullptr;
    if (showsPreview) {
        // The preview hands over its own refresh function, which is put into the shared slot. The
        // closures below hold the slot and not its content, so they reach that function whenever
        // it is assigned.
        preview = makeSnapshotPreview(
            action,
            bag,
            [access](const QImage& in) -> std::optional<QImage> { return filteredPreviewImage(in, access); },
            [refreshPreview](std::function<void()> refresh) { *refreshPreview = std::move(refresh); });
    }
    ColorSwatchView* swatch = nullptr;
    QWidget* colorRowControl = makeColorRowControl(*this, access, settings, refreshPreview, swatch);

    // As a child of the segment control, the bridge is destroyed along with it.
    auto* bridge = new OCRFilterCardBridge(segment, access);
    bridge->segment = segment;
    bridge->slider = strength.slider;
    bridge->valueLabel = strength.value;
    bridge->contrastLabel = strength.label;
    bridge->swatch = swatch;
    // Gives the slider its range and stored value before the signals are connected. The row and
    // checkbox pointers are still null, so this pass leaves them out.
    bridge->refresh();
    bridge->onChange = [refreshPreview] {
        (*refreshPreview)();
    };
    // Naming the bridge as context ends both connections when it is destroyed, so the raw pointer
    // in the lambdas is not used after that.
    connect(segment->group(), &QButtonGroup::idClicked, bridge, [bridge](int) { bridge->segmentChanged(); });
    connect(strength.slider, &QSlider::valueChanged, bridge, [bridge](int) { bridge->sliderChanged(); });

    QCheckBox* shape = makeFilterCheckbox(image ? kShapeTitleImage : kShapeTitleText,
                                          "shapeCheckbox",
                                          settings.shapeFilter,
                                          [access, refreshPreview](bool on) {
                                              access.setShape(on);
                                              (*refreshPreview)();
                                          });
    // The preview shows only the filtered pass, so this flag does not re-render it.
    QCheckBox* alsoOriginal = makeFilterCheckbox(image ? kSearchTitleImage : kSearchTitleText,
                                                 "alsoOriginalCheckbox",
                                                 settings.alsoOriginal,
                                                 [access](bool on) { access.setAlsoOriginal(on); });

    makeLabeledRow(*card,
                   makeStandardRowLabel(QStringLiteral("Filter"), m_palette),
                   segment,
                   QString::fromUtf8(image ? kFilterInfoImage : kFilterInfoText));
    QWidget* searchRow = makeLabeledRow(
        *card, plainLabel("Search"), alsoOriginal, QString::fromUtf8(image ? kSearchInfoImage : kSearchInfoText));
    QWidget* colorRow = makeLabeledRow(
        *card, plainLabel("Color"), colorRowControl, QString::fromUtf8(image ? kColorInfoImage : kColorInfoText));
    QWidget* shapeRow = makeLabeledRow(
        *card, plainLabel("Shape"), shape, QString::fromUtf8(image ? kShapeInfoImage : kShapeInfoText));
    // The strength row stays visible for every choice: Original disables its slider and shows a
    // dash as the value.
    makeLabeledRow(*card, strength.label, strength.control, QString::fromUtf8(kStrengthInfo));
    if (preview)
        makeLabeledRow(*card,
                       makeStandardRowLabel(QStringLiteral("Preview"), m_palette),
                       preview,
                       QString::fromUtf8(kFilterPreviewInfo));
    bridge->colorRow = colorRow;
    bridge->shapeRow = shapeRow;
    bridge->shapeCheckbox = shape;
    bridge->alsoOrigRow = searchRow;
    bridge->alsoOrigCheckbox = alsoOriginal;
    // This second pass applies the visibility, now that the rows exist. Without it a card opened
    // on Original would show the search, color and shape rows until the first click on a segment.
    bridge->refresh();
    return card;
}

CardView* ActionDetailBuilder::makeFilterCardWithPreview(const AutoActionPtr& action, DisposeBag& bag)
{
    return makeFilterCard(action, bag, true);
}

CardView* ActionDetailBuilder::makeFilterCardWithoutPreview(const AutoActionPtr& action, DisposeBag& bag)
{
    return makeFilterCard(action, bag, false);
}

}  // namespace zemblaro

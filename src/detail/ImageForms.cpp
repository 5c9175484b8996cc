#include "detail/ImageForms.h"

#include "ui/Bindings.h"
#include "ui/LayoutClearing.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "core/AIPayload.h"
#include "core/Identifier.h"
#include "core/ImageMatchPayload.h"
#include "core/ImageScrollSettings.h"
#include "core/ImageSwitchPayload.h"
#include "core/NotificationCenter.h"
#include "core/PuzzleSettings.h"
#include "core/SaveScreenSettings.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/FilterCard.h"
#include "detail/FormParts.h"
#include "detail/ImagePicks.h"
#include "detail/OCRFilterAccess.h"
#include "detail/ScenarioMenus.h"
#include "stores/ActionStore.h"
#include "stores/ImageMatchModes.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>

namespace zemblaro {

using namespace formparts;

std::optional<double> aiHoursFromText(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return 0;
    auto last = text.find_last_not_of(" \t");
    std::string_view inner = text.substr(first, last - first + 1);
    // Only a finite number: an infinity would not survive the JSON form of the settings.
    std::optional<double> value = readFieldDecimal(inner);
    if (!value)
        return std::nullopt;
    return *value < 0 ? 0 : *value;
}

std::string formatAIHours(double hours)
{
    if (std::isfinite(hours) && std::floor(hours) == hours && hours >= -9.2e18 && hours <= 9.2e18)
        return std::to_string(static_cast<long long>(hours));
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, hours);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

namespace {

// Help texts.
constexpr const char* kModeInfo
    = "'Click' = click the matched position · 'Script' = run a JavaScript program when the target image is matched · "
      "'Go to Scenario' = jump to the specified scenario when a target image is matched";
constexpr const char* kScanAreaInfo = "Drag on screen to set the area to search the target image in";
constexpr const char* kScanAreaInfoSwitch = "Drag on screen to set the area to search the target images in";
constexpr const char* kTargetImageInfo = "Drag on screen to capture the image to find inside the scan area";
constexpr const char* kSimilarityInfoClick = "Click only when the match similarity reaches this value (1.00 = exact)";
constexpr const char* kSimilarityInfoScript
    = "Run the script only when the match similarity reaches this value (1.00 = exact)";
constexpr const char* kSimilarityInfoSwitch
    = "Match only when the similarity reaches this value (1.00 = exact) — shared by every trigger";
constexpr const char* kTimeoutInfo = "If no match within this time, skip this action and continue";
constexpr const char* kOffsetInfo = "Shift the click position from the matched center (X+ right, Y+ up, in pixels)";
constexpr const char* kRepeatInfo = "How many times to click the matched position";
constexpr const char* kScriptInfo
    = "JavaScript run when the target image is matched. The matched position is available as matchX / matchY (screen "
      "pixels). Zemblaro actions are functions; see docs/js.";
constexpr const char* kScriptPlaceholder = "rightClick(matchX, matchY); setVariable(\"found\", 1) …";
constexpr const char* kTriggersInfo
    = "Capture a target image per trigger; when one is found, jump to its scenario — top priority first. 'All Modes' "
      "matches in every flow mode";
constexpr const char* kYieldTitle = "Allow other scenarios to trigger while scanning";
constexpr const char* kYieldInfo
    = "On: scanning doesn't block remote triggers; the scenario move queues for its turn · Off: triggers wait until "
      "the scan ends";
constexpr const char* kOnTimeoutInfo
    = "When the timeout elapses with no trigger match, jump to the scenario of the first entry whose mode matches the "
      "running mode. Leave empty to just continue to the next action";
constexpr const char* kFilteredPreviewInfo
    = "Scan area captured right after picking the region — shows the selected image filter applied";
constexpr const char* kPreviewInfo = "Scan area captured right after picking the region";
constexpr const char* kDirectionInfo = "Direction to scroll when the target image isn't found";
constexpr const char* kTicksInfo = "Number of wheel ticks sent in one scroll attempt (1 tick ≈ one wheel notch)";
constexpr const char* kRetriesInfo = "How many times to scroll before giving up";
constexpr const char* kClickDelayInfo
    = "Wait after the target is found before clicking, then re-scan — lets a game's scroll deceleration settle so the "
      "click lands on the final position (0 = click immediately)";
constexpr const char* kUnitTimes = "times";

// The AI card.
constexpr const char* kAIInstructionPlaceholder = "e.g. Click the login button, or decide which scenario to run";
constexpr const char* kAIInstructionInfo
    = "Describe in natural language what to do. The server returns a script that runs once — it can click, switch "
      "scenario/flow mode and save variables. Use {variable} to insert a variable's value.";
constexpr const char* kAIOutputPlaceholder = "e.g. tradeSelection — leave empty to disable";
constexpr const char* kAIOutputInfo
    = "Optional. Name a variable to store the AI's textual answer/opinion in. When set, the AI returns its conclusion "
      "and it's saved here verbatim — a reliable way to ask the AI and reuse its opinion in later steps. Leave empty "
      "for the normal script-only behavior.";
constexpr const char* kAICaptureTitle = "Capture the scan area as the live screen";
constexpr const char* kAICaptureInfo
    = "On: capture the scan area below and send it as the live screen the AI acts on (click coordinates map onto "
      "it). Off: the AI works only from the images below.";
constexpr const char* kAIScanAreaInfo
    = "Drag to select the screen area the AI captures (used when Screen Capture is on)";
constexpr const char* kAIImagesInfo
    = "Add image variables to send to the AI, each with a description ({variable} is supported). Only Image-type "
      "variables appear — capture them with a Save Screen action or add them in the Variables window.";
constexpr const char* kAITablesInfo
    = "Add Table Capture actions to send their saved rows (as CSV) to the AI. Set 'hours' to send only rows captured "
      "within that window; 0 sends all. Add an optional description ({variable} is supported).";

// Save screen and puzzle.
constexpr const char* kSaveScanAreaInfo = "Drag on screen to set the area to capture position and size at once";
constexpr const char* kSaveVariableInfo
    = "Store the captured image into this variable. Only Image-type variables appear here — add one in the Variables "
      "window.";
constexpr const char* kPuzzleScanAreaInfo = "Drag on screen to set the area that contains the puzzle (captcha) widget";
constexpr const char* kPuzzleSimilarityInfo
    = "How close a marking image must match before its solver runs (1.00 = exact)";
constexpr const char* kPuzzleTimeoutInfo = "Give up solving and continue if the puzzle isn't solved within this time";

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

QPushButton* smallButton(const char* title, const char* name)
{
    auto* b = new QPushButton(u8(title));
    b->setObjectName(QString::fromUtf8(name));
    QFont f = b->font();
    f.setPixelSize(12);
    b->setFont(f);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Small buttons hug their title instead of taking the style's minimum push-button width.
    const int width = b->fontMetrics().horizontalAdvance(b->text()) + 20;
    b->setFixedWidth(std::max(28, width));
    return b;
}

// A bordered picture box that shows an image scaled to fit.
class ImageBox final : public QLabel
{
public:
    ImageBox(int side, int radius, const QPalette& palette, const char* name)
    {
        setObjectName(QString::fromUtf8(name));
        setFixedSize(side, side);
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: %3px; }")
                          .arg(palette.color(QPalette::Base).name(), separatorColor(palette).name(QColor::HexArgb))
                          .arg(radius));
    }

    void showImage(const QImage& image)
    {
        m_image = image;
        if (image.isNull()) {
            clear();
            return;
        }
        setPixmap(
            QPixmap::fromImage(image.scaled(size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }

    const QImage& shownImage() const { return m_image; }

private:
    QImage m_image;
};

QImage loadTemplate(TemplateImageStore* templates, const std::string& key)
{
    if (!templates)
        return {};
    auto mat = templates->image(key);
    return mat ? imageFromMat(*mat) : QImage();
}

// The threshold slider row of the image-match, image-switch, image-scroll and puzzle settings.
QWidget* makeThresholdRow(const AutoActionPtr& action,
                          DisposeBag& bag,
                          const QPalette& palette,
                          std::function<double(const std::string&)> read,
                          std::function<void(AutoAction&, double)> write,
                          const char* name)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QString::fromUtf8(name));
    slider->setRange(30, 100);
    slider->setFixedWidth(170);
    slider->setTickPosition(QSlider::NoTicks);
    auto* value = new QLabel();
    value->setObjectName(QStringLiteral("thresholdValue"));
    value->setFont(monospacedFont(12));
    setTextColor(value, secondaryLabelColor(palette));
    const double initial = read(action->currentText());
    slider->setValue(static_cast<int>(std::lround(initial * 100)));
    value->setText(fixed(initial, 2));
    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLabel> weakValue(value);
    QObject::connect(slider, &QSlider::valueChanged, slider, [weak, weakValue, write](int v) {
        const double threshold = v / 100.0;
        if (auto a = weak.lock())
            write(*a, threshold);
        if (weakValue)
            weakValue->setText(fixed(threshold, 2));
    });
    QPointer<QSlider> weakSlider(slider);
    bag.insert(
        observeOnMain<std::string>(action->text, slider, [weak, weakSlider, weakValue, read](const std::string&) {
            auto a = weak.lock();
            if (!a)
                return;
            const double t = read(a->currentText());
            if (weakSlider) {
                const QSignalBlocker block(weakSlider);
                weakSlider->setValue(static_cast<int>(std::lround(t * 100)));
            }
            if (weakValue)
                weakValue->setText(fixed(t, 2));
        }));
    return hstack({slider, value}, 8);
}

// The X and Y click-offset fields; each follows the text unless it is being edited.
QWidget* makeOffsetRow(ActionDetailBuilder& builder,
                       const AutoActionPtr& action,
                       DisposeBag& bag,
                       std::function<std::pair<std::int64_t, std::int64_t>(const std::string&)> read,
                       std::function<void(AutoAction&, std::int64_t)> writeX,
                       std::function<void(AutoAction&, std::int64_t)> writeY)
{
    const QPalette& palette = builder.palette();
    const auto [x, y] = read(action->currentText());
    QLineEdit* fx = builder.makeIntField(x, ActionDetailBuilder::weakActionValueSetter<std::int64_t>(action, writeX));
    fx->setObjectName(QStringLiteral("offsetXField"));
    QLineEdit* fy = builder.makeIntField(y, ActionDetailBuilder::weakActionValueSetter<std::int64_t>(action, writeY));
    fy->setObjectName(QStringLiteral("offsetYField"));
    auto name = [&](const char* t) {
        return label(u8(t), 11, secondaryLabelColor(palette));
    };
    auto px = [&] {
        return label(QStringLiteral("px"), 11, tertiaryLabelColor(palette));
    };
    QWidget* row = hstack({name("X"), fx, px(), name("Y"), fy, px()}, 6);
    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLineEdit> wx(fx), wy(fy);
    bag.insert(observeOnMain<std::string>(action->text, row, [weak, wx, wy, read](const std::string&) {
        auto a = weak.lock();
        if (!a)
            return;
        const auto [ox, oy] = read(a->currentText());
        for (auto [field, v] : {std::pair{wx, ox}, std::pair{wy, oy}}) {
            if (!field || field->hasFocus())
                continue;
            const QString text = QString::number(v);
            if (field->text() != text)
                field->setText(text);
        }
    }));
    return row;
}

// A text editor with a placeholder over it.
QWidget* makeCodeEditor(const std::string& text,
                        const char* placeholder,
                        bool monospaced,
                        const QPalette& palette,
                        std::function<void(const std::string&)> onChange,
                        const char* name)
{
    auto* container = new QWidget();
    container->setObjectName(QString::fromUtf8(name));
    container->setFixedHeight(176);
    container->setMinimumWidth(240);
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* editor = new QPlainTextEdit(QString::fromStdString(text));
    editor->setObjectName(QStringLiteral("textEditor"));
    editor->setFont(monospaced ? monospacedFont(12) : sizedFont(13));
    editor->setLineWrapMode(monospaced ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    grid->addWidget(editor, 0, 0);
    auto* hint = new PlaceholderLabel(u8(placeholder), container);
    hint->setFont(editor->font());
    setTextColor(hint, palette.color(QPalette::PlaceholderText));
    hint->placeAt(QPoint(6, 4));
    hint->setVisible(text.empty());
    hint->raise();
    QPointer<PlaceholderLabel> weakHint(hint);
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [editor, weakHint, onChange] {
        const std::string now = editor->toPlainText().toStdString();
        if (weakHint)
            weakHint->setVisible(now.empty());
        if (onChange)
            onChange(now);
    });
    return container;
}

// Two-state or four-state segmented buttons.
QWidget* makeSegments(std::initializer_list<const char*> labels,
                      int selected,
                      int width,
                      const char* name,
                      std::function<void(int)> onSelect,
                      std::initializer_list<const char*> tips = {})
{
    auto* box = new QWidget();
    box->setObjectName(QString::fromUtf8(name));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* group = new QButtonGroup(box);
    int i = 0;
    for (const char* text : labels) {
        auto* b = new QPushButton(u8(text), box);
        b->setObjectName(QStringLiteral("segment%1").arg(i));
        b->setCheckable(true);
        if (static_cast<std::size_t>(i) < tips.size())
            b->setToolTip(u8(tips.begin()[i]));
        layout->addWidget(b);
        group->addButton(b, i);
        ++i;
    }
    if (auto* b = group->button(selected))
        b->setChecked(true);
    box->setFixedWidth(width);
    QObject::connect(group, &QButtonGroup::idClicked, box, [onSelect](int id) {
        if (onSelect)
            onSelect(id);
    });
    return box;
}

std::string variableItemTitle(const Variable& v)
{
    return v.key + "  ·  " + kImageTypeTitle;
}

// A popup of image variables with its identifiers: "(Select a variable)", the image variables
// in tree order, and "(Deleted variable)" for a stored identifier that is gone.
QComboBox* makeImageVariablePopup(VariableStore* variables,
                                  const std::string& current,
                                  int minimumWidth,
                                  std::function<void(const std::string&)> onSelect)
{
    auto* popup = new QComboBox();
    popup->setMinimumWidth(minimumWidth);
    std::vector<std::string> ids{""};
    popup->addItem(u8(kSelectVariableItem));
    bool anyImage = false;
    if (variables) {
        for (const Variable& v : variables->allVariables()) {
            if (v.type != VariableType::image)
                continue;
            anyImage = true;
            popup->addItem(qs(variableItemTitle(v)));
            ids.push_back(v.id);
        }
    }
    if (!current.empty() && std::find(ids.begin(), ids.end(), current) == ids.end()) {
        popup->addItem(u8(kDeletedVariableItem));
        ids.push_back(current);
    }
    auto at = std::find(ids.begin(), ids.end(), current);
    popup->setCurrentIndex(at == ids.end() ? 0 : static_cast<int>(at - ids.begin()));
    if (!anyImage)
        popup->setToolTip(u8(kNoImageVariablesTip));
    QObject::connect(popup, &QComboBox::activated, popup, [ids, onSelect](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < ids.size() && onSelect)
            onSelect(ids[static_cast<std::size_t>(index)]);
    });
    return popup;
}

class ImageFormsBuilder
{
public:
    ImageFormsBuilder(ActionDetailBuilder& builder, const AutoActionPtr& action, DisposeBag& bag)
        : m_builder(builder)
        , m_action(action)
        , m_bag(bag)
        , m_services(builder.services())
        , m_palette(builder.palette())
    {}

    QLabel* rowLabel(const char* text) { return makeStandardRowLabel(u8(text), m_palette); }

    QWidget* row(CardView& card, const char* labelText, QWidget* control, const char* info, bool top = false)
    {
        QLabel* l = rowLabel(labelText);
        // A label longer than its column ("Detection Similarity") takes a second line.
        l->setWordWrap(true);
        return makeLabeledRow(card, l, control, u8(info), top);
    }

    NotificationCenter& notifications() { return m_services.notifications; }

    QWidget* scanAreaRow()
    {
        if (m_services.imagePicks.makeScanAreaRow)
            return m_services.imagePicks.makeScanAreaRow(m_action, m_bag);
        // Without the pick, the area is at least shown.
        auto* summary = label({}, 12, secondaryLabelColor(m_palette), "scanAreaSummary");
        std::weak_ptr<AutoAction> weak = m_action;
        QPointer<QLabel> weakSummary(summary);
        auto refresh = [weak, weakSummary] {
            auto a = weak.lock();
            if (!a || !weakSummary)
                return;
            const Point c = a->currentPoint();
            const auto [w, h] = a->scanAreaSize();
            weakSummary->setText(QStringLiteral("Center (%1, %2) · Size %3×%4")
                                     .arg(static_cast<long long>(c.x))
                                     .arg(static_cast<long long>(c.y))
                                     .arg(static_cast<long long>(w))
                                     .arg(static_cast<long long>(h)));
        };
        refresh();
        m_bag.insert(
            observeOnMain<std::int64_t>(m_action->count, summary, [refresh](const std::int64_t&) { refresh(); }));
        m_bag.insert(observeOnMain<Point>(m_action->point, summary, [refresh](const Point&) { refresh(); }));
        return summary;
    }

    QWidget* preview(bool filtered)
    {
        PreviewTransform transform;
        if (filtered) {
            const OCRFilterAccess access = OCRFilterAccess::forAction(m_action);
            transform = [access](const QImage& in) -> std::optional<QImage> {
                return filteredPreviewImage(in, access);
            };
        }
        return m_builder.makeSnapshotPreview(m_action, m_bag, transform);
    }

    // The target image box with its pick button; `filtered` previews through the match filter.
    QWidget* targetImageControl(bool filtered)
    {
        auto* box = new ImageBox(120, 6, m_palette, "targetImageView");
        auto* placeholder = label(u8(kNoTargetImageText), 11, tertiaryLabelColor(m_palette), "targetImagePlaceholder");
        QPushButton* button = smallButton(kSelectTargetImageTitle, "selectTargetImageButton");
        TemplateImageStore* templates = m_services.templates;
        const std::string id = m_action->id();
        std::weak_ptr<AutoAction> weak = m_action;
        QPointer<ImageBox> weakBox(box);
        QPointer<QLabel> weakPlaceholder(placeholder);
        auto refresh = [templates, id, weak, weakBox, weakPlaceholder, filtered] {
            if (!weakBox)
                return;
            QImage image = loadTemplate(templates, id);
            if (!image.isNull() && filtered) {
                auto a = weak.lock();
                const OCRFilterSettings settings
                    = a ? ImageMatchPayload::decode(a->currentText()).filters : OCRFilterSettings::none();
                image = filteredImage(image, settings);
            }
            weakBox->showImage(image);
            if (weakPlaceholder)
                weakPlaceholder->setVisible(image.isNull());
        };
        refresh();
        const std::string notification = templates ? templates->notificationName() : TemplateImageStore::kNotification;
        m_bag.insert(
            observeNotificationOnMain(notifications(), notification, box, [id, refresh](const Notification& n) {
                const std::string* key = n.info<std::string>(ImageStore::kIdKey);
                if (key && *key == id)
                    refresh();
            }));
        if (filtered)
            m_bag.insert(observeOnMain<std::string>(m_action->text, box, [refresh](const std::string&) { refresh(); }));
        QPointer<ActionDetailBuilder> builder(&m_builder);
        const bool match = filtered;
        new ClosureButtonBridge(button, [builder, weak, button, match] {
            auto a = weak.lock();
            if (!builder || !a)
                return;
            if (match)
                pickImageMatchTarget(*builder, button, a);
            else
                pickImageScrollTarget(*builder, button, a);
        });
        QWidget* images = vstack({box, placeholder}, 4);
        return hstack({button, images}, 10, true);
    }

    QWidget* timeoutRow(bool imageSwitch)
    {
        const std::string text = m_action->currentText();
        double seconds = 0;
        bool minutes = false;
        if (imageSwitch) {
            const ImageSwitchPayload p = ImageSwitchPayload::decode(text);
            seconds = p.timeout;
            minutes = p.timeoutIsMinutes;
        } else {
            const ImageMatchPayload p = ImageMatchPayload::decode(text);
            seconds = p.timeout;
            minutes = p.timeoutIsMinutes;
        }
        auto value = ActionDetailBuilder::weakActionValueSetter<double>(
            m_action, imageSwitch ? setImageSwitchTimeout : setImageMatchTimeout);
        auto unit = ActionDetailBuilder::weakActionBoolSetter(
            m_action, imageSwitch ? setImageSwitchTimeoutIsMinutes : setImageMatchTimeoutIsMinutes);
        return m_builder.makeValueUnitRow(seconds,
                                          minutes,
                                          imageSwitch ? ImageSwitchPayload::kDefaultTimeout
                                                      : ImageMatchPayload::kDefaultTimeout,
                                          value,
                                          unit);
    }

    QComboBox* modePopup()
    {
        auto* popup = new QComboBox();
        popup->setObjectName(QStringLiteral("imageMatchModePopup"));
        popup->addItems({QStringLiteral("Click"), QStringLiteral("Script"), QStringLiteral("Go to Scenario")});
        const ActionType type = m_action->type();
        int current = 0;
        if (type.kind == ActionType::Kind::imageMatch)
            current = type.imageMatchMode == ImageMatchMode::script   ? 1
                : type.imageMatchMode == ImageMatchMode::scenarioMove ? 2
                                                                      : 0;
        popup->setCurrentIndex(current);
        std::weak_ptr<AutoAction> weak = m_action;
        QPointer<ActionDetailBuilder> builder(&m_builder);
        QObject::connect(popup, &QComboBox::activated, popup, [weak, builder](int index) {
            auto a = weak.lock();
            if (!a || !builder || !builder->services().templates)
                return;
            const ActionType t = a->type();
            const int now = t.kind != ActionType::Kind::imageMatch ? 0
                : t.imageMatchMode == ImageMatchMode::script       ? 1
                : t.imageMatchMode == ImageMatchMode::scenarioMove ? 2
                                                                   : 0;
            if (t.kind == ActionType::Kind::imageMatch && index == now)
                return;
            TemplateImageStore& templates = *builder->services().templates;
            if (index == 0)
                changeImageMatchModeToClick(*a, templates);
            else if (index == 1)
                changeImageMatchModeToScript(*a, templates);
            else if (index == 2)
                changeImageMatchModeToScenarioMove(*a, templates);
            else
                return;
            builder->actionStore().save(*a);
            if (builder->services().scenarios)
                builder->services().scenarios->save();
            // The pane is rebuilt for the new mode; leave this popup's signal first.
            QPointer<ActionDetailBuilder> later = builder;
            QMetaObject::invokeMethod(
                builder.data(),
                [later] {
                    if (later && later->services().onActionTypeChanged)
                        later->services().onActionTypeChanged();
                },
                Qt::QueuedConnection);
        });
        return popup;
    }

    CardView* imageMatchCard()
    {
        CardView* card = m_builder.makeKindCard(m_action);
        card->setProperty("formCard", QStringLiteral("imageMatchCard"));
        row(*card, "Mode", modePopup(), kModeInfo);
        const ActionType type = m_action->type();
        const bool script = type.imageMatchMode == ImageMatchMode::script;
        if (type.imageMatchMode == ImageMatchMode::scenarioMove) {
            imageSwitchRows(*card);
        } else {
            row(*card, "Scan Area", scanAreaRow(), kScanAreaInfo);
            row(*card, "Target Image", targetImageControl(true), kTargetImageInfo, true);
            row(*card,
                "Similarity",
                makeThresholdRow(
                    m_action,
                    m_bag,
                    m_palette,
                    [](const std::string& t) { return ImageMatchPayload::decode(t).threshold; },
                    setImageMatchThreshold,
                    "similaritySlider"),
                script ? kSimilarityInfoScript : kSimilarityInfoClick);
            row(*card, "Timeout", timeoutRow(false), kTimeoutInfo);
            if (!script) {
                row(*card,
                    "Click Offset",
                    makeOffsetRow(
                        m_builder,
                        m_action,
                        m_bag,
                        [](const std::string& t) {
                            const ImageMatchPayload p = ImageMatchPayload::decode(t);
                            return std::pair{p.offsetX, p.offsetY};
                        },
                        setImageMatchOffsetX,
                        setImageMatchOffsetY),
                    kOffsetInfo);
                row(*card, "Repeat", m_builder.makeClickRepeatField(m_action, m_bag, u8(kUnitTimes)), kRepeatInfo);
            } else {
                std::weak_ptr<AutoAction> weak = m_action;
                QWidget* editor = makeCodeEditor(
                    ImageMatchPayload::decode(m_action->currentText()).script,
                    kScriptPlaceholder,
                    true,
                    m_palette,
                    [weak](const std::string& s) {
                        if (auto a = weak.lock())
                            setImageMatchScript(*a, s);
                    },
                    "imageMatchScriptEditor");
                makeStretchedRow(*card, rowLabel("Script"), editor, u8(kScriptInfo));
            }
        }
        row(*card, "Preview", preview(true), kFilteredPreviewInfo, true);
        return card;
    }

    void imageSwitchRows(CardView& card)
    {
        row(card, "Scan Area", scanAreaRow(), kScanAreaInfoSwitch);
        row(card,
            "Similarity",
            makeThresholdRow(
                m_action,
                m_bag,
                m_palette,
                [](const std::string& t) { return ImageSwitchPayload::decode(t).threshold; },
                setImageSwitchThreshold,
                "similaritySlider"),
            kSimilarityInfoSwitch);
        row(card, "Timeout", timeoutRow(true), kTimeoutInfo);
        row(card, "Triggers", triggerList(false), kTriggersInfo, true);
        auto* yield = new QCheckBox(u8(kYieldTitle));
        yield->setObjectName(QStringLiteral("yieldCheckbox"));
        yield->setChecked(ImageSwitchPayload::decode(m_action->currentText()).yieldToTrigger);
        new CheckboxToggleBridge(yield,
                                 ActionDetailBuilder::weakActionBoolSetter(m_action, setImageSwitchYieldToTrigger));
        row(card, "External Trigger", yield, kYieldInfo);
        row(card, "On Timeout", triggerList(true), kOnTimeoutInfo, true);
    }

    // The match triggers (or the timeout entries) of an image switch, rebuilt by their own add
    // and remove buttons only.
    QWidget* triggerList(bool timeout)
    {
        auto* list = new QWidget();
        list->setObjectName(QString::fromUtf8(timeout ? "timeoutTriggerList" : "triggerList"));
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        if (!timeout) {
            const std::string text = m_action->currentText();
            const ImageSwitchPayload first = ImageSwitchPayload::decode(text);
            if (first.triggers.empty()) {
                appendImageSwitchTrigger(*m_action, ImageSwitchTrigger{newIdentifier(), {}, {}, 0});
            } else if (ImageSwitchPayload::decode(text).triggers != first.triggers) {
                // Triggers stored without identifiers get fresh ones on every read: keep one set,
                // so each has its own template and none shares the action's.
                setImageSwitchTriggers(*m_action, first.triggers);
            }
        }
        auto rowsBag = std::make_shared<std::unique_ptr<DisposeBag>>();
        auto rebuild = std::make_shared<std::function<void()>>();
        std::weak_ptr<AutoAction> weak = m_action;
        QPointer<QWidget> weakList(list);
        QPointer<ActionDetailBuilder> builder(&m_builder);
        std::weak_ptr<std::function<void()>> weakRebuild = rebuild;
        *rebuild = [weak, weakList, builder, timeout, rowsBag, weakRebuild] {
            auto a = weak.lock();
            if (!a || !weakList || !builder)
                return;
            *rowsBag = std::make_unique<DisposeBag>();
            QLayout* l = weakList->layout();
            // Out of the list at once; deleted once its own signal has returned.
            clearLayout(*l, RemovedWidgets::deleteLater);
            const ImageSwitchPayload p = ImageSwitchPayload::decode(a->currentText());
            const auto& entries = timeout ? p.timeoutTriggers : p.triggers;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                auto remove = [weak, weakRebuild, builder, timeout, i] {
                    auto action = weak.lock();
                    if (!action || !builder)
                        return;
                    if (timeout)
                        removeImageSwitchTimeoutTrigger(*action, static_cast<std::ptrdiff_t>(i));
                    else if (builder->services().templates)
                        removeImageSwitchTrigger(
                            *action, static_cast<std::ptrdiff_t>(i), *builder->services().templates);
                    if (auto r = weakRebuild.lock())
                        (*r)();
                };
                ImageFormsBuilder rowBuilder(*builder, a, **rowsBag);
                l->addWidget(rowBuilder.triggerRow(static_cast<int>(i), timeout, entries[i], remove));
            }
            QPushButton* add = smallButton(timeout ? kAddTimeoutActionTitle : kAddTriggerTitle,
                                           timeout ? "addTimeoutTriggerButton" : "addTriggerButton");
            new ClosureButtonBridge(add, [weak, weakRebuild, timeout] {
                auto action = weak.lock();
                if (!action)
                    return;
                ImageSwitchTrigger fresh{newIdentifier(), {}, {}, 0};
                if (timeout)
                    appendImageSwitchTimeoutTrigger(*action, fresh);
                else
                    appendImageSwitchTrigger(*action, fresh);
                if (auto r = weakRebuild.lock())
                    (*r)();
            });
            l->addWidget(add);
        };
        // The pane's bag keeps the rebuild and the bag of the rows for as long as the pane lives.
        m_bag.insert(Disposable([rebuild, rowsBag] { (*rowsBag).reset(); }));
        (*rebuild)();
        return list;
    }

    QWidget* triggerRow(int index, bool timeout, const ImageSwitchTrigger& trigger, std::function<void()> remove)
    {
        auto* rowWidget = new QWidget();
        rowWidget->setObjectName(QStringLiteral("triggerRow"));
        auto* layout = new QHBoxLayout(rowWidget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        if (!timeout)
            layout->addWidget(triggerImageCell(index, trigger));
        std::weak_ptr<AutoAction> weak = m_action;
        auto get = [weak, index, timeout](bool flowMode) -> std::string {
            auto a = weak.lock();
            if (!a)
                return {};
            const ImageSwitchPayload p = ImageSwitchPayload::decode(a->currentText());
            const auto& list = timeout ? p.timeoutTriggers : p.triggers;
            if (index < 0 || static_cast<std::size_t>(index) >= list.size())
                return {};
            const auto& t = list[static_cast<std::size_t>(index)];
            return flowMode ? t.flowModeId : t.targetScenarioId;
        };
        auto set = [weak, index, timeout](bool flowMode, const std::string& value) {
            auto a = weak.lock();
            if (!a || index < 0)
                return;
            ImageSwitchPayload p = ImageSwitchPayload::decode(a->currentText());
            auto& list = timeout ? p.timeoutTriggers : p.triggers;
            while (list.size() <= static_cast<std::size_t>(index))
                list.push_back(ImageSwitchTrigger{newIdentifier(), {}, {}, 0});
            auto& t = list[static_cast<std::size_t>(index)];
            (flowMode ? t.flowModeId : t.targetScenarioId) = value;
            if (timeout)
                setImageSwitchTimeoutTriggers(*a, list);
            else
                setImageSwitchTriggers(*a, list);
        };
        auto* scenario = new QPushButton();
        scenario->setObjectName(QStringLiteral("triggerScenarioButton"));
        scenario->setMinimumWidth(150);
        scenario->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
        scenario->setAccessibleDescription(QStringLiteral("pop-up button"));
        auto* mode = new QPushButton();
        mode->setObjectName(QStringLiteral("triggerModeButton"));
        mode->setMinimumWidth(120);
        mode->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
        mode->setAccessibleDescription(QStringLiteral("pop-up button"));
        if (m_services.scenarios && m_services.flowModes) {
            auto* sb = new ScenarioChoiceButtonBridge(
                scenario,
                ScenarioChoiceButtonBridge::Kind::scenario,
                *m_services.scenarios,
                *m_services.flowModes,
                [get] { return get(false); },
                [set](const std::string& v) { set(false, v); });
            sb->refreshTitle();
            auto* mb = new ScenarioChoiceButtonBridge(
                mode,
                ScenarioChoiceButtonBridge::Kind::flowMode,
                *m_services.scenarios,
                *m_services.flowModes,
                [get] { return get(true); },
                [set](const std::string& v) { set(true, v); });
            mb->refreshTitle();
        } else {
            scenario->setText(u8(kNoMovementTitle));
            mode->setText(u8(kAllModesTitle));
            scenario->setEnabled(false);
            mode->setEnabled(false);
        }
        layout->addWidget(scenario);
        layout->addWidget(mode);
        QPushButton* del = smallButton("✕", "deleteTriggerButton");
        del->setAccessibleName(QStringLiteral("Delete"));
        new ClosureButtonBridge(del, std::move(remove));
        layout->addWidget(del);
        layout->addStretch(1);
        return rowWidget;
    }

    QWidget* triggerImageCell(int index, const ImageSwitchTrigger& trigger)
    {
        const std::string key = TemplateImageStore::templateKey(m_action->id(), trigger.id);
        auto* thumb = new ImageBox(56, 4, m_palette, "triggerThumbnail");
        QPushButton* button = smallButton(kTriggerImageTitle, "triggerImageButton");
        TemplateImageStore* templates = m_services.templates;
        std::weak_ptr<AutoAction> weak = m_action;
        QPointer<ImageBox> weakThumb(thumb);
        auto refresh = [templates, key, weak, weakThumb] {
            if (!weakThumb)
                return;
            QImage image = loadTemplate(templates, key);
            auto a = weak.lock();
            const OCRFilterSettings settings
                = a ? ImageSwitchPayload::decode(a->currentText()).filters : OCRFilterSettings::none();
            weakThumb->showImage(image.isNull() ? image : filteredImage(image, settings));
        };
        refresh();
        const std::string notification = templates ? templates->notificationName() : TemplateImageStore::kNotification;
        m_bag.insert(
            observeNotificationOnMain(notifications(), notification, thumb, [key, refresh](const Notification& n) {
                const std::string* k = n.info<std::string>(ImageStore::kIdKey);
                if (k && *k == key)
                    refresh();
            }));
        m_bag.insert(observeOnMain<std::string>(m_action->text, thumb, [refresh](const std::string&) { refresh(); }));
        QPointer<ActionDetailBuilder> builder(&m_builder);
        new ClosureButtonBridge(button, [builder, weak, button, index] {
            auto a = weak.lock();
            if (builder && a)
                pickTriggerImage(*builder, button, a, index);
        });
        return hstack({thumb, button}, 6);
    }

    CardView* imageScrollCard()
    {
        CardView* card = m_builder.makeKindCard(m_action);
        card->setProperty("formCard", QStringLiteral("imageScrollCard"));
        const ImageScrollSettings s = ImageScrollSettings::decode(m_action->currentText());
        row(*card, "Scan Area", scanAreaRow(), kScanAreaInfo);
        row(*card, "Target Image", targetImageControl(false), kTargetImageInfo, true);
        row(*card,
            "Similarity",
            makeThresholdRow(
                m_action,
                m_bag,
                m_palette,
                [](const std::string& t) { return ImageScrollSettings::decode(t).threshold; },
                setImageScrollThreshold,
                "similaritySlider"),
            kSimilarityInfoClick);
        static const ScrollDirection directions[]
            = {ScrollDirection::down, ScrollDirection::up, ScrollDirection::left, ScrollDirection::right};
        int selected = 0;
        for (int i = 0; i < 4; ++i)
            if (directions[i] == s.direction)
                selected = i;
        std::weak_ptr<AutoAction> weak = m_action;
        QWidget* direction = makeSegments({"↓", "↑", "←", "→"},
                                          selected,
                                          180,
                                          "scrollDirectionControl",
                                          [weak](int i) {
                                              auto a = weak.lock();
                                              if (a && i >= 0 && i < 4)
                                                  setImageScrollDirection(*a, directions[i]);
                                          },
                                          {"Down", "Up", "Left", "Right"});
        direction->setAccessibleName(QStringLiteral("Scroll direction"));
        row(*card, "Scroll Direction", direction, kDirectionInfo);
        row(*card,
            "Ticks per Scroll",
            numberRow(s.ticksPerScroll, "ticks", 3, setImageScrollTicksPerScroll, "ticksField"),
            kTicksInfo);
        row(*card,
            "Max Retries",
            numberRow(s.maxRetries, "times", 100, setImageScrollMaxRetries, "retriesField"),
            kRetriesInfo);
        row(*card,
            "Click Delay",
            numberRow(s.clickDelayMs, "ms", 0, setImageScrollClickDelayMs, "clickDelayField"),
            kClickDelayInfo);
        row(*card,
            "Click Offset",
            makeOffsetRow(
                m_builder,
                m_action,
                m_bag,
                [](const std::string& t) {
                    const ImageScrollSettings p = ImageScrollSettings::decode(t);
                    return std::pair{p.offsetX, p.offsetY};
                },
                setImageScrollOffsetX,
                setImageScrollOffsetY),
            kOffsetInfo);
        row(*card, "Click Repeat", m_builder.makeClickRepeatField(m_action, m_bag, u8(kUnitTimes)), kRepeatInfo);
        row(*card, "Preview", preview(false), kPreviewInfo, true);
        return card;
    }

    // A whole-number field read exactly as typed (no trimming); an empty one stores `fallback`.
    QWidget* numberRow(std::int64_t value,
                       const char* unit,
                       std::int64_t fallback,
                       void (*setter)(AutoAction&, std::int64_t),
                       const char* name)
    {
        auto* field = new QLineEdit(QString::number(value));
        field->setObjectName(QString::fromUtf8(name));
        field->setFixedWidth(110);
        std::weak_ptr<AutoAction> weak = m_action;
        markUnreadableNumbers(field, NumberKind::whole, [fallback](const std::string& text) {
            return readWholeNumber(text, false, fallback).has_value();
        });
        new TextFieldChangeDelegate(field, [weak, fallback, setter](const std::string& text) {
            auto typed = readWholeNumber(text, false, fallback);
            if (auto a = weak.lock(); a && typed)
                setter(*a, *typed);
        });
        return hstack({field, label(u8(unit), 11, tertiaryLabelColor(m_palette), "unitLabel")}, 6);
    }

    CardView* saveScreenCard()
    {
        CardView* card = m_builder.makeKindCard(m_action);
        card->setProperty("formCard", QStringLiteral("saveScreenCard"));
        row(*card, "Scan Area", scanAreaRow(), kSaveScanAreaInfo);
        std::weak_ptr<AutoAction> weak = m_action;
        ActionStore* store = &m_builder.actionStore();
        QComboBox* popup = makeImageVariablePopup(m_services.variables,
                                                  SaveScreenSettings::decode(m_action->currentText()),
                                                  200,
                                                  [weak, store](const std::string& id) {
                                                      auto a = weak.lock();
                                                      if (!a)
                                                          return;
                                                      a->text.push(SaveScreenSettings::encode(id));
                                                      // Saved at once: nothing else stores the choice.
                                                      store->save(*a);
                                                  });
        popup->setObjectName(QStringLiteral("saveScreenVariablePopup"));
        row(*card, "Variable", hstack({popup}, 8), kSaveVariableInfo);
        row(*card, "Preview", preview(false), kPreviewInfo, true);
        return card;
    }

    CardView* puzzleCard()
    {
        CardView* card = m_builder.makeKindCard(m_action);
        card->setProperty("formCard", QStringLiteral("puzzleCard"));
        const PuzzleSettings s = PuzzleSettings::decode(m_action->currentText());
        row(*card, "Scan Area", scanAreaRow(), kPuzzleScanAreaInfo);
        row(*card,
            "Detection Similarity",
            makeThresholdRow(
                m_action,
                m_bag,
                m_palette,
                [](const std::string& t) { return PuzzleSettings::decode(t).threshold; },
                setPuzzleThreshold,
                "puzzleSimilaritySlider"),
            kPuzzleSimilarityInfo);
        auto unit = ActionDetailBuilder::weakActionBoolSetter(m_action, [](AutoAction& a, bool minutes) {
            a.editSettings(
                PuzzleSettings::decode,
                [minutes](PuzzleSettings& p) { p.timeoutIsMinutes = minutes; },
                [](const PuzzleSettings& p) { return p.encode(); });
        });
        row(*card,
            "Timeout",
            m_builder.makeValueUnitRow(s.timeout,
                                       s.timeoutIsMinutes,
                                       30,
                                       ActionDetailBuilder::weakActionValueSetter<double>(m_action, setPuzzleTimeout),
                                       unit),
            kPuzzleTimeoutInfo);
        row(*card, "Preview", preview(false), kPreviewInfo, true);
        return card;
    }

    CardView* aiCard();

private:
    ActionDetailBuilder& m_builder;
    AutoActionPtr m_action;
    DisposeBag& m_bag;
    const ActionDetailServices& m_services;
    QPalette m_palette;
};

// The image and table lists of the AI card: rows rebuilt after each add and remove only.
class AIListState final : public QObject
{
public:
    AIListState(QWidget* container,
                std::weak_ptr<AutoAction> action,
                QPointer<ActionDetailBuilder> builder,
                bool tables)
        : QObject(container)
        , m_container(container)
        , m_action(std::move(action))
        , m_builder(std::move(builder))
        , m_tables(tables)
    {}

    void rebuild()
    {
        auto a = m_action.lock();
        if (!a || !m_container || !m_builder)
            return;
        QLayout* l = m_container->layout();
        // Out of the list at once; deleted once its own signal has returned.
        clearLayout(*l, RemovedWidgets::deleteLater);
        const AIPayload p = AIPayload::decode(a->currentText());
        const std::size_t count = m_tables ? p.tables.size() : p.images.size();
        for (std::size_t i = 0; i < count; ++i)
            l->addWidget(m_tables ? tableRow(p, i) : imageRow(p, i));
        auto* add
            = smallButton(m_tables ? "＋ Add table" : "＋ Add image", m_tables ? "addTableButton" : "addImageButton");
        QPointer<AIListState> self(this);
        new ClosureButtonBridge(add, [self] {
            if (self)
                self->add();
        });
        l->addWidget(add);
    }

    void add()
    {
        auto a = m_action.lock();
        if (!a)
            return;
        AIPayload p = AIPayload::decode(a->currentText());
        if (m_tables) {
            p.tables.push_back(AIPayload::TableRef{});
            setAITables(*a, p.tables);
        } else {
            p.images.push_back(AIPayload::ImageRef{});
            setAIImages(*a, p.images);
        }
        rebuild();
    }

    void remove(std::size_t index)
    {
        auto a = m_action.lock();
        if (!a)
            return;
        AIPayload p = AIPayload::decode(a->currentText());
        if (m_tables) {
            if (index >= p.tables.size())
                return;
            p.tables.erase(p.tables.begin() + static_cast<std::ptrdiff_t>(index));
            setAITables(*a, p.tables);
        } else {
            if (index >= p.images.size())
                return;
            p.images.erase(p.images.begin() + static_cast<std::ptrdiff_t>(index));
            setAIImages(*a, p.images);
        }
        rebuild();
    }

    // Replaces one field of one entry; an index outside the list changes nothing.
    template <typename Change> void editImage(std::size_t index, Change change)
    {
        auto a = m_action.lock();
        if (!a)
            return;
        AIPayload p = AIPayload::decode(a->currentText());
        if (index >= p.images.size())
            return;
        change(p.images[index]);
        setAIImages(*a, p.images);
    }

    template <typename Change> void editTable(std::size_t index, Change change)
    {
        auto a = m_action.lock();
        if (!a)
            return;
        AIPayload p = AIPayload::decode(a->currentText());
        if (index >= p.tables.size())
            return;
        change(p.tables[index]);
        setAITables(*a, p.tables);
    }

private:
    QWidget* rowLayout(std::initializer_list<QWidget*> controls, QLineEdit* description)
    {
        auto* box = new QWidget();
        box->setObjectName(QStringLiteral("aiListRow"));
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        v->addWidget(hstack(controls, 8));
        v->addWidget(description);
        return box;
    }

    QPushButton* removeButton(std::size_t index)
    {
        auto* b = smallButton("✕", "removeRowButton");
        QPointer<AIListState> self(this);
        new ClosureButtonBridge(b, [self, index] {
            if (self)
                self->remove(index);
        });
        return b;
    }

    QWidget* imageRow(const AIPayload& p, std::size_t index)
    {
        const AIPayload::ImageRef entry = index < p.images.size() ? p.images[index] : AIPayload::ImageRef{};
        QPointer<AIListState> self(this);
        QComboBox* popup = makeImageVariablePopup(
            m_builder->services().variables, entry.variableId, 160, [self, index](const std::string& id) {
                if (self)
                    self->editImage(index, [&](auto& e) { e.variableId = id; });
            });
        popup->setObjectName(QStringLiteral("aiImagePopup"));
        popup->setToolTip({});
        auto* description = new QLineEdit(qs(entry.description));
        description->setObjectName(QStringLiteral("aiImageDescription"));
        description->setPlaceholderText(QStringLiteral("What this image shows"));
        new TextFieldChangeDelegate(description, [self, index](const std::string& text) {
            if (self)
                self->editImage(index, [&](auto& e) { e.description = text; });
        });
        return rowLayout({popup, removeButton(index)}, description);
    }

    QWidget* tableRow(const AIPayload& p, std::size_t index)
    {
        const AIPayload::TableRef entry = index < p.tables.size() ? p.tables[index] : AIPayload::TableRef{};
        QPointer<AIListState> self(this);
        auto* popup = new QComboBox();
        popup->setObjectName(QStringLiteral("aiTablePopup"));
        popup->setMinimumWidth(180);
        std::vector<std::string> ids{""};
        popup->addItem(u8(kSelectTableItem));
        if (TableStore* tables = m_builder->services().tables) {
            for (const MacroTable& t : tables->tables()) {
                popup->addItem(qs(t.name));
                ids.push_back(t.id);
            }
        }
        if (!entry.actionId.empty() && std::find(ids.begin(), ids.end(), entry.actionId) == ids.end()) {
            popup->addItem(u8(kDeletedTableItem));
            ids.push_back(entry.actionId);
        }
        auto at = std::find(ids.begin(), ids.end(), entry.actionId);
        popup->setCurrentIndex(at == ids.end() ? 0 : static_cast<int>(at - ids.begin()));
        QObject::connect(popup, &QComboBox::activated, popup, [self, ids, index](int i) {
            if (self && i >= 0 && static_cast<std::size_t>(i) < ids.size())
                self->editTable(index, [&](auto& e) { e.actionId = ids[static_cast<std::size_t>(i)]; });
        });
        auto* hours = new QLineEdit(qs(formatAIHours(index < p.tables.size() ? entry.hours : 24)));
        hours->setObjectName(QStringLiteral("aiHoursField"));
        hours->setAlignment(Qt::AlignRight);
        hours->setFixedWidth(56);
        markUnreadableNumbers(
            hours, NumberKind::decimal, [](const std::string& text) { return aiHoursFromText(text).has_value(); });
        new TextFieldChangeDelegate(hours, [self, index](const std::string& text) {
            if (auto typed = aiHoursFromText(text); self && typed)
                self->editTable(index, [&](auto& e) { e.hours = *typed; });
        });
        auto* unit = label(QStringLiteral("hours"), 11, secondaryLabelColor(m_builder->palette()));
        auto* description = new QLineEdit(qs(entry.description));
        description->setObjectName(QStringLiteral("aiTableDescription"));
        description->setPlaceholderText(QStringLiteral("What this table is"));
        new TextFieldChangeDelegate(description, [self, index](const std::string& text) {
            if (self)
                self->editTable(index, [&](auto& e) { e.description = text; });
        });
        return rowLayout({popup, hours, unit, removeButton(index)}, description);
    }

    QPointer<QWidget> m_container;
    std::weak_ptr<AutoAction> m_action;
    QPointer<ActionDetailBuilder> m_builder;
    bool m_tables;
};

CardView* ImageFormsBuilder::aiCard()
{
    CardView* card = m_builder.makeKindCard(m_action);
    card->setProperty("formCard", QStringLiteral("aiCard"));
    const AIPayload p = AIPayload::decode(m_action->currentText());
    std::weak_ptr<AutoAction> weak = m_action;
    QWidget* instruction = makeCodeEditor(
        p.instruction,
        kAIInstructionPlaceholder,
        false,
        m_palette,
        [weak](const std::string& s) {
            if (auto a = weak.lock())
                setAIInstruction(*a, s);
        },
        "aiInstructionEditor");
    makeStretchedRow(*card, rowLabel("Instruction"), instruction, u8(kAIInstructionInfo));

    auto* output = new QLineEdit(qs(p.outputVariable));
    output->setObjectName(QStringLiteral("aiOutputVariableField"));
    output->setPlaceholderText(u8(kAIOutputPlaceholder));
    output->setMinimumWidth(240);
    output->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    new TextFieldChangeDelegate(output, [weak](const std::string& text) {
        auto a = weak.lock();
        if (!a)
            return;
        const auto first = text.find_first_not_of(" \t");
        const auto last = text.find_last_not_of(" \t");
        setAIOutputVariable(*a, first == std::string::npos ? std::string() : text.substr(first, last - first + 1));
    });
    row(*card, "Output Variable", output, kAIOutputInfo);

    auto* capture = new QCheckBox(u8(kAICaptureTitle));
    capture->setObjectName(QStringLiteral("aiCaptureCheckbox"));
    capture->setChecked(p.useCapture);
    new CheckboxToggleBridge(capture, ActionDetailBuilder::weakActionBoolSetter(m_action, setAIUseCapture));
    row(*card, "Screen Capture", capture, kAICaptureInfo);
    row(*card, "Scan Area", scanAreaRow(), kAIScanAreaInfo);
    row(*card, "Preview", preview(false), kPreviewInfo, true);

    QPointer<ActionDetailBuilder> builder(&m_builder);
    for (bool tables : {false, true}) {
        auto* list = new QWidget();
        list->setObjectName(QString::fromUtf8(tables ? "aiTablesList" : "aiImagesList"));
        list->setMinimumWidth(240);
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* layout = new QVBoxLayout(list);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* state = new AIListState(list, weak, builder, tables);
        state->rebuild();
        makeStretchedRow(
            *card, rowLabel(tables ? "Tables" : "Images"), list, u8(tables ? kAITablesInfo : kAIImagesInfo));
    }
    return card;
}

}  // namespace

CardView* ActionDetailBuilder::makeImageMatchCard(const AutoActionPtr& action, DisposeBag& bag)
{
    return ImageFormsBuilder(*this, action, bag).imageMatchCard();
}

CardView* ActionDetailBuilder::makeImageScrollCard(const AutoActionPtr& action, DisposeBag& bag)
{
    return ImageFormsBuilder(*this, action, bag).imageScrollCard();
}

CardView* ActionDetailBuilder::makeAICard(const AutoActionPtr& action, DisposeBag& bag)
{
    return ImageFormsBuilder(*this, action, bag).aiCard();
}

CardView* ActionDetailBuilder::makeSaveScreenCard(const AutoActionPtr& action, DisposeBag& bag)
{
    return ImageFormsBuilder(*this, action, bag).saveScreenCard();
}

CardView* ActionDetailBuilder::makePuzzleCard(const AutoActionPtr& action, DisposeBag& bag)
{
    return ImageFormsBuilder(*this, action, bag).puzzleCard();
}

QWidget* ActionDetailBuilder::makeSnapshotPreview(const AutoActionPtr& action,
                                                  DisposeBag& bag,
                                                  PreviewTransform transform,
                                                  const std::function<void(std::function<void()>)>& registerRefresh)
{
    return makeSnapshotPreviewBox(
        action, bag, m_palette, m_services.snapshots, m_services.notifications, std::move(transform), registerRefresh);
}

}  // namespace zemblaro

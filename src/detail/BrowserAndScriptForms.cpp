#include "detail/BrowserAndScriptForms.h"

#include "pickers/WindowFramePick.h"
#include "ui/Bindings.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "core/BrowserChoice.h"
#include "core/MainQueue.h"
#include "detail/ActionCards.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/DetailPicks.h"
#include "detail/FormRows.h"
#include "engine/RectText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace zemblaro {

namespace {

QString tr8(const char* text)
{
    return QString::fromUtf8(text);
}

// Screen coordinates a window can have; anything beyond is no frame a person meant.
constexpr double kFrameLimit = 100000;

// Infinity and NaN both become 0, while a finite 250000 becomes 100000. The finite test has to
// come first because clamp would hand a NaN back.
double bounded(double v)
{
    return std::isfinite(v) ? std::clamp(v, -kFrameLimit, kFrameLimit) : 0;
}

// The popup's index is the index here, so this order has to match kBrowserItems, and
// makeBrowserCard counts on four entries.
constexpr BrowserChoice kChoices[]
    = {BrowserChoice::defaultBrowser, BrowserChoice::chrome, BrowserChoice::safari, BrowserChoice::edge};

}  // namespace

// One number that is not finite discards the whole frame and gives an empty Rect, the same answer
// as for unreadable text. Callers therefore have to treat zero sides as not set.
Rect readableFrame(std::string_view frameText)
{
    const auto rect = rectFromScanAreaText(frameText);
    if (!rect || !std::isfinite(rect->x) || !std::isfinite(rect->y) || !std::isfinite(rect->width)
        || !std::isfinite(rect->height))
        return {};
    return Rect{bounded(rect->x), bounded(rect->y), bounded(rect->width), bounded(rect->height)};
}

// Gives a side the slider can show. The value is bounded before the cast so that it fits the
// integer, and the fraction is cut off: 0.9 counts as 0 and gives the default, 1024 or 768.
// Anything else is clamped, so 150 and -800 give 200 and 5000 gives 3000.
std::int64_t shownBrowserSide(double side, bool width)
{
    const auto whole = static_cast<std::int64_t>(std::trunc(bounded(side)));
    if (whole == 0)
        return width ? 1024 : 768;
    return std::clamp<std::int64_t>(whole, 200, 3000);
}

// A centre of (900, 500) with 1024 by 768 gives the origin (388, 116). The origin is bounded again
// after half the size is taken off, since that can go past the limit.
std::string frameCenteredAt(Point at, double width, double height)
{
    const double w = bounded(width);
    const double h = bounded(height);
    return scanAreaText(Rect{bounded(bounded(at.x) - w / 2), bounded(bounded(at.y) - h / 2), w, h});
}

// ---- Browser ----

void ActionDetailBuilder::normalizeOpenBrowserText(const AutoActionPtr& action)
{
    // Fills the gaps in the stored text: a missing address comes from the action's type, a missing
    // frame from the default. Parts already there are kept.
    OpenBrowserText parts = decodeOpenBrowserText(action->currentText());
    const ActionType type = action->type();
    if (parts.url.empty() && !type.url.empty())
        parts.url = type.url;
    if (parts.frame.empty())
        parts.frame = browser_form::kDefaultFrame;
    const std::string text = encodeOpenBrowserText(parts.url, parts.frame, parts.browser);
    if (text != action->currentText())
        action->text.push(text);
}

namespace {

// Writes one side of the frame, keeping the origin and the other side.
void writeBrowserSide(AutoAction& a, bool width, std::int64_t value)
{
    // Starts from the frame as stored now, so a place picked since the row was built is kept. An
    // unreadable frame counts as empty: a new width of 1200 is then saved with origin 0, 0 and
    // height 0, which the height row shows as 768.
    Rect frame = readableFrame(decodeOpenBrowserText(a.currentText()).frame);
    (width ? frame.width : frame.height) = static_cast<double>(value);
    setOpenBrowserFrame(a, scanAreaText(frame));
}

QWidget* browserSizeRow(const AutoActionPtr& action, bool width, const QPalette& palette)
{
    const Rect frame = readableFrame(decodeOpenBrowserText(action->currentText()).frame);
    const std::int64_t shown = shownBrowserSide(width ? frame.width : frame.height, width);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QString::fromUtf8(width ? "browserWidthSlider" : "browserHeightSlider"));
    slider->setRange(200, 3000);
    slider->setSingleStep(50);
    slider->setPageStep(50);
    slider->setTickInterval(50);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setMinimumWidth(220);
    // Set before the handlers below are connected, so a side that was defaulted or clamped for
    // display is shown but not stored until the user changes something.
    slider->setValue(static_cast<int>(shown));
    auto* field = new QLineEdit(QString::number(shown));
    field->setObjectName(QString::fromUtf8(width ? "browserWidthField" : "browserHeightField"));
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(60);
    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLineEdit> weakField(field);
    QPointer<QSlider> weakSlider(slider);
    QObject::connect(slider, &QSlider::sliderMoved, slider, [weak, weakField, width](int v) {
        // The slider moves in steps of 50.
        const int stepped = static_cast<int>(std::lround(v / 50.0) * 50);
        if (weakField)
            weakField->setText(QString::number(stepped));
        if (auto a = weak.lock())
            writeBrowserSide(*a, width, stepped);
    });
    // actionTriggered arrives after the position has moved but before the value takes it over, so
    // rounding the position here keeps steps by key or page on multiples of 50: from 1024 a step
    // goes to 1074 and is rounded to 1050.
    QObject::connect(slider, &QSlider::actionTriggered, slider, [weakSlider](int) {
        if (weakSlider)
            weakSlider->setSliderPosition(static_cast<int>(std::lround(weakSlider->sliderPosition() / 50.0) * 50));
    });
    // Runs for drags, keys and page clicks alike. The value is stored even while the field is
    // being edited; only the field's text is left alone then, so that typing is not overwritten.
    QObject::connect(slider, &QSlider::valueChanged, slider, [weak, weakField, width](int v) {
        if (weakField && weakField->text() != QString::number(v) && !isBeingEdited(weakField.data()))
            weakField->setText(QString::number(v));
        if (auto a = weak.lock())
            writeBrowserSide(*a, width, v);
    });
    markUnreadableNumbers(
        field, NumberKind::whole, [](const std::string& text) { return browserSizeFromFieldText(text).has_value(); });
    new TextFieldChangeDelegate(field, [weak, weakField, weakSlider, width](const std::string& text) {
        const std::optional<std::int64_t> typed = browserSizeFromFieldText(text);
        if (!typed)
            return;
        const std::int64_t value = *typed;
        if (weakSlider) {
            // Without the block, setValue would fire valueChanged and store the side a second
            // time, as the slider's value.
            const QSignalBlocker block(weakSlider.data());
            weakSlider->setValue(static_cast<int>(value));
        }
        if (auto a = weak.lock())
            writeBrowserSide(*a, width, value);
    });
    // While typing the field keeps what is typed; afterwards it shows the side that was stored.
    QObject::connect(field, &QLineEdit::editingFinished, field, [weakField, weak, width] {
        if (!weakField)
            return;
        // A readable entry is kept; otherwise the stored side comes back, so leaving "abc" over a
        // stored 1024 shows 1024 again. If the action is gone too, the text stays as it is.
        std::optional<std::int64_t> side = browserSizeFromFieldText(weakField->text().toStdString());
        if (auto a = weak.lock(); !side && a) {
            const Rect stored = readableFrame(decodeOpenBrowserText(a->currentText()).frame);
            side = shownBrowserSide(width ? stored.width : stored.height, width);
        }
        if (!side)
            return;
        const QString stored = QString::number(*side);
        if (weakField->text() != stored)
            weakField->setText(stored);
    });
    return makeHStack({slider, field, makeUnitLabel(QStringLiteral("px"), palette)}, 8);
}

}  // namespace

namespace {

// The browser's place pick under way from one button. Ending it restores the button, shows the
// windows again and hides the preview panel; a button that goes mid-pick ends it too, so nothing
// stays hidden.
struct LocationPickState
{
    // Set while a pick runs: the button's handler checks it to ignore a second press, and end()
    // and the destructor do nothing without it.
    std::unique_ptr<PickSession> session;
    DetailPicks picks;
    QPointer<QAbstractButton> button;

    ~LocationPickState()
    {
        if (session) {
            session.reset();
            // The state goes with the button's children, while the button itself is being
            // destroyed: it is no button to restyle any more.
            button = nullptr;
            restore(false);
        }
    }

    // The pick may be inside its own callback: the session goes on a later turn.
    void end()
    {
        if (!session)
            return;
        // Moving the session out empties the member at once, so a second end() does nothing and
        // the destructor does not restore again. The shared_ptr keeps the lambda copyable.
        MainQueue::post([s = std::shared_ptr<PickSession>(std::move(session))] {});
        restore(true);
    }

    void restore(bool panelLater)
    {
        if (button)
            button->setStyleSheet({});
        if (picks.setPickerWindowsHidden)
            picks.setPickerWindowsHidden(false, button);
        if (!picks.hideScanPreview)
            return;
        if (panelLater)
            MainQueue::post(picks.hideScanPreview);
        else
            picks.hideScanPreview();
    }
};

}  // namespace

QWidget* ActionDetailBuilder::makeBrowserLocationRow(const AutoActionPtr& action, DisposeBag& bag)
{
    using namespace browser_form;
    auto* summary = new QLabel();
    summary->setObjectName(QStringLiteral("browserLocationSummary"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    summary->setFont(mono);
    summary->setFixedHeight(22);
    // As wide as its text at least: the pane makes room for the whole centre.
    summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QColor sep = separatorColor(m_palette);
    summary->setStyleSheet(QStringLiteral("QLabel#browserLocationSummary { border: 1px solid rgba(%1,%2,%3,%4); "
                                          "border-radius: 6px; background: %5; }")
                               .arg(sep.red())
                               .arg(sep.green())
                               .arg(sep.blue())
                               .arg(sep.alpha())
                               .arg(m_palette.color(QPalette::Base).name()));
    QPointer<QLabel> weakSummary(summary);
    bag.insert(observeOnMain<std::string>(action->text, summary, [weakSummary](const std::string& text) {
        if (!weakSummary)
            return;
        const Rect f = readableFrame(decodeOpenBrowserText(text).frame);
        if (f == Rect{} || (f.width == 0 && f.height == 0)) {
            weakSummary->setText(QStringLiteral("  ") + tr8(kNotSet));
            return;
        }
        weakSummary->setText(tr8(kCenterFormat)
                                 .arg(static_cast<qint64>(std::trunc(f.x + f.width / 2)))
                                 .arg(static_cast<qint64>(std::trunc(f.y + f.height / 2))));
    }));

    auto* pick = makeSmallButton(tr8(kPickTitle));
    pick->setObjectName(QStringLiteral("pickLocationButton"));
    auto* restore = makeSmallButton(tr8(kRestoreTitle));
    restore->setObjectName(QStringLiteral("restoreWindowButton"));
    restore->setToolTip(tr8(kRestoreTip));
    std::weak_ptr<AutoAction> weak = action;
    QPointer<ActionDetailBuilder> self(this);
    // The pick in progress lives with its button.
    auto state = std::make_shared<LocationPickState>();
    state->button = pick;
    new ClosureButtonBridge(pick, [self, weak, state] {
        auto a = weak.lock();
        if (!self || !a || state->session)
            return;
        const DetailPicks current = self->picks;
        if (!current.pickLocation) {
            self->log(kUnavailable);
            return;
        }
        const Rect f = readableFrame(decodeOpenBrowserText(a->currentText()).frame);
        const double w = std::max(50.0, f.width == 0 ? 1024.0 : std::fabs(f.width));
        const double h = std::max(50.0, f.height == 0 ? 768.0 : std::fabs(f.height));
        std::weak_ptr<LocationPickState> weakState = state;
        const std::string id = a->id();
        auto started = current.pickLocation(
            QSize(static_cast<int>(w), static_cast<int>(h)),
            [self, weak, weakState, current, id, w, h](Point at, QImage capture) {
                if (!capture.isNull() && current.saveSnapshot)
                    current.saveSnapshot(id, capture);
                if (auto s = weakState.lock())
                    s->end();
                const std::string frame = frameCenteredAt(at, w, h);
                if (auto target = weak.lock())
                    setOpenBrowserFrame(*target, frame);
                if (self)
                    self->log(kPicked + frame);
            },
            [self, weakState] {
                if (auto s = weakState.lock())
                    s->end();
                if (self)
                    self->log(kCancelled);
            });
        if (!started) {
            self->log(kUnavailable);
            return;
        }
        state->session = std::move(started);
        state->picks = current;
        if (state->button)
            state->button->setStyleSheet(QStringLiteral("QPushButton { background: rgb(255,59,48); color: white; }"));
        if (current.setPickerWindowsHidden)
            current.setPickerWindowsHidden(true, state->button);
        if (current.showScanPreview)
            current.showScanPreview(QSize(static_cast<int>(w), static_cast<int>(h)));
    });
    // The same restore as the window frame row's: the saved frame, on the window under its centre.
    new ClosureButtonBridge(restore, [self, weak] {
        auto a = weak.lock();
        if (self && a && self->services().pickers)
            restoreWindow(*self->services().pickers, a);
    });
    auto* row = makeHStack({summary, pick, restore}, 8);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return row;
}

CardView* ActionDetailBuilder::makeBrowserCard(const AutoActionPtr& action, DisposeBag& bag)
{
    using namespace browser_form;
    // Has to come before the controls are built: they take their first values from the normalised
    // text.
    normalizeOpenBrowserText(action);
    CardView* card = makeKindCard(action);
    auto row = [this, card](const char* label, QWidget* control, const char* info) {
        makeLabeledRow(*card, makeStandardRowLabel(tr8(label), m_palette), control, tr8(info));
    };
    const OpenBrowserText parts = decodeOpenBrowserText(action->currentText());
    std::weak_ptr<AutoAction> weak = action;

    auto* popup = new QComboBox();
    popup->setObjectName(QStringLiteral("browserChoicePopup"));
    for (const char* item : kBrowserItems)
        popup->addItem(tr8(item));
    for (int i = 0; i < 4; ++i)
        if (kChoices[i] == parts.browser)
            popup->setCurrentIndex(i);
    // activated reports only a choice made by the user, so selecting the stored browser in the
    // loop above writes nothing.
    QObject::connect(popup, &QComboBox::activated, popup, [weak](int index) {
        auto a = weak.lock();
        if (a && index >= 0 && index < 4)
            setOpenBrowserChoice(*a, kChoices[index]);
    });
    row(kBrowserLabel, popup, kBrowserInfo);

    auto* url = new QLineEdit(QString::fromStdString(parts.url));
    url->setObjectName(QStringLiteral("browserURLField"));
    url->setPlaceholderText(tr8(kURLPlaceholder));
    url->setMinimumWidth(220);
    url->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only the address is replaced; frame and browser are decoded afresh, because the size and
    // place rows may have changed them since the card was built.
    new TextFieldChangeDelegate(url, [weak](const std::string& text) {
        auto a = weak.lock();
        if (!a)
            return;
        const OpenBrowserText p = decodeOpenBrowserText(a->currentText());
        a->text.push(encodeOpenBrowserText(text, p.frame, p.browser));
    });
    row(kURLLabel, url, kURLInfo);
    row(kWidthLabel, browserSizeRow(action, true, m_palette), kWidthInfo);
    row(kHeightLabel, browserSizeRow(action, false, m_palette), kHeightInfo);
    row(kLocationLabel, makeBrowserLocationRow(action, bag), kLocationInfo);
    row(kPreviewLabel, makeSnapshotPreview(action, bag), kPreviewInfo);
    return card;
}

CardView* ActionDetailBuilder::makeWindowFrameCard(const AutoActionPtr& action, DisposeBag& bag)
{
    using namespace browser_form;
    CardView* card = makeKindCard(action);
    makeLabeledRow(*card,
                   makeStandardRowLabel(tr8(kSavedFrameLabel), m_palette),
                   makeWindowFrameRow(action, bag),
                   tr8(kSavedFrameInfo));
    makeLabeledRow(*card,
                   makeStandardRowLabel(tr8(kPreviewLabel), m_palette),
                   makeSnapshotPreview(action, bag),
                   tr8(kFramePreviewInfo));
    return card;
}

// ---- Script ----

CardView* ActionDetailBuilder::makeScriptCard(const AutoActionPtr& action, DisposeBag&)
{
    using namespace script_form;
    CardView* card = makeKindCard(action);
    auto* allow = new QCheckBox(tr8(kAllowTitle));
    allow->setObjectName(QStringLiteral("scriptAllowTriggersCheckbox"));
    allow->setToolTip(tr8(kAllowTip));
    // For a script the count serves as a switch: 2 is on, 1 is off, and any other number shows as
    // off. Toggling writes 2 or 1, so a different number is replaced then.
    allow->setChecked(action->currentCount() == 2);
    std::weak_ptr<AutoAction> weak = action;
    new CheckboxToggleBridge(allow, [weak](bool on) {
        if (auto a = weak.lock())
            a->count.push(on ? 2 : 1);
    });
    makeLabeledRow(
        *card, makeStandardRowLabel(tr8(kExternalTriggerLabel), m_palette), allow, tr8(kExternalTriggerInfo));
    makeStretchedRow(*card,
                     makeStandardRowLabel(tr8(kImportsLabel), m_palette),
                     makeScriptImportsList(action),
                     tr8(script_card::kImportsInfo));
    // The editor is given the text as it is now and hands edits back through the callback; the
    // weak pointer lets an edit that comes after the action has gone fall away.
    makeStretchedRow(*card,
                     makeStandardRowLabel(tr8(kJavaScriptLabel), m_palette),
                     makeScriptEditor(action->currentText(),
                                      tr8(kPlaceholder),
                                      [weak](std::string text) {
                                          if (auto a = weak.lock())
                                              a->text.push(std::move(text));
                                      }),
                     tr8(kJavaScriptInfo));
    makeStretchedRow(*card,
                     makeStandardRowLabel(tr8(kFunctionsLabel), m_palette),
                     makeScriptFunctionReference(),
                     tr8(script_card::kFunctionsInfo));
    return card;
}

}  // namespace zemblaro

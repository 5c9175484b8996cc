#include "detail/ActionCards.h"

#include "ui/Bindings.h"
#include "ui/LayoutClearing.h"
#include "ui/TailTruncatedLabel.h"

#include "core/PuzzleSettings.h"
#include "core/ScriptImports.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DateTimePickerControl.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/FormRows.h"
#include "stores/ActionStore.h"
#include "stores/SharedScriptStore.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zemblaro {

namespace {

// Some of the texts hold characters such as → and ·, so the literals are read as UTF-8 and not as
// Latin-1.
QString tr8(const char* text)
{
    return QString::fromUtf8(text);
}

QFont sized(double px, QFont::Weight weight = QFont::Normal, bool mono = false)
{
    QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // The cast drops the fraction, so 11.9 would give 11 pixels.
    f.setPixelSize(static_cast<int>(px));
    f.setWeight(weight);
    return f;
}

void setColor(QWidget* w, const QColor& color)
{
    // Starts from the widget's own palette and replaces only WindowText, the role a QLabel draws
    // its text with, so its other colours stay as they are.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

QString twoDecimals(double v)
{
    // Locale-free, as every number the forms show.
    return QString::number(v, 'f', 2);
}

}  // namespace

// ---- Wait ----

std::string waitModeDescription(const ActionType& type)
{
    // Another kind of action has no wait mode, so its waitType is not looked at and the answer is
    // empty.
    if (type.kind != ActionType::Kind::wait)
        return {};
    switch (type.waitType) {
    case WaitType::click:
        return "Pause until the user clicks the mouse";
    case WaitType::enter:
        return "Pause until the user presses Enter";
    case WaitType::time:
        return "Continue when the scheduled time is reached";
    }
    return {};
}

// The forms with a date come first and keep their own date; a bare time is placed on `today`, so
// "09:30" becomes 09:30:00 of that day. Text that fits none of the four forms, empty text
// included, gives nothing.
std::optional<QDateTime> clockTimeFromText(std::string_view text, const QDate& today)
{
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QDateTime d = QDateTime::fromString(t, QString::fromLatin1(format));
        if (d.isValid())
            return d;
    }
    for (const char* format : {"HH:mm:ss", "HH:mm"}) {
        const QTime time = QTime::fromString(t, QString::fromLatin1(format));
        if (time.isValid()) {
            // A valid time can still give an invalid result, for instance when `today` itself is
            // not a valid date; the search ends there instead of trying the next format.
            const QDateTime d(today, time);
            if (d.isValid())
                return d;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string clockTimeText(const QDateTime& time)
{
    // This is the first format clockTimeFromText() tries, so a written time reads back to the same
    // second; milliseconds are dropped.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

QWidget* ActionDetailBuilder::makeClockTimeRow(const AutoActionPtr& action)
{
    auto* picker = new DateTimePickerControl();
    picker->includesSeconds = true;
    const auto read = clockTimeFromText(action->currentText(), QDate::currentDate());
    // Text that cannot be read shows the current moment instead. That moment is not written here;
    // the action's text changes only when onChange is called.
    picker->dateValue = read.value_or(QDateTime::currentDateTime());
    std::weak_ptr<AutoAction> weak = action;
    picker->onChange = [weak](const QDateTime& d) {
        if (auto a = weak.lock())
            a->text.push(clockTimeText(d));
    };
    picker->refreshTitle();
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return picker;
}

CardView* ActionDetailBuilder::makeWaitCard(const AutoActionPtr& action, DisposeBag&)
{
    using namespace wait_card;
    CardView* card = makeKindCard(action);
    auto* popup = new QComboBox();
    popup->setObjectName(QStringLiteral("waitTypePopup"));
    for (const char* item : kItems)
        popup->addItem(tr8(item));
    const ActionType type = action->type();
    int selected = 0;
    for (int i = 0; i < 3; ++i)
        if (type.kind == ActionType::Kind::wait && kOrder[i] == type.waitType)
            selected = i;
    popup->setCurrentIndex(selected);

    auto* options = new QWidget();
    options->setObjectName(QStringLiteral("waitOptions"));
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    options->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    std::weak_ptr<AutoAction> weak = action;
    QPointer<ActionDetailBuilder> self(this);
    QPointer<QWidget> weakOptions(options);
    auto rebuildOptions = [self, weak, weakOptions] {
        auto a = weak.lock();
        if (!self || !a || !weakOptions)
            return;
        auto* layout = weakOptions->layout();
        clearLayout(*layout, RemovedWidgets::deleteLater);
        QWidget* view = nullptr;
        const ActionType t = a->type();
        if (t.kind != ActionType::Kind::wait || t.waitType == WaitType::time) {
            view = self->makeClockTimeRow(a);
        } else {
            auto* label = new QLabel(QString::fromStdString(waitModeDescription(t)));
            label->setObjectName(QStringLiteral("waitDescription"));
            setColor(label, secondaryLabelColor(self->m_palette));
            view = label;
        }
        layout->addWidget(view);
        layout->setAlignment(view, Qt::AlignLeft | Qt::AlignVCenter);
    };
    rebuildOptions();
    std::vector<WaitType> order(std::begin(kOrder), std::end(kOrder));
    new WaitTypeBridge(
        popup,
        action,
        order,
        m_services.actions,
        [self] {
            if (self && self->m_services.onScenarioFileChanged)
                self->m_services.onScenarioFileChanged();
        },
        rebuildOptions);
    makeLabeledRow(*card, makeStandardRowLabel(tr8(kTypeLabel), m_palette), popup, tr8(kTypeInfo));

    auto* row = new QWidget(card);
    row->setObjectName(QStringLiteral("labeledRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(14);
    QLabel* label = makeStandardRowLabel(tr8(kOptionsLabel), m_palette);
    fixRowLabelWidth(*label);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(options, 1);
    card->stack()->addWidget(row);
    return card;
}

// ---- Puzzle ----

QWidget* ActionDetailBuilder::makePuzzleThresholdRow(const AutoActionPtr& action, DisposeBag& bag)
{
    // The slider counts hundredths, so "%.2f" of its value is exactly what it stores.
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("puzzleThresholdSlider"));
    // QSlider holds whole numbers, so 30 to 100 stands for thresholds from 0.30 to 1.00.
    slider->setRange(30, 100);
    slider->setFixedWidth(170);
    auto* value = new QLabel();
    value->setObjectName(QStringLiteral("puzzleThresholdValue"));
    value->setFont(sized(12, QFont::Normal, true));
    setColor(value, secondaryLabelColor(m_palette));
    const double threshold = PuzzleSettings::decode(action->currentText()).threshold;
    // Rounding matters because the product can fall just short: 0.57 * 100 comes out slightly
    // below 57, and a plain cast would put the slider at 56.
    slider->setValue(static_cast<int>(std::lround(threshold * 100)));
    value->setText(twoDecimals(threshold));

    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLabel> weakValue(value);
    // Connected only after the first setValue(), which would otherwise emit valueChanged and write
    // to the action merely because the row was built.
    QObject::connect(slider, &QSlider::valueChanged, slider, [weak, weakValue](int v) {
        const double chosen = v / 100.0;
        if (auto a = weak.lock())
            setPuzzleThreshold(*a, chosen);
        if (weakValue)
            weakValue->setText(twoDecimals(chosen));
    });
    QPointer<QSlider> weakSlider(slider);
    // Keeps both controls in step with text that something other than the slider changed. The bag
    // holds the subscription, not the widgets, hence the checks on both pointers.
    bag.insert(observeOnMain<std::string>(action->text, slider, [weakSlider, weakValue](const std::string& text) {
        const double t = PuzzleSettings::decode(text).threshold;
        if (weakSlider) {
            // Without the blocker, setValue() would emit valueChanged and push the text again from
            // inside its own observer.
            const QSignalBlocker block(weakSlider.data());
            weakSlider->setValue(static_cast<int>(std::lround(t * 100)));
        }
        // The blocked signal cannot update the label, so it is set here directly.
        if (weakValue)
            weakValue->setText(twoDecimals(t));
    }));
    return makeHStack({slider, value}, 8);
}

QWidget* ActionDetailBuilder::makePuzzleTimeoutRow(const AutoActionPtr& action)
{
    const PuzzleSettings p = PuzzleSettings::decode(action->currentText());
    std::weak_ptr<AutoAction> weak = action;
    return makeValueUnitRow(
        p.timeout,
        p.timeoutIsMinutes,
        30,
        weakActionValueSetter<double>(action, setPuzzleTimeout),
        [weak](bool minutes) {
            auto a = weak.lock();
            if (!a)
                return;
            // Decodes the text as it is now and not the `p` from when the row was built; otherwise
            // switching the unit would bring back a timeout or threshold that has been edited
            // since.
            PuzzleSettings s = PuzzleSettings::decode(a->currentText());
            // Only the unit changes and the number is kept, so a timeout of 30 stays 30 in the new
            // unit.
            s.timeoutIsMinutes = minutes;
            a->text.push(s.encode());
        },
        [weak] {
            // Reads the number afresh on each call, for the same reason; 30.0 is answered only
            // once the action is gone.
            auto a = weak.lock();
            return a ? PuzzleSettings::decode(a->currentText()).timeout : 30.0;
        });
}

// ---- Script: imports and function reference ----

namespace script_card {

// Tries the name out: it is written as an import of an empty script and read back. A name that
// returns altered, split or not at all is refused, because its import could not be matched to the
// shared script later.
bool importableName(const std::string& name)
{
    // A line break would end the import line early and leave the rest of the name behind as script
    // text.
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos)
        return false;
    const auto read = ScriptImports::scriptImports(ScriptImports::addScriptImport(name, ""));
    return read.size() == 1 && read[0] == name;
}

// The table is built at the first call and shared by later ones, so callers get a reference to the
// same list. The order of groups and entries here is the order in which
// makeScriptFunctionReference() shows them.
const std::vector<FunctionGroup>& scriptFunctionGroups()
{
    static const std::vector<FunctionGroup> groups{
        {"Mouse",
         {{"click(x, y, opts?)", "Click at screen coordinates"},
          {"rightClick(x, y, opts?)", "Right-click at screen coordinates"},
          {"doubleClick(x, y, opts?)", "Double-click at screen coordinates"},
          {"drag(points, opts?)", "Drag along a path of [x,y] points"},
          {"scroll(direction, ticks?)", "Scroll the wheel (\"up\"/\"down\"/\"left\"/\"right\")"},
          {"mouseDown(x, y, opts?)", "Press and hold the mouse button"},
          {"mouseMove(x, y)", "Move the pointer"},
          {"mouseUp(x, y, opts?)", "Release the mouse button"}}},
        {"Keyboard", {{"key(spec)", "Press a key (\":enter\", \"cmd+a\") or type literal text"}}},
        {"Timing",
         {{"sleep(ms)", "Pause for milliseconds"},
          {"waitUntil(time)", "Wait until a clock time (\"HH:mm[:ss]\")"},
          {"waitForClick()", "Wait until the user clicks"},
          {"waitForEnter()", "Wait until the user presses Enter"}}},
        {"OCR",
         {{"ocr(rect, opts?)", "Recognize and return all text in the area"},
          {"ocrClick(rect, word, opts?)", "Find the text and click it"},
          {"ocrScroll(rect, word, opts?)", "Scroll until the text appears, then click it"}}},
        {"Image",
         {{"imageMatch(rect, png, opts?)", "Find an image in the area → {found, x, y}"},
          {"imageScroll(rect, png, opts?)", "Scroll until the image appears, then click it"}}},
        {"Browser · Window",
         {{"openBrowser(url, frame?)", "Open a URL in the browser"},
          {"windowFrame(frame)", "Move/resize the frontmost window"}}},
        {"Variables",
         {{"getVariable(name)", "Read a variable's value"},
          {"setVariable(name, value, type?)", "Save a value into a variable"}}},
        {"Shared Tables", {{"readTable(idOrName, opts?)", "Read a shared table's rows (filter/sort/limit)"}}},
        {"Scenario · Flow Mode",
         {{"gotoScenario(idOrName)", "End the script and jump to the scenario"},
          {"exitScenario()", "End the current scenario only"},
          {"runAction(name, exclusive?)", "Run another action in this scenario, then continue"},
          {"runSubScenario(idOrName)", "Run a whole scenario in place, then continue"},
          {"setFlowMode(name)", "Switch the active flow mode by name"},
          {"getFlowMode()", "Current flow mode name"}}},
        {"AI", {{"aiGen(rect, instruction)", "Let AI act on the captured area"}}},
        {"Network", {{"http(method, url, opts?)", "Synchronous HTTP request → {ok, status, body}"}}},
        {"Utility",
         {{"log(message)", "Write a message to the log pane"}, {"random(min, max)", "Random number in the range"}}},
    };
    return groups;
}

}  // namespace script_card

CopyOnClickLabel::CopyOnClickLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("copyOnClickLabel"));
    setCursor(Qt::PointingHandCursor);
    // The colour is taken once, at construction, and each flash ends by restoring it. It is not
    // read at the click, since a second click during a flash would then take the highlight for the
    // normal colour.
    m_normal = palette().color(QPalette::WindowText);
}

bool CopyOnClickLabel::isFlashing() const
{
    // The timer does not exist before the first click, so the pointer is tested first.
    return m_flashReset && m_flashReset->isActive();
}

void CopyOnClickLabel::mousePressEvent(QMouseEvent* event)
{
    QApplication::clipboard()->setText(text());
    setColor(this, palette().color(QPalette::Highlight));
    // Made at the first click and reused from then on. The label is its parent, so the timer and
    // its callback go with the label.
    if (!m_flashReset) {
        m_flashReset = new QTimer(this);
        m_flashReset->setSingleShot(true);
        m_flashReset->setInterval(600);
        connect(m_flashReset, &QTimer::timeout, this, [this] { setColor(this, m_normal); });
    }
    // Starting a running timer begins the 600 ms again: a second click after 400 ms ends the flash
    // at 1000 ms.
    m_flashReset->start();
    // An accepted press is not passed on to the parent widget.
    event->accept();
}

QWidget* ActionDetailBuilder::makeScriptFunctionReference()
{
    using namespace script_card;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("functionReference"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(8, 6, 8, 6);
    stack->setSpacing(3);
    bool first = true;
    for (const FunctionGroup& group : scriptFunctionGroups()) {
        if (!first)
            stack->addSpacing(10);
        first = false;
        auto* title = new QLabel(tr8(group.title));
        title->setObjectName(QStringLiteral("functionGroupTitle"));
        title->setFont(sized(10, QFont::DemiBold));
        setColor(title, tertiaryLabelColor(m_palette));
        stack->addWidget(title);
        for (const FunctionEntry& entry : group.entries) {
            auto* row = new QWidget();
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(10);
            auto* signature = new CopyOnClickLabel(tr8(entry.signature));
            signature->setFont(sized(11, QFont::Normal, true));
            signature->setFixedWidth(215);
            signature->setToolTip(tr8(entry.signature) + QStringLiteral("\n") + tr8(kClickToCopy));
            // Cut at its end with an ellipsis where the pane is narrow, never clipped mid-letter.
            auto* summary = new TailTruncatedLabel();
            summary->setText(tr8(entry.summary));
            summary->setObjectName(QStringLiteral("functionSummary"));
            summary->setFont(sized(11));
            summary->setToolTip(tr8(entry.summary));
            summary->setMinimumWidth(40);
            summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setColor(summary, secondaryLabelColor(m_palette));
            layout->addWidget(signature, 0, Qt::AlignBaseline);
            layout->addWidget(summary, 1, Qt::AlignBaseline);
            stack->addWidget(row);
        }
    }
    stack->addStretch(1);
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("functionReferenceScroll"));
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedHeight(150);
    scroll->setMinimumWidth(240);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return scroll;
}

QWidget* ActionDetailBuilder::makeScriptImportsList(const AutoActionPtr& action)
{
    using namespace script_card;
    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("scriptImports"));
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    std::weak_ptr<AutoAction> weak = action;
    QPointer<ActionDetailBuilder> self(this);
    // Each add or remove changes the text and rebuilds the pane, which the editor records as
    // one undo step.
    auto changed = [self, weak](const std::string& text, const std::string& line) {
        auto a = weak.lock();
        if (!a)
            return;
        // Pushed before anything is reported, so that a rebuild started by onActionTypeChanged
        // reads the new imports. The push needs only the action; the log line and the rebuild also
        // need the builder to be alive.
        a->text.push(text);
        if (!self)
            return;
        self->log(line);
        if (self->m_services.onActionTypeChanged)
            self->m_services.onActionTypeChanged();
    };

    std::vector<SharedScript> scripts;
    // Without a store `scripts` stays empty, so each import is shown as missing and the hint
    // appears, just as with a store that holds no scripts.
    if (SharedScriptStore* sharedScripts = m_services.sharedScripts) {
        // The scripts are copied under the lock, which is released at the end of this block, so
        // the widgets are built without holding it.
        std::lock_guard guard(sharedScripts->lock());
        scripts = sharedScripts->scriptsStorage();
    }
    const std::vector<std::string> imports = ScriptImports::scriptImports(action->currentText());
    for (const std::string& name : imports) {
        // Matches by exact name. An import whose script is gone keeps its row, marked as missing,
        // so that it can still be removed.
        const bool present
            = std::any_of(scripts.begin(), scripts.end(), [&](const SharedScript& s) { return s.name == name; });
        auto* remove = new QPushButton(tr8(kRemoveTitle));
        remove->setObjectName(QStringLiteral("removeImportButton"));
        remove->setToolTip(tr8(kRemoveTip));
        remove->setProperty("importName", QString::fromStdString(name));
        remove->setFixedWidth(28);
        // The closure takes its own copy of the name, because the list the loop walks no longer
        // exists when the click arrives. The text is read at the click too, so script edits made
        // since the row was built are kept.
        new ClosureButtonBridge(remove, [weak, name, changed] {
            if (auto a = weak.lock())
                changed(ScriptImports::removeScriptImport(name, a->currentText()),
                        std::string("🗑 ") + kImportRemoved + ": " + name);
        });
        const QString shown
            = present ? QString::fromStdString(name) : tr8(kMissingFormat).arg(QString::fromStdString(name));
        auto* label = new QLabel(shown);
        label->setObjectName(QStringLiteral("importName"));
        label->setFont(sized(12, QFont::Normal, true));
        label->setProperty("missing", !present);
        setColor(label, present ? m_palette.color(QPalette::WindowText) : QColor(255, 59, 48));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* row = new QWidget();
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        rowLayout->addWidget(remove, 0, Qt::AlignVCenter);
        rowLayout->addWidget(label, 1, Qt::AlignVCenter);
        layout->addWidget(row);
    }

    // The hint takes the place of the add button; rows for imports the script already has remain
    // above it.
    if (scripts.empty()) {
        auto* hint = new QLabel(tr8(kNoSharedScripts));
        hint->setObjectName(QStringLiteral("noSharedScriptsHint"));
        hint->setFont(sized(11));
        setColor(hint, secondaryLabelColor(m_palette));
        layout->addWidget(hint, 0, Qt::AlignLeft);
        return list;
    }
    std::vector<std::string> candidates;
    // With scripts a, b and c and imports a and x, the candidates are b and c, in the store's
    // order. A name that would not survive as an import line is never offered.
    for (const SharedScript& s : scripts)
        if (std::find(imports.begin(), imports.end(), s.name) == imports.end() && importableName(s.name))
            candidates.push_back(s.name);
    // With nothing left to import there is no button, rather than one that opens an empty menu.
    if (candidates.empty())
        return list;
    auto* add = new QToolButton();
    add->setObjectName(QStringLiteral("addImportButton"));
    add->setText(tr8(kAddImportTitle));
    add->setPopupMode(QToolButton::InstantPopup);
    add->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    auto* menu = new QMenu(add);
    menu->setObjectName(QStringLiteral("addImportMenu"));
    for (const std::string& name : candidates) {
        QAction* item = menu->addAction(QString::fromStdString(name));
        item->setData(QString::fromStdString(name));
        // The button is the context object, so the connection ends when it is destroyed.
        QObject::connect(item, &QAction::triggered, add, [weak, name, changed] {
            auto a = weak.lock();
            // Only a name that reads back unchanged becomes an import line.
            if (!a || !importableName(name))
                return;
            // The import is added to the text as it is at the click, not to the text the list was
            // built from.
            changed(ScriptImports::addScriptImport(name, a->currentText()),
                    std::string("➕ ") + kImportAdded + ": " + name);
        });
    }
    add->setMenu(menu);
    layout->addWidget(add, 0, Qt::AlignLeft);
    return list;
}

}  // namespace zemblaro

#include "detail/ActionDetailBuilder.h"

#include "ui/Bindings.h"
#include "ui/LayoutFitting.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "detail/ActionKindTable.h"
#include "detail/ActionSymbols.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/ScrollWheelGuard.h"
#include "detail/TablePickerRow.h"
#include "stores/ActionStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zemblaro {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Writes a colour for a Qt style sheet. The alpha stays on QColor's 0 to 255 scale, so a tint set
// to 0.15 comes out as 38.
QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QLabel* unitLabel(const QString& unit, const QPalette& palette)
{
    auto* label = new QLabel(unit);
    label->setObjectName(QStringLiteral("unitLabel"));
    QFont f = QApplication::font();
    f.setPixelSize(11);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, tertiaryLabelColor(palette));
    label->setPalette(p);
    return label;
}

// Puts the views side by side in a new box, which becomes their parent through its layout. The
// fixed horizontal policy keeps the row at its natural width, so a wide card does not pull a field
// and its unit apart.
QWidget* hstack(std::initializer_list<QWidget*> views, int spacing)
{
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views)
        layout->addWidget(v, 0, Qt::AlignVCenter);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return box;
}

}  // namespace

// The parameter has been moved from by the time picks is set, so picks must read from m_services.
// Members are initialised in the order they are declared, so m_services has to be declared before
// picks.
ActionDetailBuilder::ActionDetailBuilder(ActionDetailServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , picks(m_services.picks)
{}

QWidget* ActionDetailBuilder::build(const AutoActionPtr& action, DisposeBag& bag, const QPalette& palette)
{
    m_palette = palette;
    if (!action)
        return makePlaceholderView(QString::fromUtf8(kNoSelectionText), palette);

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("detailStack"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(28, 24, 28, 32);
    stack->setSpacing(14);
    stack->addWidget(makeHeaderCard(action));
    for (QWidget* card : sections(action, bag))
        stack->addWidget(card);
    stack->addStretch(1);

    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("detailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    new ScrollWheelGuard(scroll);
    // The pane scrolls only vertically, so it is never narrower than its widest row: also once
    // the texts that its rows are given on the main queue have come.
    QPointer<QScrollArea> weakScroll(scroll);
    auto fitWidth = [weakScroll, content] {
        if (weakScroll)
            weakScroll->setMinimumWidth(content->minimumSizeHint().width()
                                        + weakScroll->verticalScrollBar()->sizeHint().width());
    };
    fitWidth();
    followLayout(*content, fitWidth);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("detailPane"));
    root->setAutoFillBackground(true);
    QPalette p = root->palette();
    p.setColor(QPalette::Window, palette.color(QPalette::Window));
    root->setPalette(p);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return root;
}

QWidget* ActionDetailBuilder::multiSelectionPlaceholder(int count, const QPalette& palette)
{
    return makePlaceholderView(QString::fromUtf8(kMultiSelectionText).arg(count), palette);
}

std::string ActionDetailBuilder::cardTitle(const ActionType& type)
{
    return actionKindRow(type).cardTitle;
}

CardView* ActionDetailBuilder::makeKindCard(const AutoActionPtr& action)
{
    return new CardView(qs(cardTitle(action->type())), m_palette);
}

// The basic card comes first, then the kind's own cards in table order. The table holds pointers
// to member functions taking (action, bag), so a new card needs a method of that shape and an
// entry in the row of its kind.
std::vector<QWidget*> ActionDetailBuilder::sections(const AutoActionPtr& action, DisposeBag& bag)
{
    std::vector<QWidget*> cards;
    cards.push_back(makeBasicCard(action, bag));
    for (CardBuilder make : actionKindRow(action->type()).cards)
        cards.push_back((this->*make)(action, bag));
    return cards;
}

// The table store is optional: without it the kind keeps its title but shows the pending card in
// place of the picker. The bag is unused and stays in the signature to match the call made in
// sections().
CardView* ActionDetailBuilder::makeTableCaptureCard(const AutoActionPtr& action, DisposeBag&)
{
    if (!m_services.tables)
        return makePendingCard(cardTitle(action->type()));
    CardView* card = makeKindCard(action);
    makeLabeledRow(
        *card,
        makeStandardRowLabel(QString::fromUtf8(kTableLabel), m_palette),
        makeTablePickerRow(
            action, *m_services.tables, m_services.actions, m_services.notifications, m_services.onManageTables),
        QString::fromUtf8(kTableInfo));
    return card;
}

// Stands in for a form that cannot be offered. The pendingForm property lets other code tell such
// a card from a real one without comparing titles.
CardView* ActionDetailBuilder::makePendingCard(const std::string& title)
{
    auto* card = new CardView(qs(title), m_palette);
    card->setProperty("pendingForm", true);
    makeLabeledRow(
        *card, makeStandardRowLabel(QString::fromUtf8(kPendingFormLabel), m_palette), makePendingRowText(), {});
    return card;
}

// Lays out the symbol badge, the name pill and the info button in one row. The stretch after the
// pill takes the free width, which keeps the button at the right edge.
QWidget* ActionDetailBuilder::makeHeaderCard(const AutoActionPtr& action)
{
    const ActionType type = action->type();
    auto* header = new QWidget();
    header->setObjectName(QStringLiteral("headerCard"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const QColor accent = m_palette.color(QPalette::Highlight);
    QColor tint = accent;
    tint.setAlphaF(0.15f);
    auto* badge = new QFrame(header);
    badge->setObjectName(QStringLiteral("symbolBadge"));
    badge->setFixedSize(28, 28);
    // The selector names the badge itself, so the background and rounded corners do not spread to
    // the symbol label inside it.
    badge->setStyleSheet(QStringLiteral("QFrame#symbolBadge { background: %1; border-radius: 6px; }").arg(rgba(tint)));
    auto* badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(badge);
    symbol->setObjectName(QStringLiteral("symbolImage"));
    symbol->setFixedSize(16, 16);
    symbol->setAlignment(Qt::AlignCenter);
    const ActionKindRow& kind = actionKindRow(type);
    const QString name = qs(kind.displayName);
    // A kind whose symbols cannot be drawn keeps an empty badge.
    const QPixmap image = symbolImage(type, 16, accent, qApp->devicePixelRatio());
    if (!image.isNull())
        symbol->setPixmap(image);
    // The symbol is only a picture, so the kind's name is given to assistive tools, even when the
    // badge is empty.
    symbol->setAccessibleName(name);
    badgeLayout->addWidget(symbol, 0, Qt::AlignCenter);
    layout->addWidget(badge);

    auto* pill = new QLabel(name, header);
    pill->setObjectName(QStringLiteral("namePill"));
    QFont pillFont = QApplication::font();
    pillFont.setPixelSize(11);
    pill->setFont(pillFont);
    pill->setWordWrap(false);
    pill->setStyleSheet(QStringLiteral("QLabel#namePill { background: %1; border: 1px solid %2; border-radius: 10px; "
                                       "padding: 4px 10px; color: %3; }")
                            .arg(rgba(cardBackgroundColor(m_palette)),
                                 rgba(separatorColor(m_palette)),
                                 rgba(secondaryLabelColor(m_palette))));
    // Hugs its text, but a long name is clipped rather than pushing the info button away.
    pill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    pill->setMinimumWidth(24);
    layout->addWidget(pill);
    layout->addStretch(1);

    auto* info = new QToolButton(header);
    info->setObjectName(QStringLiteral("headerInfoButton"));
    info->setAutoRaise(true);
    info->setIcon(makeInfoButton({}, m_palette)->icon());
    info->setIconSize(QSize(18, 18));
    info->setFixedSize(22, 22);
    info->setAccessibleName(QStringLiteral("Info"));
    info->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    auto* bridge = new ActionInfoButtonBridge(QString::fromUtf8(kind.descriptionText), info);
    // The bridge is the context object of the connection, so Qt drops the connection when the
    // bridge is destroyed and the lambda cannot use a dead pointer to it.
    connect(info, &QToolButton::clicked, bridge, [bridge, info] { bridge->show(info); });
    layout->addWidget(info);
    return header;
}

CardView* ActionDetailBuilder::makeBasicCard(const AutoActionPtr& action, DisposeBag& bag)
{
    auto* card = new CardView(QString::fromUtf8(kBasicTitle), m_palette);
    card->setProperty("basicCard", true);
    auto label = [this](const char* text) {
        return makeStandardRowLabel(QString::fromUtf8(text), m_palette);
    };
    makeLabeledRow(*card, label(kNameLabel), makeNameField(action), {});
    // A wait action gets no delay row. makeDelayControl() is then not called, so no delay unit
    // observer enters the bag either.
    if (action->type().kind != ActionType::Kind::wait)
        makeLabeledRow(*card, label(kDelayLabel), makeDelayControl(action, bag), QString::fromUtf8(kDelayInfo));
    makeLabeledRow(*card, label(kDisabledLabel), makeSkipCheckbox(action), QString::fromUtf8(kDisabledInfo));
    makeLabeledRow(
        *card, label(kSkipConditionLabel), makeSkipConditionField(action), QString::fromUtf8(kSkipConditionInfo));
    return card;
}

// An edit sets the name, saves the action and then tells the owner, in that order, so a listener
// that reads the action or the store in onActionRenamed finds the new name. If the action or the
// builder is gone, the edit is dropped.
QLineEdit* ActionDetailBuilder::makeNameField(const AutoActionPtr& action)
{
    auto* field = new QLineEdit(qs(action->name()));
    field->setObjectName(QStringLiteral("nameField"));
    field->setMinimumWidth(180);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    std::weak_ptr<AutoAction> weak = action;
    QPointer<ActionDetailBuilder> builder(this);
    new TextFieldChangeDelegate(field, [weak, builder](const std::string& text) {
        auto a = weak.lock();
        if (!a || !builder)
            return;
        // Reported again when editing ends; an unchanged name saves nothing more.
        if (a->name() == text)
            return;
        a->setName(text);
        builder->m_services.actions.save(*a);
        if (builder->m_services.onActionRenamed)
            builder->m_services.onActionRenamed();
    });
    return field;
}

// Index 0 is seconds and index 1 is minutes. Other methods here test the index, not the text, so
// the order of the two items must not change.
QComboBox* ActionDetailBuilder::makeUnitPopup(bool minutes)
{
    auto* popup = new QComboBox();
    popup->addItem(QString::fromUtf8(kSecondsUnit));
    popup->addItem(QString::fromUtf8(kMinutesUnit));
    popup->setCurrentIndex(minutes ? 1 : 0);
    return popup;
}

// Pairs the delay text with its unit popup. Typed text is turned into seconds and pushed into the
// action's delay; unlike the click count, it is not saved here. Text that does not read pushes
// nothing, so the last good delay stays.
QWidget* ActionDetailBuilder::makeDelayControl(const AutoActionPtr& action, DisposeBag& bag)
{
    const bool minutes = action->currentDelayUnitIsMinutes();
    auto* field = new QLineEdit(qs(durationFieldText(action->currentDelay(), minutes)));
    field->setObjectName(QStringLiteral("delayField"));
    field->setFixedWidth(90);
    QComboBox* popup = makeUnitPopup(minutes);
    popup->setObjectName(QStringLiteral("delayUnitPopup"));

    std::weak_ptr<AutoAction> weak = action;
    QPointer<QComboBox> weakPopup(popup);
    // Only whether the text reads as a number matters here and the result is thrown away, so it is
    // tested as seconds whatever unit is chosen.
    markUnreadableNumbers(field, NumberKind::decimal, [](const std::string& text) {
        return secondsFromFieldText(text, false, 0).has_value();
    });
    new TextFieldChangeDelegate(field, [weak, weakPopup](const std::string& text) {
        auto a = weak.lock();
        if (!a)
            return;
        // The unit is looked up at the moment of the edit, not when the field is built, so text
        // typed after a switch to minutes is read as minutes. If the popup is gone, seconds are
        // assumed.
        const bool inMinutes = weakPopup && weakPopup->currentIndex() != 0;
        if (auto seconds = secondsFromFieldText(text, inMinutes, 0))
            a->delay.push(*seconds);
    });

    QPointer<QLineEdit> weakField(field);
    // Rewrites the field from the stored delay in the unit named by the factor: 60 for minutes,
    // anything else for seconds. The delay itself is not changed. If the action is gone, a delay
    // of 0 is shown.
    auto refreshDelayField = [weak, weakField](double factor) {
        if (!weakField)
            return;
        auto a = weak.lock();
        weakField->setText(qs(durationFieldText(a ? a->currentDelay() : 0, factor == 60)));
    };
    new DelayUnitBridge(popup, weak, refreshDelayField);
    // Follows unit changes that did not start in this popup. When the popup already shows the
    // unit, nothing is touched, so a change made by the user does not come back and rewrite the
    // text. With index 0 and a new value of true, the popup moves to index 1 and the delay is
    // redrawn with factor 60.
    bag.insert(observeOnMain<bool>(action->delayUnitIsMinutes, popup, [weakPopup, refreshDelayField](const bool& m) {
        if (!weakPopup || (weakPopup->currentIndex() == 1) == m)
            return;
        weakPopup->setCurrentIndex(m ? 1 : 0);
        refreshDelayField(m ? 60 : 1);
    }));
    return hstack({field, popup}, 6);
}

// The bridge is given the action and the store, while this method only supplies the follow-up
// call. That call goes through a guarded pointer, so it does nothing once the builder is deleted.
QCheckBox* ActionDetailBuilder::makeSkipCheckbox(const AutoActionPtr& action)
{
    auto* checkbox = new QCheckBox(QString::fromUtf8(kSkipTitle));
    checkbox->setObjectName(QStringLiteral("skipCheckbox"));
    checkbox->setChecked(action->currentDisabled());
    QPointer<ActionDetailBuilder> builder(this);
    new DisabledToggleBridge(checkbox, action, m_services.actions, [builder] {
        if (builder && builder->m_services.onActionDisabledToggled)
            builder->m_services.onActionDisabledToggled();
    });
    return checkbox;
}

// The expression is stored and saved just as typed; its syntax is not checked here. The callback
// keeps a plain pointer to the store, so the store must outlive the field.
QLineEdit* ActionDetailBuilder::makeSkipConditionField(const AutoActionPtr& action)
{
    auto* field = new QLineEdit(qs(action->currentDisableExpr()));
    field->setObjectName(QStringLiteral("skipConditionField"));
    field->setPlaceholderText(QString::fromUtf8(kSkipConditionPlaceholder));
    field->setMinimumWidth(240);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    std::weak_ptr<AutoAction> weak = action;
    ActionStore* store = &m_services.actions;
    new TextFieldChangeDelegate(field, [weak, store](const std::string& text) {
        if (auto a = weak.lock()) {
            a->disableExpr.push(text);
            store->save(*a);
        }
    });
    return field;
}

// A whole number field that knows nothing of actions: the caller decides what to do in onChange,
// which may be empty. Marking and reporting read the text with the same arguments, so text marked
// as unreadable is not reported and the caller keeps its last value.
QLineEdit* ActionDetailBuilder::makeIntField(std::int64_t value, std::function<void(std::int64_t)> onChange)
{
    auto* field = new QLineEdit(QString::number(value));
    field->setObjectName(QStringLiteral("intField"));
    field->setFixedWidth(70);
    markUnreadableNumbers(
        field, NumberKind::whole, [](const std::string& text) { return readWholeNumber(text, true, 0).has_value(); });
    new TextFieldChangeDelegate(field, [onChange](const std::string& text) {
        if (auto typed = readWholeNumber(text, true, 0); typed && onChange)
            onChange(*typed);
    });
    return field;
}

QWidget* ActionDetailBuilder::makeClickRepeatField(const AutoActionPtr& action, DisposeBag& bag, const QString& unit)
{
    auto* field = new QLineEdit(QString::number(action->currentClicks()));
    field->setObjectName(QStringLiteral("clickRepeatField"));
    field->setFixedWidth(110);
    std::weak_ptr<AutoAction> weak = action;
    ActionStore* store = &m_services.actions;
    markUnreadableNumbers(
        field, NumberKind::whole, [](const std::string& text) { return readWholeNumber(text, false, 1).has_value(); });
    new TextFieldChangeDelegate(field, [weak, store](const std::string& text) {
        auto a = weak.lock();
        auto typed = readWholeNumber(text, false, 1);
        if (!a || !typed)
            return;
        // The count is kept at 1 or more: a typed text that reads as 0 is stored as 1.
        const std::int64_t clicks = std::max<std::int64_t>(1, *typed);
        // Stops an edit that leaves the count as it was from pushing and saving again.
        if (a->currentClicks() == clicks)
            return;
        a->clicks.push(clicks);
        // The editor's save window does not watch the clicks; they are stored here.
        store->save(*a);
    });
    QPointer<QLineEdit> weakField(field);
    // Shows counts changed elsewhere, but leaves the field alone while it has focus, so the text
    // is not replaced under the user's cursor. If a typed 0 was stored as 1, for example, the
    // field still says 0 at that moment.
    bag.insert(observeOnMain<std::int64_t>(action->clicks, field, [weakField](const std::int64_t& clicks) {
        if (!weakField || weakField->hasFocus())
            return;
        QString text = QString::number(clicks);
        if (weakField->text() != text)
            weakField->setText(text);
    }));
    return hstack({field, unitLabel(unit, m_palette)}, 6);
}

// Reads the text in the popup's current unit and hands seconds to the setter. A null popup means
// seconds. The setter is not called when no value comes back, and an empty setter is allowed.
void ActionDetailBuilder::timeoutTextChanged(const std::string& text,
                                             double fallbackSeconds,
                                             const QComboBox* popup,
                                             const std::function<void(double)>& setter)
{
    const bool minutes = popup && popup->currentIndex() == 1;
    if (auto seconds = secondsFromFieldText(text, minutes, fallbackSeconds); seconds && setter)
        setter(*seconds);
}

// A duration field with a unit popup, tied to no particular action: values leave through the two
// setters, the first of which takes seconds whatever unit is shown. storedSeconds is optional, and
// without it the field keeps the text as typed.
QWidget* ActionDetailBuilder::makeValueUnitRow(double seconds,
                                               bool minutes,
                                               double fallbackSeconds,
                                               std::function<void(double)> valueSetter,
                                               std::function<void(bool)> unitSetter,
                                               std::function<double()> storedSeconds)
{
    auto* field = new QLineEdit(qs(durationFieldText(seconds, minutes)));
    field->setObjectName(QStringLiteral("valueField"));
    field->setFixedWidth(110);
    QComboBox* popup = makeUnitPopup(minutes);
    popup->setObjectName(QStringLiteral("valueUnitPopup"));
    QPointer<QComboBox> weakPopup(popup);
    markUnreadableNumbers(field, NumberKind::decimal, [](const std::string& text) {
        return secondsFromFieldText(text, false, 0).has_value();
    });
    new TextFieldChangeDelegate(field, [fallbackSeconds, weakPopup, valueSetter](const std::string& text) {
        timeoutTextChanged(text, fallbackSeconds, weakPopup.data(), valueSetter);
    });
    new OCRSwitchUnitBridge(popup, field, minutes, fallbackSeconds, std::move(unitSetter), valueSetter);
    if (storedSeconds) {
        QPointer<QLineEdit> weakField(field);
        // When editing ends, the field is redrawn from what was really stored. If the caller's
        // setter turned a typed 2 into 5, the field then shows 5 in seconds. storedSeconds is
        // called without any check on the action, so it must cope by itself with an action that is
        // gone.
        connect(field, &QLineEdit::editingFinished, field, [weakField, weakPopup, storedSeconds] {
            if (weakField)
                weakField->setText(qs(durationFieldText(storedSeconds(), weakPopup && weakPopup->currentIndex() == 1)));
        });
    }
    return hstack({field, popup}, 6);
}

// Fixes the shared template to bool. The result has the shape makeValueUnitRow() expects for its
// unitSetter.
std::function<void(bool)> ActionDetailBuilder::weakActionBoolSetter(const AutoActionPtr& action,
                                                                    std::function<void(AutoAction&, bool)> set)
{
    return weakActionValueSetter<bool>(action, std::move(set));
}

}  // namespace zemblaro

/*
 * Draws the rows of the action list, the ring and background of a running row, and the gradient
 * progress bar. A row has two renderings: the delegate paints it directly, or a cell view placed
 * on it shows it with labels and an animated ring. Both take positions, colours and number font
 * from the same geometry, colour and number helpers, so a row should look alike when it changes
 * from one to the other. When an index has a widget, the delegate paints only the style's item
 * background and leaves the rest to that widget.
 */
#include "editor/ActionListViews.h"

#include "detail/ActionKindTable.h"
#include "detail/ActionSymbols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace {

constexpr const char* kDisabledSuffix = "Disabled";
constexpr const char* kRunningSuffix = "Running";
constexpr const char* kRunProgressLabel = "Run progress";
constexpr int kIconSize = 18;
constexpr int kSymbolSize = 14;
constexpr int kRingSize = 14;
constexpr qreal kDisabledOpacity = 0.35;

// The label colours of the platform's scheme, from the palette's text colour.
QColor labelColour(const QPalette& palette, qreal alpha)
{
    // Deriving every shade from the palette's text colour by alpha alone lets the rows follow
    // light and dark schemes.
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor primary(const QPalette& palette)
{
    return labelColour(palette, 0.85);
}

QColor secondary(const QPalette& palette)
{
    return labelColour(palette, 0.55);
}

QColor tertiary(const QPalette& palette)
{
    return labelColour(palette, 0.3);
}

QColor quaternary(const QPalette& palette)
{
    return labelColour(palette, 0.18);
}

QColor separator(const QPalette& palette)
{
    return labelColour(palette, 0.15);
}

const QColor kSystemBlue(0, 122, 255);
const QColor kSystemGreen(52, 199, 89);
const QColor kSystemTeal(48, 176, 199);

// One line of text in `area`, centred in whole pixels so that painted rows and the running row's
// labels put their text on the same pixel rows.
QRect line(const QRect& area, const QFontMetrics& metrics)
{
    return QRect(area.left(), area.top() + (area.height() - metrics.height()) / 2, area.width(), metrics.height());
}

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    // Inside the list a label inherits the viewport's Base background and would draw in Text.
    label->setForegroundRole(QPalette::WindowText);
}

void setOpacity(QWidget* w, qreal opacity)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    // Full opacity needs no effect, and setGraphicsEffect(nullptr) also deletes the old one, so a
    // widget reused for an enabled row is drawn directly again.
    if (opacity >= 1) {
        if (effect)
            w->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

}  // namespace

ActionRowGeometry ActionRowGeometry::of(const QRect& row)
{
    // Number 8 from the leading edge and 22 wide; the symbol 6 after it; the name 8 after the
    // symbol and up to 6 before the ring; the ring 10 before the trailing edge. All centred.
    const int middle = row.top() + row.height() / 2;
    // Edges are computed as left plus width because QRect::right() lies one pixel short of that.
    // In a row 200 wide and 28 high the number spans 8 to 30, the symbol starts at 36, the name at
    // 62 with width 108, and the ring at 176. Below 92 the name's width stays 0.
    ActionRowGeometry g;
    g.number = QRect(row.left() + 8, row.top(), 22, row.height());
    g.icon = QRect(g.number.left() + g.number.width() + 6, middle - kIconSize / 2, kIconSize, kIconSize);
    g.ring = QRect(row.left() + row.width() - 10 - kRingSize, middle - kRingSize / 2, kRingSize, kRingSize);
    const int nameLeft = g.icon.left() + g.icon.width() + 8;
    g.name = QRect(nameLeft, row.top(), std::max(0, g.ring.left() - 6 - nameLeft), row.height());
    return g;
}

ActionRowColours ActionRowColours::of(const QPalette& palette, bool disabled)
{
    // Disabled rows are dimmed twice, by fainter colours and by an opacity for symbol and name.
    // The two multiply: a tertiary colour of alpha 0.3 at opacity 0.35 shows at about 0.1.
    if (disabled)
        return {quaternary(palette), tertiary(palette), tertiary(palette), kDisabledOpacity};
    return {tertiary(palette), primary(palette), secondary(palette), 1.0};
}

ActionRowNumber ActionRowNumber::of(const QRect& row, const QString& text)
{
    constexpr int kPixelSize = 11;
    constexpr int kSmallestPixelSize = 7;
    // Clear of the running row's bar at the leading edge.
    constexpr int kLeadingRoom = 4;
    ActionRowNumber number;
    number.font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    number.font.setPixelSize(kPixelSize);
    number.box = ActionRowGeometry::of(row).number;
    // Fits the number in two steps: first the box grows towards the leading edge, then the font
    // shrinks. Short numbers return early with the normal size.
    int width = QFontMetrics(number.font).horizontalAdvance(text);
    if (width <= number.box.width())
        return number;
    // setLeft keeps the right edge, so right-aligned digits still end in the same column; the box
    // grows from 22 to 26 wide.
    number.box.setLeft(std::min(row.left() + kLeadingRoom, number.box.left()));
    // Tries 10, 9, 8 and 7 pixels and stops at the first size that fits. A number too wide even at
    // 7 keeps that size.
    for (int size = kPixelSize - 1; width > number.box.width() && size >= kSmallestPixelSize; --size) {
        number.font.setPixelSize(size);
        width = QFontMetrics(number.font).horizontalAdvance(text);
    }
    return number;
}

void paintActiveRowBackground(QPainter& painter, const QRect& row, const QRect& dirty)
{
    painter.save();
    QColor tint = kSystemBlue;
    tint.setAlphaF(0.18f);
    // Only the dirty part is tinted, as the colour is translucent and the caller decides which
    // area is being repainted.
    painter.fillRect(dirty, tint);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSystemBlue);
    // The bar covers the middle 60 percent of the height: in a row 30 high it starts 6 down and is
    // 18 long.
    painter.drawRoundedRect(QRectF(row.left(), row.top() + 0.2 * row.height(), 3, 0.6 * row.height()), 1.5, 1.5);
    painter.restore();
}

std::string actionRowAccessibilityLabel(std::int64_t row, const std::string& name, bool disabled, bool running)
{
    // The spoken number counts from 1, like the painted one: row 2 named "Wait" and running gives
    // "3. Wait, Running".
    std::string label = std::to_string(row + 1) + ". " + name;
    if (disabled)
        label += std::string(", ") + kDisabledSuffix;
    if (running)
        label += std::string(", ") + kRunningSuffix;
    return label;
}

// --- Ring

CircularProgressView::CircularProgressView(QWidget* parent)
    : QWidget(parent)
{
    // Clicks and drags on the ring pass through to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    // The animation drives only the filled fraction; each new value schedules a repaint, and
    // paintEvent turns the fraction into an arc.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_strokeEnd = v.toDouble();
        update();
    });
}

bool CircularProgressView::hasPath() const
{
    // A fill can start only after the first resize and at a usable size. Until then the wanted
    // duration waits in pendingDuration.
    return m_laidOut && width() > 3 && height() > 3;
}

bool CircularProgressView::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CircularProgressView::animateFill(double duration)
{
    m_animation->stop();
    // Stays in force when the duration is zero, negative or not a number: the ring is then full at
    // once.
    m_strokeEnd = 1;
    if (duration > 0) {
        // Seconds become milliseconds, capped so that the conversion fits an int: 3,000,000 s
        // would be 3.0e9 ms and is held at 2.0e9.
        m_animation->setDuration(static_cast<int>(std::min(duration * 1000, 2.0e9)));
        m_animation->start();
        m_strokeEnd = 0;
    }
    update();
}

void CircularProgressView::reset()
{
    // A waiting duration is dropped too, or a later resize would start a fill for a row that no
    // longer runs.
    pendingDuration.reset();
    m_animation->stop();
    m_strokeEnd = 0;
    update();
}

void CircularProgressView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_laidOut = true;
    if (!hasPath() || !pendingDuration)
        return;
    double duration = *pendingDuration;
    // Taken out before the fill starts, so later resizes do not restart it. At a size still too
    // small the duration keeps waiting for the next resize.
    pendingDuration.reset();
    animateFill(duration);
}

void CircularProgressView::paintEvent(QPaintEvent*)
{
    if (!hasPath())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by the line width, since the pen is centred on the circle and would otherwise be cut
    // off at the widget's edge.
    const qreal r = std::min(width(), height()) / 2.0 - lineWidth;
    QRectF circle(width() / 2.0 - r, height() / 2.0 - r, 2 * r, 2 * r);
    p.setPen(QPen(separator(palette()), lineWidth));
    p.drawEllipse(circle);
    if (m_strokeEnd <= 0)
        return;
    // Qt measures arcs in sixteenths of a degree from three o'clock, anticlockwise. A quarter
    // filled gives a span of -1440, which is 90 degrees clockwise.
    p.setPen(QPen(kSystemGreen, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // From the top, clockwise.
    p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(m_strokeEnd * 360 * 16)));
}

// --- Cell

ActionListCellView::ActionListCellView(QWidget* parent)
    : QWidget(parent)
{
    // The cell lies over a background that the delegate has already painted, so it leaves its own
    // transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    numberLabel = new QLabel(this);
    numberLabel->setObjectName("numberLabel");
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    iconView = new QLabel(this);
    iconView->setObjectName("iconView");
    iconView->setAlignment(Qt::AlignCenter);

    nameLabel = new QLabel(this);
    nameLabel->setObjectName("nameLabel");
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    progressView = new CircularProgressView(this);
    progressView->setObjectName("progressView");
    progressView->hide();
    // Needs all four children, as it places each of them.
    layoutParts();
}

void ActionListCellView::configure(std::int64_t number,
                                   const ActionType& type,
                                   const std::string& name,
                                   bool disabled,
                                   std::optional<double> runningDelay)
{
    ActionRowState state;
    state.row = number;
    state.type = type;
    state.name = name;
    state.disabled = disabled;
    // The delay alone decides here whether the row counts as running; a call without one shows no
    // ring.
    state.running = runningDelay.has_value();
    state.runningDelay = runningDelay;
    configure(state);
}

void ActionListCellView::configure(const ActionRowState& state)
{
    // The state and the number text come before layoutParts, which shortens the name from the
    // state and sizes the number's font by its text.
    m_state = state;
    const ActionRowColours colours = ActionRowColours::of(palette(), state.disabled);
    numberLabel->setText(QString::number(state.row + 1));
    layoutParts();
    setTextColour(numberLabel, colours.number);
    setTextColour(nameLabel, colours.name);
    // Rendered at the widget's pixel ratio so that the symbol stays sharp on dense screens.
    iconView->setPixmap(symbolImage(state.type, kSymbolSize, colours.icon, devicePixelRatioF()));
    iconView->setAccessibleDescription(QString::fromStdString(displayName(state.type)));
    setOpacity(nameLabel, colours.opacity);
    setOpacity(iconView, colours.opacity);

    // Configuring a running row again restarts its fill from empty. A ring without its first
    // layout only stores the delay, and its resizeEvent starts the fill.
    if (state.runningDelay) {
        progressView->show();
        if (progressView->hasPath())
            progressView->animateFill(*state.runningDelay);
        else
            progressView->pendingDuration = *state.runningDelay;
    } else {
        progressView->hide();
        // Hiding alone would leave the animation running and a stored delay waiting.
        progressView->reset();
    }
    setAccessibleName(QString::fromStdString(
        actionRowAccessibilityLabel(state.row, state.name, state.disabled, state.runningDelay.has_value())));
}

void ActionListCellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void ActionListCellView::layoutParts()
{
    const ActionRowGeometry g = ActionRowGeometry::of(rect());
    // Depends on the number's text as well as the size, so it is worked out again on each layout.
    const ActionRowNumber number = ActionRowNumber::of(rect(), numberLabel->text());
    numberLabel->setFont(number.font);
    numberLabel->setGeometry(line(number.box, QFontMetrics(number.font)));
    iconView->setGeometry(g.icon);
    nameLabel->setGeometry(line(g.name, nameLabel->fontMetrics()));
    progressView->setGeometry(g.ring);
    elideName();
}

void ActionListCellView::elideName()
{
    const QString full = QString::fromStdString(m_state.name);
    const int room = std::max(0, nameLabel->width());
    // With no room, as before the first real layout, the full name is kept rather than reduced to
    // nothing; the next resize shortens it. The tool tip carries the full name in either case.
    nameLabel->setText(room > 0 ? nameLabel->fontMetrics().elidedText(full, Qt::ElideRight, room) : full);
    nameLabel->setToolTip(full);
}

// --- Row background

ActiveRowView::ActiveRowView(QWidget* parent)
    : QWidget(parent)
{
    // Lets the list show through while the row is inactive and under the translucent tint while it
    // is active.
    setAttribute(Qt::WA_TranslucentBackground);
}

void ActiveRowView::paintEvent(QPaintEvent* event)
{
    if (!isActive)
        return;  // the list draws its normal background below
    QPainter p(this);
    paintActiveRowBackground(p, rect(), event->rect());
}

// --- Delegate

QString ActionListDelegate::shownName(const ActionRowState& state, const QFontMetrics& metrics, const QRect& row)
{
    // Uses the same name area and elision as the cell view, so both shorten a name at the same
    // letter when their fonts match.
    const QRect room = ActionRowGeometry::of(row).name;
    return metrics.elidedText(QString::fromStdString(state.name), Qt::ElideRight, std::max(0, room.width()));
}

const QPixmap& ActionListDelegate::symbol(const ActionType& type, const QColor& colour, qreal devicePixelRatio) const
{
    static const QPixmap none;
    // A kind without a symbol gets the shared null picture, which paint() recognises and skips.
    const auto name = symbolNameFor(type);
    if (!name)
        return none;
    // The ratio is rounded to hundredths, 1.25 to 125, so that the key compares whole numbers
    // instead of floating-point ones.
    auto key = std::make_tuple(*name, colour.rgba(), static_cast<int>(std::lround(devicePixelRatio * 100)));
    auto found = m_symbols.find(key);
    if (found == m_symbols.end()) {
        // Palettes come and go; the colours of the ones in use stay few.
        if (m_symbols.size() > 256)
            m_symbols.clear();
        found = m_symbols.emplace(key, drawSymbol(*name, kSymbolSize, colour, devicePixelRatio)).first;
    }
    // The reference points into the cache, which a later miss may clear, so a caller has to finish
    // with it before asking for another symbol.
    return found->second;
}

void ActionListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // With text and display flag removed, the style draws only the item's background and
    // selection; the name is painted below with its own position and colour.
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    // Painting on would show every text twice, since the cell view is translucent.
    if (view && view->indexWidget(index))
        return;  // the row's own cell view shows the rest
    // The state comes from the concrete model, not through data(). Under another model, or for a
    // row outside the list, only the style's background appears.
    const auto* model = dynamic_cast<const ActionListItemModel*>(index.model());
    const auto state = model ? model->rowState(index.row()) : std::nullopt;
    if (!state)
        return;

    const QRect row = option.rect;
    const ActionRowGeometry g = ActionRowGeometry::of(row);
    const ActionRowColours colours = ActionRowColours::of(option.palette, state->disabled);
    // Saved only after the early returns, so each save meets its restore and the next row starts
    // with a clean painter state.
    painter->save();
    if (state->running)
        paintActiveRowBackground(*painter, row, row);
    const QString numberText = QString::number(state->row + 1);
    const ActionRowNumber number = ActionRowNumber::of(row, numberText);
    painter->setFont(number.font);
    painter->setPen(colours.number);
    painter->drawText(line(number.box, QFontMetrics(number.font)), Qt::AlignRight | Qt::AlignVCenter, numberText);

    // Set after the number is drawn, so a disabled row dims its symbol and name but not its
    // number, as in the cell view.
    painter->setOpacity(colours.opacity);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap& picture = symbol(state->type, colours.icon, ratio);
    if (!picture.isNull()) {
        // Centring needs logical size, not pixels: a picture 28 pixels wide at ratio 2 counts as
        // 14 and sits 2 inside the 18-wide box.
        const QSizeF size = picture.deviceIndependentSize();
        painter->drawPixmap(QPointF(g.icon.left() + (g.icon.width() - size.width()) / 2,
                                    g.icon.top() + (g.icon.height() - size.height()) / 2),
                            picture);
    }
    const QFontMetrics nameMetrics(option.font);
    painter->setFont(option.font);
    painter->setPen(colours.name);
    painter->drawText(line(g.name, nameMetrics), Qt::AlignLeft | Qt::AlignVCenter, shownName(*state, nameMetrics, row));
    painter->restore();
}

QSize ActionListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The height is fixed whatever the text or font, so the list need not measure its rows.
    return {option.rect.width(), ActionRowGeometry::kRowHeight};
}

// --- Progress bar

GradientProgressBar::GradientProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QString::fromUtf8(kRunProgressLabel));
    setAccessibleDescription(QString::number(accessibilityValue(0)));
}

double GradientProgressBar::fraction(double minValue, double maxValue, double value)
{
    // The lower bound on the span avoids dividing by zero when both limits are equal. The result
    // is not clamped here: 0 to 4 at 1 gives 0.25, and a value of 6 gives 1.5.
    return (value - minValue) / std::max(maxValue - minValue, 0.0001);
}

int GradientProgressBar::accessibilityValue(double f)
{
    // The negated test also catches not-a-number, so lround sees only finite values below 1 or the
    // 0 that replaces negatives. A fraction of 0.256 gives 26.
    if (!(f < 1))
        return 100;
    return static_cast<int>(std::lround(std::max(f, 0.0) * 100));
}

void GradientProgressBar::valuesChanged()
{
    // Painting reads the fields afresh, but the accessible text is a stored copy and has to be
    // renewed whenever one of them changes.
    setAccessibleDescription(QString::number(accessibilityValue(fraction(minValue, maxValue, doubleValue))));
    update();
}

void GradientProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = std::min(width(), height()) / 2.0;
    p.setBrush(separator(palette()));
    p.drawRoundedRect(rect(), r, r);
    double f = fraction(minValue, maxValue, doubleValue);
    // At or below the minimum only the empty track is left.
    if (!(f > 0))
        return;
    // The gradient spans the whole track, not just the filled part, so each position keeps its
    // colour while the bar grows.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, palette().color(QPalette::Highlight));
    gradient.setColorAt(1, kSystemTeal);
    p.setBrush(gradient);
    // The fill is capped at the track's width for values above the maximum.
    p.drawRoundedRect(QRectF(0, 0, std::min(f, 1.0) * width(), height()), r, r);
}

}  // namespace zemblaro

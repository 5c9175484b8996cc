#include "editor/ActionListViews.h"

#include "editor/ActionKinds.h"
#include "editor/ActionSymbols.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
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
constexpr qreal kDisabledOpacity = 0.35;

// The label colours of the platform's scheme, from the palette's text colour.
QColor labelColour(const QWidget* w, qreal alpha)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor primary(const QWidget* w)
{
    return labelColour(w, 0.85);
}

QColor secondary(const QWidget* w)
{
    return labelColour(w, 0.55);
}

QColor tertiary(const QWidget* w)
{
    return labelColour(w, 0.3);
}

QColor quaternary(const QWidget* w)
{
    return labelColour(w, 0.18);
}

QColor separator(const QWidget* w)
{
    return labelColour(w, 0.15);
}

const QColor kSystemBlue(0, 122, 255);
const QColor kSystemGreen(52, 199, 89);
const QColor kSystemTeal(48, 176, 199);

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

void setOpacity(QWidget* w, qreal opacity)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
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

std::string actionRowAccessibilityLabel(std::int64_t row, const std::string& name, bool disabled, bool running)
{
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
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_strokeEnd = v.toDouble();
        update();
    });
}

bool CircularProgressView::hasPath() const
{
    return m_laidOut && width() > 3 && height() > 3;
}

bool CircularProgressView::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void CircularProgressView::animateFill(double duration)
{
    m_animation->stop();
    m_strokeEnd = 1;
    if (duration > 0) {
        m_animation->setDuration(static_cast<int>(std::min(duration * 1000, 2.0e9)));
        m_animation->start();
        m_strokeEnd = 0;
    }
    update();
}

void CircularProgressView::reset()
{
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
    pendingDuration.reset();
    animateFill(duration);
}

void CircularProgressView::paintEvent(QPaintEvent*)
{
    if (!hasPath())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = std::min(width(), height()) / 2.0 - lineWidth;
    QRectF circle(width() / 2.0 - r, height() / 2.0 - r, 2 * r, 2 * r);
    p.setPen(QPen(separator(this), lineWidth));
    p.drawEllipse(circle);
    if (m_strokeEnd <= 0)
        return;
    p.setPen(QPen(kSystemGreen, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // From the top, clockwise.
    p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(m_strokeEnd * 360 * 16)));
}

// --- Cell

ActionListCellView::ActionListCellView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    numberLabel = new QLabel(this);
    numberLabel->setObjectName("numberLabel");
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(11);
    numberLabel->setFont(digits);
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    numberLabel->setFixedWidth(22);

    iconView = new QLabel(this);
    iconView->setObjectName("iconView");
    iconView->setFixedSize(kIconSize, kIconSize);
    iconView->setAlignment(Qt::AlignCenter);

    nameLabel = new QLabel(this);
    nameLabel->setObjectName("nameLabel");
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    progressView = new CircularProgressView(this);
    progressView->setObjectName("progressView");
    progressView->setFixedSize(14, 14);
    progressView->hide();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 10, 0);
    row->setSpacing(0);
    row->addWidget(numberLabel, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(iconView, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(nameLabel, 1, Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(progressView, 0, Qt::AlignVCenter);
}

void ActionListCellView::configure(std::int64_t number,
                                   const ActionType& type,
                                   const std::string& name,
                                   bool disabled,
                                   std::optional<double> runningDelay)
{
    numberLabel->setText(QString::number(number + 1));
    m_name = name;
    elideName();
    setTextColour(numberLabel, disabled ? quaternary(this) : tertiary(this));
    setTextColour(nameLabel, disabled ? tertiary(this) : primary(this));
    iconView->setPixmap(symbolImage(type, 14, disabled ? tertiary(this) : secondary(this), devicePixelRatioF()));
    iconView->setAccessibleDescription(QString::fromStdString(displayName(type)));
    setOpacity(nameLabel, disabled ? kDisabledOpacity : 1);
    setOpacity(iconView, disabled ? kDisabledOpacity : 1);

    if (runningDelay) {
        progressView->show();
        if (progressView->hasPath())
            progressView->animateFill(*runningDelay);
        else
            progressView->pendingDuration = *runningDelay;
    } else {
        progressView->hide();
        progressView->reset();
    }
    setAccessibleName(
        QString::fromStdString(actionRowAccessibilityLabel(number, name, disabled, runningDelay.has_value())));
}

void ActionListCellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elideName();
}

void ActionListCellView::elideName()
{
    const QString full = QString::fromStdString(m_name);
    const int room = std::max(0, nameLabel->width());
    nameLabel->setText(room > 0 ? nameLabel->fontMetrics().elidedText(full, Qt::ElideRight, room) : full);
    nameLabel->setToolTip(full);
}

// --- Row background

ActiveRowView::ActiveRowView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ActiveRowView::paintEvent(QPaintEvent* event)
{
    if (!isActive)
        return;  // the list draws its normal background below
    QPainter p(this);
    QColor tint = kSystemBlue;
    tint.setAlphaF(0.18f);
    p.fillRect(event->rect(), tint);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kSystemBlue);
    p.drawRoundedRect(QRectF(0, 0.2 * height(), 3, 0.6 * height()), 1.5, 1.5);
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
    return (value - minValue) / std::max(maxValue - minValue, 0.0001);
}

int GradientProgressBar::accessibilityValue(double f)
{
    if (!(f < 1))
        return 100;
    return static_cast<int>(std::lround(std::max(f, 0.0) * 100));
}

void GradientProgressBar::valuesChanged()
{
    setAccessibleDescription(QString::number(accessibilityValue(fraction(minValue, maxValue, doubleValue))));
    update();
}

void GradientProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal r = std::min(width(), height()) / 2.0;
    p.setBrush(separator(this));
    p.drawRoundedRect(rect(), r, r);
    double f = fraction(minValue, maxValue, doubleValue);
    if (!(f > 0))
        return;
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, palette().color(QPalette::Highlight));
    gradient.setColorAt(1, kSystemTeal);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0, 0, std::min(f, 1.0) * width(), height()), r, r);
}

}  // namespace zemblaro

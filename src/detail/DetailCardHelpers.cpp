#include "detail/DetailCardHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zemblaro {

namespace {

// The label column of the labelled rows.
constexpr int kRowLabelWidth = 100;

QColor blended(const QPalette& palette, double alpha)
{
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void setTextColor(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

// Takes the family from the application font and cuts off fractions, so 11.5 gives 11 pixels.
QFont sizedFont(double points, QFont::Weight weight = QFont::Normal)
{
    QFont f = QApplication::font();
    // Sizes are given in screen points, which are logical pixels here.
    f.setPixelSize(static_cast<int>(points));
    f.setWeight(weight);
    return f;
}

QIcon infoIcon()
{
    // An icon theme may lack this name, which gives a null icon; the style's own icon then stands
    // in.
    QIcon icon = QIcon::fromTheme(QStringLiteral("help-about"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    return icon;
}

}  // namespace

QColor secondaryLabelColor(const QPalette& palette)
{
    return blended(palette, 0.68);
}

QColor tertiaryLabelColor(const QPalette& palette)
{
    return blended(palette, 0.45);
}

QColor separatorColor(const QPalette& palette)
{
    return blended(palette, 0.16);
}

QColor cardBackgroundColor(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor window = palette.color(QPalette::Window);
    // Averages each channel with whole-number division: 255 and 239 give 247. The result is
    // opaque, whatever alpha the two colours had.
    return QColor(
        (base.red() + window.red()) / 2, (base.green() + window.green()) / 2, (base.blue() + window.blue()) / 2);
}

CardView::CardView(const QString& title, const QPalette& palette, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("cardView"));
    // The #cardView selector keeps the border and rounding on the card itself. A bare QFrame rule
    // would also reach the separator and the labels, since QLabel is a QFrame.
    setStyleSheet(QStringLiteral("QFrame#cardView { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(rgba(cardBackgroundColor(palette)), rgba(separatorColor(palette))));
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(16, 12, 16, 12);
    // No spacing here, because each row brings its own 10 pixel margins above and below.
    m_stack->setSpacing(0);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    titleLabel->setFont(sizedFont(11, QFont::DemiBold));
    setTextColor(titleLabel, tertiaryLabelColor(palette));
    m_stack->addWidget(titleLabel);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("cardSeparator"));
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(rgba(separatorColor(palette))));
    m_stack->addSpacing(6);
    m_stack->addWidget(separator);
}

PlaceholderLabel::PlaceholderLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("placeholderLabel"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAutoFillBackground(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    if (parent)
        parent->installEventFilter(this);
}

void PlaceholderLabel::placeAt(QPoint topLeft)
{
    m_topLeft = topLeft;
    fit();
}

bool PlaceholderLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fit();
    return QLabel::eventFilter(watched, event);
}

void PlaceholderLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fit();
}

void PlaceholderLabel::fit()
{
    const QWidget* parent = parentWidget();
    if (!parent)
        return;
    const int width = std::max(1, parent->width() - 2 * m_topLeft.x());
    setGeometry(QRect(m_topLeft, QSize(width, heightForWidth(width))));
}

ActionInfoButtonBridge::ActionInfoButtonBridge(QString descriptionText, QObject* parent)
    : QObject(parent)
    , m_descriptionText(std::move(descriptionText))
{}

void ActionInfoButtonBridge::show(QWidget* sender)
{
    // Visibility is tested as well as the pointer: a closed popup is deleted a little later, so
    // the pointer can still be set while nothing is shown.
    if (m_popover && m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    if (!sender)
        return;
    auto* popover = new QFrame(sender, Qt::Popup);
    popover->setObjectName(QStringLiteral("infoPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The press that closes the popup on its own button must not open it again.
    popover->setAttribute(Qt::WA_NoMouseReplay);
    popover->setFrameShape(QFrame::StyledPanel);
    // The 280 pixel text width plus the 14 pixel margins on both sides.
    popover->setFixedWidth(308);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* label = new QLabel(m_descriptionText, popover);
    label->setObjectName(QStringLiteral("infoPopoverText"));
    label->setWordWrap(true);
    label->setFont(sizedFont(12));
    label->setMaximumWidth(280);
    layout->addWidget(label);
    popover->adjustSize();

    QPoint below = sender->mapToGlobal(QPoint(0, sender->height()));
    if (QScreen* screen = sender->screen()) {
        QRect area = screen->availableGeometry();
        // Shifts the popup left when it would pass the right screen edge: with a right edge of
        // 1919 and a button at 1800, x becomes 1919 - 308 = 1611. The left edge is applied second,
        // so it wins if the popup does not fit between both.
        below.setX(std::min(below.x(), area.right() - popover->width()));
        below.setX(std::max(below.x(), area.left()));
    }
    popover->move(below);
    popover->show();
    m_popover = popover;
}

QLabel* makeStandardRowLabel(const QString& title, const QPalette& palette)
{
    // Created without a parent; adding it to a row's layout hands it to that row.
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("rowLabel"));
    label->setFont(sizedFont(12, QFont::Medium));
    setTextColor(label, secondaryLabelColor(palette));
    return label;
}

void fixRowLabelWidth(QLabel& label)
{
    label.setFixedWidth(kRowLabelWidth);
    label.setWordWrap(true);
}

QToolButton* makeInfoButton(const QString& info, const QPalette& palette)
{
    auto* button = new QToolButton();
    button->setObjectName(QStringLiteral("infoButton"));
    button->setAutoRaise(true);
    button->setIcon(infoIcon());
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(18, 18);
    button->setToolTip(info);
    button->setAccessibleName(QStringLiteral("Info"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; color: %1; }").arg(rgba(tertiaryLabelColor(palette))));
    // The bridge is a child of the button and the context of the connection, so the pointers
    // captured below stay valid for as long as the click can arrive.
    auto* bridge = new ActionInfoButtonBridge(info, button);
    QObject::connect(button, &QToolButton::clicked, bridge, [bridge, button] { bridge->show(button); });
    return button;
}

static QHBoxLayout* rowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(14);
    return layout;
}

QWidget* makeLabeledRow(CardView& card, QLabel* label, QWidget* control, const QString& info, bool alignTop)
{
    auto* row = new QWidget(&card);
    row->setObjectName(QStringLiteral("labeledRow"));
    auto* layout = rowLayout(row);
    const Qt::Alignment vertical = alignTop ? Qt::AlignTop : Qt::AlignVCenter;
    fixRowLabelWidth(*label);
    layout->addWidget(label, 0, vertical);
    const bool stretches = control->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    layout->addWidget(control, stretches ? 1 : 0, vertical | (stretches ? Qt::Alignment() : Qt::AlignLeft));
    if (!info.isEmpty()) {
        if (!stretches)
            layout->addStretch(1);
        layout->addWidget(makeInfoButton(info, card.palette()), 0, vertical);
    } else if (!stretches) {
        // Keeps a narrow control at the left edge, as a row that ends with it.
        layout->addStretch(1);
    }
    card.stack()->addWidget(row);
    return row;
}

QWidget* makeStretchedRow(CardView& card, QLabel* label, QWidget* control, const QString& info)
{
    auto* row = new QWidget(&card);
    row->setObjectName(QStringLiteral("stretchedRow"));
    auto* layout = rowLayout(row);
    fixRowLabelWidth(*label);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addWidget(control, 1);
    if (!info.isEmpty())
        layout->addWidget(makeInfoButton(info, card.palette()), 0, Qt::AlignTop);
    card.stack()->addWidget(row);
    return row;
}

QWidget* makePlaceholderView(const QString& text, const QPalette& palette)
{
    auto* view = new QWidget();
    view->setObjectName(QStringLiteral("detailPane"));
    // A plain child widget does not paint its own background, so the Window colour set below would
    // not show without this.
    view->setAutoFillBackground(true);
    QPalette p = view->palette();
    p.setColor(QPalette::Window, palette.color(QPalette::Window));
    view->setPalette(p);
    auto* layout = new QVBoxLayout(view);
    auto* label = new QLabel(text, view);
    label->setObjectName(QStringLiteral("detailPlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(sizedFont(14));
    setTextColor(label, tertiaryLabelColor(palette));
    layout->addWidget(label);
    return view;
}

}  // namespace zemblaro

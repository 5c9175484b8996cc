/*
 * Paints the Google sign-in button by hand, with no image files or style sheet. Size and painting
 * both measure the title through titleFont() and contentWidth(), so the space reserved is the
 * space drawn in. The colour set and the opacity are not stored: each paint derives them from the
 * current palette and enabled state, and changeEvent() only has to ask for a repaint.
 */
#include "shell/GoogleSignInButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace zemblaro {

namespace {

QFont titleFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

// The values fill Colours in the order of its fields: background, pressed background, border,
// title. Reordering the struct would silently swap them, here and in the dark set.
GoogleSignInButton::Colours GoogleSignInButton::lightColours()
{
    return {QColor::fromRgbF(1, 1, 1),
            QColor::fromRgbF(0.95f, 0.95f, 0.96f),
            QColor::fromRgbF(0.855f, 0.855f, 0.863f),
            QColor::fromRgbF(0.235f, 0.251f, 0.263f)};
}

GoogleSignInButton::Colours GoogleSignInButton::darkColours()
{
    return {QColor::fromRgbF(0.075f, 0.075f, 0.078f),
            QColor::fromRgbF(0.16f, 0.16f, 0.17f),
            QColor::fromRgbF(0.55f, 0.56f, 0.57f),
            QColor::fromRgbF(0.89f, 0.89f, 0.89f)};
}

QPixmap GoogleSignInButton::logo(int side)
{
    // The four-colour "G": arcs of a ring in Google's colours and the blue bar of the G.
    QPixmap pixmap(side * 2, side * 2);
    // Twice the pixels under a ratio of 2 keeps the logo sharp on dense screens: side 18 gives 36
    // by 36 pixels, still painted in coordinates from 0 to 18.
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    const double pen = s * 0.2;
    // The pen is centred on the arc, so the ring is inset by half its width to stay inside the
    // pixmap: for side 18 the pen is 3.6 and the ring runs from 1.8 to 16.2.
    const QRectF ring(pen / 2, pen / 2, s - pen, s - pen);
    // QPainter counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // four arcs meet end to end from -150 to 150 degrees except between 0 and 45, which stays open
    // as the mouth of the G.
    auto arc = [&](const QColor& colour, double startDeg, double spanDeg) {
        p.setPen(QPen(colour, pen, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, int(startDeg * 16), int(spanDeg * 16));
    };
    arc(QColor(0x42, 0x85, 0xF4), -45, 45);    // blue, right
    arc(QColor(0x34, 0xA8, 0x53), -150, 105);  // green, bottom
    arc(QColor(0xFB, 0xBC, 0x05), 150, 60);    // yellow, left
    arc(QColor(0xEA, 0x43, 0x35), 45, 105);    // red, top
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x42, 0x85, 0xF4));
    p.drawRect(QRectF(s / 2, s / 2 - pen / 2, s / 2, pen));
    return pixmap;
}

GoogleSignInButton::GoogleSignInButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName("googleButton");
    setText(QString::fromUtf8(kTitle));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kHeight);
    // Must follow setText(), because the minimum width is measured from the title.
    setMinimumWidth(minimumSizeHint().width());
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

bool GoogleSignInButton::isDark() const
{
    // The desktop's appearance reaches us as the palette: a dark window colour means dark.
    return palette().color(QPalette::Window).lightnessF() < 0.5;
}

GoogleSignInButton::Colours GoogleSignInButton::colours() const
{
    return isDark() ? darkColours() : lightColours();
}

int GoogleSignInButton::contentWidth() const
{
    const QFontMetrics metrics(titleFont(font()));
    return kLogoSize + kGap + metrics.horizontalAdvance(text());
}

QSize GoogleSignInButton::sizeHint() const
{
    return {contentWidth() + 2 * kHorizontalInset, kHeight};
}

QSize GoogleSignInButton::minimumSizeHint() const
{
    return sizeHint();
}

void GoogleSignInButton::paintEvent(QPaintEvent*)
{
    const Colours set = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    // The half-pixel inset centres the one-pixel border on whole pixels, so it is neither blurred
    // nor clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, kCornerRadius, kCornerRadius);
    p.fillPath(path, isDown() ? set.pressedBackground : set.background);
    p.setPen(QPen(set.border, 1));
    p.drawPath(path);

    const QFont font = titleFont(this->font());
    const QFontMetrics metrics(font);
    const int content = contentWidth();
    const int left = (width() - content) / 2;
    p.drawPixmap(QPoint(left, (height() - kLogoSize) / 2), logo(kLogoSize));
    p.setFont(font);
    p.setPen(set.title);
    // One spare pixel keeps the last letter from being clipped when the measured width was
    // rounded.
    const QRect titleBox(left + kLogoSize + kGap, 0, metrics.horizontalAdvance(text()) + 1, height());
    p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
    }
}

void GoogleSignInButton::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
        update();
        break;
    default:
        break;
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace zemblaro

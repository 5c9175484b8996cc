/*
 * Turns an action kind into a small line icon painted with QPainter. symbolImage asks
 * symbolNameFor for a name, which walks the kind table's list until drawings() knows one, and
 * drawSymbol then paints that entry into a fresh pixmap. The same map answers whether a name can
 * be drawn and supplies the drawing, so the two cannot disagree. Each drawing is entered with a
 * round coloured pen and no brush; it may leave the painter changed, because drawSymbol drops that
 * painter right afterwards.
 */
#include "detail/ActionSymbols.h"

#include "detail/ActionKindTable.h"

#include <QPainter>
#include <QPainterPath>

#include <map>

namespace zemblaro {

namespace {

// Every drawing works in an 18 by 18 box; the painter is scaled to the wanted size.
using Drawing = void (*)(QPainter&, const QColor&);

void viewfinder(QPainter& p)
{
    const qreal a = 2.5, b = 15.5, l = 4;
    p.drawPolyline(QPolygonF({{a, a + l}, {a, a}, {a + l, a}}));
    p.drawPolyline(QPolygonF({{b - l, a}, {b, a}, {b, a + l}}));
    p.drawPolyline(QPolygonF({{a, b - l}, {a, b}, {a + l, b}}));
    p.drawPolyline(QPolygonF({{b - l, b}, {b, b}, {b, b - l}}));
}

// The helper line runs from the tip back to the tail. setLength and setAngle keep its first point,
// so both barbs start at the tip, 3.2 long and 30 degrees either side of the shaft.
void arrow(QPainter& p, QPointF from, QPointF to)
{
    p.drawLine(from, to);
    QLineF line(to, from);
    for (qreal turn : {30.0, -30.0}) {
        QLineF head = line;
        head.setLength(3.2);
        head.setAngle(line.angle() + turn);
        p.drawLine(head);
    }
}

// The peaks are placed by fractions of the frame, the margins and the dot by fixed distances. The
// brush is cleared at the end because drawPhotoBadgeMagnifyingglass goes on to draw a lens that
// must stay hollow.
void photo(QPainter& p, const QColor& c, QRectF frame)
{
    p.drawRoundedRect(frame, 1.5, 1.5);
    QPainterPath hill;
    hill.moveTo(frame.left() + 1, frame.bottom() - 1);
    hill.lineTo(frame.left() + frame.width() * 0.4, frame.top() + frame.height() * 0.45);
    hill.lineTo(frame.left() + frame.width() * 0.65, frame.bottom() - 2.5);
    hill.lineTo(frame.left() + frame.width() * 0.78, frame.top() + frame.height() * 0.6);
    hill.lineTo(frame.right() - 1, frame.bottom() - 1);
    p.drawPath(hill);
    p.setBrush(c);
    p.drawEllipse(QPointF(frame.right() - 3, frame.top() + 3), 1, 1);
    p.setBrush(Qt::NoBrush);
}

void magnifier(QPainter& p, QPointF centre, qreal r)
{
    p.drawEllipse(centre, r, r);
    p.drawLine(centre + QPointF(r * 0.72, r * 0.72), centre + QPointF(r * 1.7, r * 1.7));
}

// Each side is a curve whose control point is the centre, which pulls it inwards and leaves four
// sharp tips. The painter's current brush decides whether the star is filled.
void sparkle(QPainter& p, QPointF c, qreal r)
{
    QPainterPath star;
    star.moveTo(c.x(), c.y() - r);
    star.quadTo(c, QPointF(c.x() + r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + r));
    star.quadTo(c, QPointF(c.x() - r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - r));
    p.drawPath(star);
}

void drawHandTap(QPainter& p, const QColor& c)
{
    // drawArc counts in sixteenths of a degree: from 20 degrees it sweeps 140 anticlockwise, an
    // arch over the fingertip.
    p.drawArc(QRectF(4, 1.5, 10, 10), 20 * 16, 140 * 16);
    p.setBrush(c);
    p.drawEllipse(QPointF(9, 6.5), 1.6, 1.6);
    p.setBrush(Qt::NoBrush);
    QPainterPath finger;
    finger.moveTo(7.5, 16.5);
    finger.lineTo(7.5, 9);
    finger.quadTo(9, 7.5, 10.5, 9);
    finger.lineTo(10.5, 12);
    finger.lineTo(13.5, 12.8);
    finger.lineTo(13.5, 16.5);
    p.drawPath(finger);
}

void drawHourglassBottomhalfFilled(QPainter& p, const QColor& c)
{
    p.drawLine(QPointF(4, 2), QPointF(14, 2));
    p.drawLine(QPointF(4, 16), QPointF(14, 16));
    QPainterPath glass;
    glass.moveTo(5, 2);
    glass.cubicTo(5, 7, 8.5, 7.5, 8.5, 9);
    glass.cubicTo(8.5, 10.5, 5, 11, 5, 16);
    glass.moveTo(13, 2);
    glass.cubicTo(13, 7, 9.5, 7.5, 9.5, 9);
    glass.cubicTo(9.5, 10.5, 13, 11, 13, 16);
    // The outline is stroked before the brush is set: with a brush, each open side curve would be
    // closed and coloured in.
    p.drawPath(glass);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{6, 15.5}, {12, 15.5}, {9, 11.5}}));
}

void drawClock(QPainter& p, const QColor&)
{
    p.drawEllipse(QPointF(9, 9), 7, 7);
    p.drawPolyline(QPolygonF({{9, 4.5}, {9, 9}, {12, 10.5}}));
}

void drawTextViewfinder(QPainter& p, const QColor&)
{
    viewfinder(p);
    p.drawLine(QPointF(6, 6.5), QPointF(12, 6.5));
    p.drawLine(QPointF(9, 6.5), QPointF(9, 12));
}

void drawSafari(QPainter& p, const QColor& c)
{
    p.drawEllipse(QPointF(9, 9), 7, 7);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{12.5, 5.5}, {10, 10}, {8, 8}}));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({{5.5, 12.5}, {8, 8}, {10, 10}}));
}

void drawPhotoBadgeMagnifyingglass(QPainter& p, const QColor& c)
{
    photo(p, c, QRectF(1.5, 2.5, 12, 10));
    magnifier(p, QPointF(12.5, 12.5), 2.5);
}

void drawCursorarrowClick2(QPainter& p, const QColor&)
{
    p.drawPolygon(QPolygonF({{7, 6}, {7, 16.5}, {9.6, 14}, {11.5, 17.5}, {13, 16.7}, {11.2, 13.3}, {14.5, 13}}));
    p.drawLine(QPointF(7, 1.5), QPointF(7, 3.5));
    p.drawLine(QPointF(2.2, 5.5), QPointF(4.2, 6));
    p.drawLine(QPointF(3.2, 2.2), QPointF(4.7, 3.7));
    p.drawLine(QPointF(10.8, 2.2), QPointF(9.3, 3.7));
}

void drawArrowDownCircle(QPainter& p, const QColor&)
{
    p.drawEllipse(QPointF(9, 9), 7, 7);
    arrow(p, QPointF(9, 4.5), QPointF(9, 13));
}

void drawKeyboard(QPainter& p, const QColor& c)
{
    p.drawRoundedRect(QRectF(1.5, 4, 15, 10), 2, 2);
    // Without a pen the keys keep their size of 1.4; the 1.4 wide outline would double it. The
    // last column starts at 3.4 + 4 * 2.45 = 13.2 and ends at 14.6, inside the case.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
            p.drawRect(QRectF(3.4 + col * 2.45, 5.8 + row * 2.4, 1.4, 1.4));
    p.drawRect(QRectF(5.5, 10.8, 7, 1.4));
}

void drawHandDraw(QPainter& p, const QColor&)
{
    QPainterPath path;
    path.moveTo(2, 14);
    path.cubicTo(4, 4, 7, 4, 8, 9);
    path.cubicTo(9, 14, 12, 14, 13, 8);
    p.drawPath(path);
    arrow(p, QPointF(13, 8), QPointF(16, 3));
}

void drawMacwindow(QPainter& p, const QColor& c)
{
    p.drawRoundedRect(QRectF(1.5, 3, 15, 12), 2, 2);
    p.drawLine(QPointF(1.5, 6.5), QPointF(16.5, 6.5));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(3.8 + i * 2, 4.75), 0.7, 0.7);
}

void drawArrowRightCircle(QPainter& p, const QColor&)
{
    p.drawEllipse(QPointF(9, 9), 7, 7);
    arrow(p, QPointF(4.5, 9), QPointF(13, 9));
}

void drawSparkles(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    sparkle(p, QPointF(7.5, 10), 6);
    sparkle(p, QPointF(14, 4), 3);
    sparkle(p, QPointF(14.5, 14.5), 2);
}

void drawPuzzlepieceExtension(QPainter& p, const QColor&)
{
    QPainterPath piece;
    piece.moveTo(2, 6);
    piece.lineTo(7, 6);
    // A negative sweep goes clockwise: from 200 degrees over the top to -20, a knob standing on
    // the upper edge. arcTo joins the current point to the arc's start with a line. The second
    // arc, from 110 to -110, bulges past the right edge in the same way.
    piece.arcTo(QRectF(7, 2.5, 4, 4), 200, -220);
    piece.lineTo(15, 6);
    piece.lineTo(15, 10);
    piece.arcTo(QRectF(13, 10, 4, 4), 110, -220);
    piece.lineTo(15, 16);
    piece.lineTo(2, 16);
    piece.closeSubpath();
    p.drawPath(piece);
}

void drawCurlybraces(QPainter& p, const QColor&)
{
    // One path drawn twice, mirrored: side 1 puts the spine at x 4.5 with its point at 2.7, side
    // -1 puts it at 13.5 with its point at 15.3.
    for (qreal side : {1.0, -1.0}) {
        qreal x = 9 - side * 4.5;
        QPainterPath brace;
        brace.moveTo(x + side * 2, 2);
        brace.quadTo(x, 2, x, 5);
        brace.lineTo(x, 7.3);
        brace.quadTo(x, 9, x - side * 1.8, 9);
        brace.quadTo(x, 9, x, 10.7);
        brace.lineTo(x, 13);
        brace.quadTo(x, 16, x + side * 2, 16);
        p.drawPath(brace);
    }
}

void drawCameraViewfinder(QPainter& p, const QColor&)
{
    viewfinder(p);
    p.drawRoundedRect(QRectF(5, 6.5, 8, 6), 1, 1);
    p.drawEllipse(QPointF(9, 9.5), 1.6, 1.6);
}

void drawTablecellsBadgeEllipsis(QPainter& p, const QColor& c)
{
    p.drawRoundedRect(QRectF(1.5, 2.5, 12.5, 11), 1.5, 1.5);
    p.drawLine(QPointF(1.5, 6.2), QPointF(14, 6.2));
    p.drawLine(QPointF(1.5, 9.8), QPointF(14, 9.8));
    p.drawLine(QPointF(5.7, 2.5), QPointF(5.7, 13.5));
    p.drawLine(QPointF(9.9, 2.5), QPointF(9.9, 13.5));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(14, 14), 3.2, 3.2);
    p.setBrush(Qt::white);
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(14 + i * 1.5, 14), 0.55, 0.55);
}

// A new symbol needs its function and an entry here, under exactly the name that the kind table
// lists. The map is built on first use and not changed afterwards.
const std::map<std::string, Drawing>& drawings()
{
    static const std::map<std::string, Drawing> table = {
        {"hand.tap", drawHandTap},
        {"hourglass.bottomhalf.filled", drawHourglassBottomhalfFilled},
        {"clock", drawClock},
        {"text.viewfinder", drawTextViewfinder},
        {"safari", drawSafari},
        {"photo.badge.magnifyingglass", drawPhotoBadgeMagnifyingglass},
        {"cursorarrow.click.2", drawCursorarrowClick2},
        {"arrow.down.circle", drawArrowDownCircle},
        {"keyboard", drawKeyboard},
        {"hand.draw", drawHandDraw},
        {"macwindow", drawMacwindow},
        {"arrow.right.circle", drawArrowRightCircle},
        {"sparkles", drawSparkles},
        {"puzzlepiece.extension", drawPuzzlepieceExtension},
        {"curlybraces", drawCurlybraces},
        {"camera.viewfinder", drawCameraViewfinder},
        {"tablecells.badge.ellipsis", drawTablecellsBadgeEllipsis},
    };
    return table;
}

}  // namespace

bool hasSymbol(const std::string& name)
{
    return drawings().count(name) != 0;
}

// A name without a drawing is passed over and is no error, so a kind may list other names ahead of
// one drawn here.
std::optional<std::string> symbolNameFor(const ActionType& type)
{
    for (const auto& name : symbolNames(type))
        if (hasSymbol(name))
            return name;
    return std::nullopt;
}

QPixmap drawSymbol(const std::string& name, int size, const QColor& color, qreal devicePixelRatio)
{
    auto found = drawings().find(name);
    // An unknown name or a size of zero or less gives a null pixmap.
    if (found == drawings().end() || size <= 0)
        return {};
    // With size 18 and ratio 2 this is 36 by 36 real pixels. Setting the ratio before the painter
    // opens lets it work in logical pixels, and the fill is needed because a new pixmap's contents
    // are undefined.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scale applies to the pen too: at size 36 the 1.4 stroke becomes 2.8 logical pixels, so
    // the proportions hold at other sizes.
    painter.scale(size / 18.0, size / 18.0);
    QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    found->second(painter, color);
    return pixmap;
}

QPixmap symbolImage(const ActionType& type, int size, const QColor& color, qreal devicePixelRatio)
{
    auto name = symbolNameFor(type);
    return name ? drawSymbol(*name, size, color, devicePixelRatio) : QPixmap();
}

}  // namespace zemblaro

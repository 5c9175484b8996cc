/*
 * Cuts the text anew whenever it is needed instead of storing the cut form. Painting and the
 * tooltip both go through shownText, so they agree on what fits the current width and font.
 */
#include "ui/TailTruncatedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace zemblaro {

TailTruncatedLabel::TailTruncatedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString TailTruncatedLabel::shownText() const
{
    // The same margins that paintEvent takes off its area. A label narrower than them would give a
    // negative width, hence the floor of 0.
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

bool TailTruncatedLabel::isTruncated() const
{
    return shownText() != text();
}

void TailTruncatedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter,
                          area,
                          QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(),
                          isEnabled(),
                          shownText(),
                          foregroundRole());
}

void TailTruncatedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A new width can move the ellipsis, so the whole label is repainted, not just the newly
    // exposed part.
    update();
}

bool TailTruncatedLabel::event(QEvent* event)
{
    // The whole text on hover, only while it is cut.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // A tooltip set on the label itself skips this branch and is shown by QLabel.
        auto* help = static_cast<QHelpEvent*>(event);
        if (isTruncated())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

}  // namespace zemblaro

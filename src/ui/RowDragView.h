#pragma once

#include <QAbstractItemView>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// Rearranging the rows of a list, outline or table by dragging them within the program. Main
// thread only.

// The rows a drag carries: the lines of its data under `rowType`, empty lines skipped.
std::vector<std::string> draggedRows(const QMimeData* data, const char* rowType);

// Takes a drag event as a move when `accepted`, else refuses it.
void answerDrag(QDropEvent* event, bool accepted);

// Where on a row a drop at the height `y` falls: its top and bottom quarters (at least 2 pixels
// each) are the gaps above and below it, the rest is the row itself.
enum class RowPart
{
    above,
    onto,
    below,
};

RowPart rowPartAt(const QRect& row, int y);

// Draws the drop line at `y`, from `left` to 4 pixels short of the right edge of `viewport`,
// with the pen a RowDragView gives its painter.
void drawDropLine(QPainter& painter, const QWidget& viewport, int left, int y);

// A view that takes drags only from itself; Qt's own drag handling does the rest.
template <typename Base> class OwnDragsOnly : public Base
{
public:
    using Base::Base;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        Base::dragEnterEvent(event);
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        Base::dragMoveEvent(event);
    }

    void dropEvent(QDropEvent* event) override
    {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        Base::dropEvent(event);
    }
};

// A view whose rows the user moves by dragging: a drag carries the rows as lines of text under
// the view's row type, only drags the view accepts are taken, the drop the pointer proposes is
// marked by the view itself (between rows rather than Qt's frame), and the drop is handed on
// only after the drag has ended, since the move reloads the view. `Target` is where a drop lands
// and must compare with ==.
template <typename Base, typename Target> class RowDragView : public Base
{
public:
    RowDragView(const char* rowType, QWidget* parent)
        : Base(parent)
        , m_rowType(rowType)
    {
        this->setDragEnabled(true);
        this->setAcceptDrops(true);
        this->viewport()->setAcceptDrops(true);
        this->setDragDropMode(QAbstractItemView::DragDrop);
        this->setDefaultDropAction(Qt::MoveAction);
        this->setDropIndicatorShown(false);  // marked by markDrop instead
    }

    // The drop marked now; nothing while no drop is proposed.
    const std::optional<Target>& markedDrop() const { return m_marked; }

protected:
    // The rows a drag of the selection carries; none: no drag starts.
    virtual QStringList rowsToDrag() const = 0;

    // Whether a drag that started at `source` may drop here; by default only one from this view.
    virtual bool acceptsDragFrom(const QObject* source) const { return source == this; }

    // Where the drop of an accepted drag would land; nothing where it may not.
    virtual std::optional<Target> dropTarget(const QDropEvent* event) const = 0;

    // Moves `rows` to `target`, once the drag has ended.
    virtual void dropRows(const std::vector<std::string>& rows, const Target& target) = 0;

    // Marks `target` on the viewport; the painter has the highlight's pen.
    virtual void markDrop(QPainter& painter, const Target& target) = 0;

    void startDrag(Qt::DropActions) override
    {
        QStringList rows = rowsToDrag();
        if (rows.isEmpty())
            return;
        auto* mime = new QMimeData();
        mime->setData(m_rowType, rows.join('\n').toUtf8());
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // The rows move in the drop; nothing is removed here afterwards.
        drag->exec(Qt::MoveAction, Qt::MoveAction);
    }

    void dragEnterEvent(QDragEnterEvent* event) override { answerDrag(event, takes(event)); }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        std::optional<Target> target;
        if (takes(event))
            target = dropTarget(event);
        if (target != m_marked) {
            m_marked = target;
            this->viewport()->update();
        }
        answerDrag(event, target.has_value());
    }

    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        clearMark();
        Base::dragLeaveEvent(event);
    }

    void dropEvent(QDropEvent* event) override
    {
        clearMark();
        std::optional<Target> target;
        if (takes(event))
            target = dropTarget(event);
        if (!target) {
            event->ignore();
            return;
        }
        std::vector<std::string> rows = draggedRows(event->mimeData(), m_rowType);
        answerDrag(event, true);
        QPointer<RowDragView> self(this);
        QTimer::singleShot(0, this, [self, rows, target = *target] {
            if (self)
                self->dropRows(rows, target);
        });
    }

    void paintEvent(QPaintEvent* event) override
    {
        Base::paintEvent(event);
        if (!m_marked)
            return;
        QPainter painter(this->viewport());
        QColor line = this->palette().color(QPalette::Active, QPalette::Highlight);
        line.setAlpha(255);
        painter.setPen(QPen(line, 2));
        markDrop(painter, *m_marked);
    }

private:
    bool takes(const QDropEvent* event) const
    {
        return acceptsDragFrom(event->source()) && event->mimeData()->hasFormat(m_rowType);
    }

    void clearMark()
    {
        m_marked.reset();
        this->viewport()->update();
    }

    const char* m_rowType;
    std::optional<Target> m_marked;
};

}  // namespace zemblaro

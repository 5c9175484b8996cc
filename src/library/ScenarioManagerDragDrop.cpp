// Rearranging the scenario tree by dragging rows of the Scenario Manager's outline. The rows are
// moved by the store, one by one in pasteboard order; the view only proposes where they land.
#include "library/ScenarioManagerWindow.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zemblaro {

using Selection = ScenarioListEditorWindowController::Selection;
using SelectionKind = ScenarioListEditorWindowController::SelectionKind;
using Proposal = ScenarioOutlineView::Proposal;

namespace {

std::vector<std::string> pasteboardItems(const QMimeData* mime)
{
    std::vector<std::string> items;
    if (!mime)
        return items;
    QByteArray bytes = mime->data(ScenarioListEditorWindowController::kRowPasteboardType);
    for (const QString& line : QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts))
        items.push_back(line.toStdString());
    return items;
}

}  // namespace

// --- The window's side

std::optional<std::string> ScenarioListEditorWindowController::pasteboardItem(const std::string& item)
{
    auto selection = selectionFromItem(item);
    if (!selection)
        return std::nullopt;
    return itemIdentifier(*selection);
}

std::vector<Selection> ScenarioListEditorWindowController::draggedSelections(const std::vector<std::string>& items)
{
    std::vector<Selection> selections;
    for (const auto& item : items)
        if (auto selection = selectionFromItem(item))
            selections.push_back(*selection);
    return selections;
}

std::optional<Proposal> ScenarioListEditorWindowController::validateDrop(const std::vector<Selection>& dragged,
                                                                         const Proposal& proposal) const
{
    if (dragged.empty())
        return std::nullopt;
    bool groups = std::any_of(
        dragged.begin(), dragged.end(), [](const Selection& s) { return s.kind == SelectionKind::group; });
    bool scenarios = std::any_of(
        dragged.begin(), dragged.end(), [](const Selection& s) { return s.kind == SelectionKind::scenario; });
    if (groups && scenarios)
        return std::nullopt;
    if (groups) {
        // Groups stand only at the top level: wherever they are dropped, they land between
        // top-level nodes.
        if (!proposal.item) {
            if (proposal.childIndex >= 0)
                return proposal;
            return Proposal{std::nullopt, static_cast<std::int64_t>(m_services.scenarios.tree().size())};
        }
        auto target = selectionFromItem(*proposal.item);
        if (!target)
            return std::nullopt;
        auto index = topLevelIndexAfter(*target);
        if (!index)
            return std::nullopt;
        return Proposal{std::nullopt, *index};
    }
    if (proposal.item) {
        auto target = selectionFromItem(*proposal.item);
        if (target && target->kind == SelectionKind::scenario)
            return std::nullopt;
    }
    return proposal;
}

std::optional<std::string>
ScenarioListEditorWindowController::dropTargetGroupId(const std::optional<std::string>& item) const
{
    if (!item)
        return std::nullopt;
    auto selection = selectionFromItem(*item);
    if (!selection || selection->kind != SelectionKind::group)
        return std::nullopt;
    return selection->id;
}

std::int64_t ScenarioListEditorWindowController::childCountOfDropTarget(const std::optional<std::string>& groupId) const
{
    if (!groupId)
        return static_cast<std::int64_t>(m_services.scenarios.tree().size());
    auto group = m_services.scenarios.group(*groupId);
    return group ? static_cast<std::int64_t>(group->scenarios.size()) : 0;
}

bool ScenarioListEditorWindowController::acceptDrop(const std::vector<std::string>& items, const Proposal& drop)
{
    auto dragged = draggedSelections(items);
    if (dragged.empty())
        return false;
    auto& store = m_services.scenarios;
    bool anyScenario = std::any_of(
        dragged.begin(), dragged.end(), [](const Selection& s) { return s.kind == SelectionKind::scenario; });
    if (anyScenario) {
        auto target = dropTargetGroupId(drop.item);
        std::int64_t p = drop.childIndex >= 0 ? drop.childIndex : childCountOfDropTarget(target);
        for (const auto& s : dragged) {
            if (s.kind != SelectionKind::scenario)
                continue;
            auto location = treeLocationOfScenario(s.id);
            if (!location)
                continue;
            // The store takes a scenario out before it inserts it: an index below the drop point in
            // the same list moves the point up by one.
            if (location->groupId == target) {
                if (location->index < p)
                    --p;
                if (p == location->index) {
                    p = location->index + 1;
                    continue;
                }
            }
            store.moveNode(s.id, target, p);
            ++p;
        }
        std::vector<Selection> selecting;
        for (const auto& s : dragged)
            selecting.push_back({SelectionKind::scenario, s.id});
        reload(selecting);
        notifyScenarioSelected();
        if (onMutated)
            onMutated();
        return true;
    }
    std::int64_t p = drop.childIndex >= 0 ? drop.childIndex : static_cast<std::int64_t>(store.tree().size());
    for (const auto& s : dragged) {
        auto found = store.indexOfGroup(s.id);
        if (!found)
            continue;
        auto i = static_cast<std::int64_t>(*found);
        std::int64_t d = i < p ? p - 1 : p;
        if (d == i) {
            p = i + 1;
            continue;
        }
        store.moveGroup(s.id, d);
        p = d + 1;
    }
    reload(dragged);
    if (onMutated)
        onMutated();
    return true;
}

// --- The view

ScenarioOutlineView::ScenarioOutlineView(ScenarioListEditorWindowController& owner, QWidget* parent)
    : QTreeView(parent)
    , m_owner(owner)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);  // drawn here, at the drop the window will make
}

Proposal ScenarioOutlineView::proposalAt(const QPoint& position) const
{
    auto* outline = m_owner.outlineModel();
    QModelIndex index = indexAt(position);
    auto item = outline->itemAt(index);
    if (!item)
        return {std::nullopt, -1};
    QRect rect = visualRect(index);
    const int margin = std::max(2, rect.height() / 4);
    const bool above = position.y() < rect.top() + margin;
    const bool below = position.y() > rect.bottom() - margin;
    QModelIndex parentIndex = index.parent();
    std::optional<std::string> parentItem = outline->itemAt(parentIndex);
    const bool isGroup = !parentIndex.isValid() && outline->hasChildren(index);
    if (above)
        return {parentItem, index.row()};
    if (below) {
        // Below an open group's row is above its first scenario.
        if (isGroup && isExpanded(index) && outline->rowCount(index) > 0)
            return {item, 0};
        return {parentItem, index.row() + 1};
    }
    return {item, -1};
}

void ScenarioOutlineView::startDrag(Qt::DropActions)
{
    QStringList items;
    for (const auto& selection : m_owner.selectedSelections())
        if (auto item = ScenarioListEditorWindowController::pasteboardItem(
                ScenarioListEditorWindowController::itemIdentifier(selection)))
            items << QString::fromStdString(*item);
    if (items.isEmpty())
        return;
    auto* mime = new QMimeData();
    mime->setData(ScenarioListEditorWindowController::kRowPasteboardType, items.join('\n').toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The store moves the rows in the drop; nothing is removed here afterwards.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

bool ScenarioOutlineView::acceptsDrag(const QDropEvent* event) const
{
    // Only rows dragged from a Scenario Manager's outline are ever taken.
    return dynamic_cast<const ScenarioOutlineView*>(event->source()) != nullptr
        && event->mimeData()->hasFormat(ScenarioListEditorWindowController::kRowPasteboardType);
}

std::optional<Proposal> ScenarioOutlineView::validated(const QDropEvent* event) const
{
    if (!acceptsDrag(event))
        return std::nullopt;
    auto dragged = ScenarioListEditorWindowController::draggedSelections(pasteboardItems(event->mimeData()));
    return m_owner.validateDrop(dragged, proposalAt(event->position().toPoint()));
}

void ScenarioOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ScenarioOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    auto drop = validated(event);
    bool changed = drop.has_value() != m_indicator.has_value()
        || (drop && (drop->item != m_indicator->item || drop->childIndex != m_indicator->childIndex));
    m_indicator = drop;
    if (changed)
        viewport()->update();
    if (!drop) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ScenarioOutlineView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_indicator.reset();
    viewport()->update();
    QTreeView::dragLeaveEvent(event);
}

void ScenarioOutlineView::dropEvent(QDropEvent* event)
{
    m_indicator.reset();
    viewport()->update();
    auto drop = validated(event);
    if (!drop) {
        event->ignore();
        return;
    }
    auto items = pasteboardItems(event->mimeData());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The moves reload the outline; that waits until the drag has ended.
    QPointer<ScenarioOutlineView> self(this);
    QTimer::singleShot(0, this, [self, items, d = *drop] {
        if (self)
            self->m_owner.acceptDrop(items, d);
    });
}

void ScenarioOutlineView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    if (!m_indicator)
        return;
    auto* outline = m_owner.outlineModel();
    QPainter painter(viewport());
    QColor colour = palette().color(QPalette::Active, QPalette::Highlight);
    colour.setAlpha(255);
    painter.setPen(QPen(colour, 2));
    QModelIndex parentIndex = m_indicator->item ? outline->indexOfItem(*m_indicator->item) : QModelIndex();
    if (m_indicator->childIndex < 0) {
        QRect rect = parentIndex.isValid() ? visualRect(parentIndex) : viewport()->rect();
        rect.setLeft(2);
        rect.setRight(viewport()->width() - 3);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 4, 4);
        return;
    }
    const int children = outline->rowCount(parentIndex);
    int y = 0;
    int x = 4 + (parentIndex.isValid() ? indentation() : 0);
    if (m_indicator->childIndex < children) {
        y = visualRect(outline->index(static_cast<int>(m_indicator->childIndex), 0, parentIndex)).top();
    } else if (children > 0) {
        // After the last child: below the last row that child shows (an open group's scenarios too).
        QModelIndex last = outline->index(children - 1, 0, parentIndex);
        while (isExpanded(last) && outline->rowCount(last) > 0)
            last = outline->index(outline->rowCount(last) - 1, 0, last);
        y = visualRect(last).bottom() + 1;
    } else if (parentIndex.isValid()) {
        y = visualRect(parentIndex).bottom() + 1;
    }
    painter.drawLine(x, y, viewport()->width() - 4, y);
}

}  // namespace zemblaro

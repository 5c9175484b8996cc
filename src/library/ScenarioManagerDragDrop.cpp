// Rearranging the scenario tree by dragging rows of the Scenario Manager's outline. The rows are
// moved by the store, one by one in pasteboard order; the view only proposes where they land.
#include "library/ScenarioManagerWindow.h"

#include <QPainter>

#include <algorithm>

namespace zemblaro {

using Selection = ScenarioListEditorWindowController::Selection;
using SelectionKind = ScenarioListEditorWindowController::SelectionKind;
using Proposal = ScenarioOutlineView::Proposal;

// --- The window's side

std::optional<std::string> ScenarioListEditorWindowController::pasteboardItem(const std::string& item)
{
    // Parsing the item and building it again puts its id into the form canonicalUUID returns, so
    // differently written items for one row become equal strings. An item with an unknown prefix
    // or an id that is not a UUID gives nothing.
    auto selection = selectionFromItem(item);
    if (!selection)
        return std::nullopt;
    return itemIdentifier(*selection);
}

// Strings that do not parse as a group or scenario item are dropped without notice, and the rest
// keep their order. acceptDrop relies on that order, since it lands the rows one behind the other.
std::vector<Selection> ScenarioListEditorWindowController::draggedSelections(const std::vector<std::string>& items)
{
    std::vector<Selection> selections;
    for (const auto& item : items)
        if (auto selection = selectionFromItem(item))
            selections.push_back(*selection);
    return selections;
}

// Returns the drop to carry out, which may differ from the one proposed, or nothing to refuse it.
// A drag that mixes groups and scenarios is refused, because the two kinds go through different
// store calls and a group cannot land inside a group.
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
            // A drop on empty space names no position, so the groups go behind the last node. The
            // size counts groups and loose scenarios alike, as top-level indexes do.
            return Proposal{std::nullopt, static_cast<std::int64_t>(m_services.scenarios.tree().size())};
        }
        auto target = selectionFromItem(*proposal.item);
        if (!target)
            return std::nullopt;
        // The proposed childIndex is ignored here. The group lands right behind the top-level node
        // that is the target or holds it: dropped on a scenario of the group at top-level row 2,
        // it gets index 3.
        auto index = topLevelIndexAfter(*target);
        if (!index)
            return std::nullopt;
        return Proposal{std::nullopt, *index};
    }
    if (proposal.item) {
        // A scenario cannot hold rows, so a drop on the middle of its row is refused. A drop
        // between rows names the parent group or no item at all and passes.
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
        // The insertion point in the target list, carried through the loop so that the dragged
        // rows end up next to each other. A drop without a position appends.
        std::int64_t p = drop.childIndex >= 0 ? drop.childIndex : childCountOfDropTarget(target);
        for (const auto& s : dragged) {
            if (s.kind != SelectionKind::scenario)
                continue;
            // Looked up again for each row, because the moves already made in this loop can shift
            // the indexes of the rows still to come.
            auto location = treeLocationOfScenario(s.id);
            if (!location)
                continue;
            // The store takes a scenario out before it inserts it: an index below the drop point in
            // the same list moves the point up by one.
            if (location->groupId == target) {
                // In A B C D, dropping A at 3 gives p = 2, and the store turns B C D into B C A D.
                // Then p becomes 3, the place for the next dragged row.
                if (location->index < p)
                    --p;
                // The row already stands at the drop point, so the store is left alone and the
                // next row is aimed just behind it: B of A B C dropped at 2 gives p = 1, its own
                // index, and p goes on as 2.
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
        // The reload comes before the notification, because notifyScenarioSelected reads the
        // selection back from the view.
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
        // The group's index once it has been taken out of the tree. With nodes G X H Y and G
        // dropped at 3, i is 0 and d is 2, which gives X H G Y and leaves p at 3 for the next
        // group.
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
    : RowDragView(ScenarioListEditorWindowController::kRowPasteboardType, parent)
    , m_owner(owner)
{}

// A childIndex of -1 means on the item itself, or on the empty space when there is no item. Any
// other value is the gap before that child of the item, or of the top level.
Proposal ScenarioOutlineView::proposalAt(const QPoint& position) const
{
    auto* outline = m_owner.outlineModel();
    QModelIndex index = indexAt(position);
    auto item = outline->itemAt(index);
    if (!item)
        return {std::nullopt, -1};
    const RowPart part = rowPartAt(visualRect(index), position.y());
    QModelIndex parentIndex = index.parent();
    std::optional<std::string> parentItem = outline->itemAt(parentIndex);
    // hasChildren is also true for a group without scenarios, so an empty group counts as a group
    // here.
    const bool isGroup = !parentIndex.isValid() && outline->hasChildren(index);
    if (part == RowPart::above)
        return {parentItem, index.row()};
    if (part == RowPart::below) {
        // Below an open group's row is above its first scenario.
        if (isGroup && isExpanded(index) && outline->rowCount(index) > 0)
            return {item, 0};
        return {parentItem, index.row() + 1};
    }
    return {item, -1};
}

QStringList ScenarioOutlineView::rowsToDrag() const
{
    QStringList items;
    for (const auto& selection : m_owner.selectedSelections())
        if (auto item = ScenarioListEditorWindowController::pasteboardItem(
                ScenarioListEditorWindowController::itemIdentifier(selection)))
            items << QString::fromStdString(*item);
    return items;
}

bool ScenarioOutlineView::acceptsDragFrom(const QObject* source) const
{
    // Rows dragged from any Scenario Manager's outline: they all show the one tree.
    return dynamic_cast<const ScenarioOutlineView*>(source) != nullptr;
}

std::optional<Proposal> ScenarioOutlineView::dropTarget(const QDropEvent* event) const
{
    auto dragged = ScenarioListEditorWindowController::draggedSelections(
        draggedRows(event->mimeData(), ScenarioListEditorWindowController::kRowPasteboardType));
    return m_owner.validateDrop(dragged, proposalAt(event->position().toPoint()));
}

void ScenarioOutlineView::dropRows(const std::vector<std::string>& rows, const Proposal& drop)
{
    m_owner.acceptDrop(rows, drop);
}

// Draws a frame around the target row, or around the whole viewport when there is no target, for a
// drop without a position, and a line in the gap between rows otherwise.
void ScenarioOutlineView::markDrop(QPainter& painter, const Proposal& drop)
{
    auto* outline = m_owner.outlineModel();
    QModelIndex parentIndex = drop.item ? outline->indexOfItem(*drop.item) : QModelIndex();
    if (drop.childIndex < 0) {
        QRect rect = parentIndex.isValid() ? visualRect(parentIndex) : viewport()->rect();
        rect.setLeft(2);
        rect.setRight(viewport()->width() - 3);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 4, 4);
        return;
    }
    const int children = outline->rowCount(parentIndex);
    int y = 0;
    int x = 4 + (parentIndex.isValid() ? indentation() : 0);
    if (drop.childIndex < children) {
        y = visualRect(outline->index(static_cast<int>(drop.childIndex), 0, parentIndex)).top();
    } else if (children > 0) {
        // After the last child: below the last row that child shows (an open group's scenarios too).
        QModelIndex last = outline->index(children - 1, 0, parentIndex);
        // Going down ends at a scenario or a closed or empty group, since those show no rows
        // beneath them.
        while (isExpanded(last) && outline->rowCount(last) > 0)
            last = outline->index(outline->rowCount(last) - 1, 0, last);
        y = visualRect(last).bottom() + 1;
    } else if (parentIndex.isValid()) {
        // An empty group has no child row to measure, so the line goes under the group's own row.
        // Without any rows at all, y stays 0 and the line is at the top.
        y = visualRect(parentIndex).bottom() + 1;
    }
    drawDropLine(painter, *viewport(), x, y);
}

}  // namespace zemblaro

/*
 * Carries out the edits a tab's action list offers, against the shared stores and the clipboard.
 * Operations that change the list share one order: check that a scenario is shown and the list is
 * unlocked, flush held edits, change and save the stores, bind the tab again and record one undo
 * step. The scenario store is saved or changed through saveAsOwn, which marks the change as coming
 * from this tab. Copying leaves the list alone, so it also works while the list is locked.
 */
#include "editor/ActionListEditing.h"

#include "core/Identifier.h"
#include "core/UndoCoordinator.h"
#include "editor/ActionKinds.h"
#include "editor/ActionListModel.h"
#include "editor/EditorTexts.h"
#include "stores/ActionAssets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <algorithm>
#include <set>

namespace zemblaro {

using namespace EditorTexts;

ActionListEditing::ActionListEditing(EditorServices& services, Tab tab)
    : m_services(services)
    , m_tab(std::move(tab))
{}

void ActionListEditing::appendAction(const ActionType& type)
{
    std::int64_t row = m_tab.selectedRow();
    // A negative selected row means no selection, and the list's size is then the position after
    // the last action. With row 2 selected the new action goes to 3.
    insertAction(type, row < 0 ? static_cast<std::int64_t>(m_tab.actions().size()) : row + 1);
}

void ActionListEditing::insertAction(const ActionType& type, std::int64_t position)
{
    auto id = m_tab.currentScenarioId();
    if (!id || m_tab.isLocked())
        return;
    auto action = makeDefaultAction(type, m_services.preferences);
    position = std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(m_tab.actions().size()));
    m_tab.flushPendingSaves();
    // Stored first, so that the scenario saved below refers to an action that already exists in
    // its own store.
    m_services.actions.save(*action);
    m_services.scenarios.insertActions(*id, position, {action});
    m_tab.saveAsOwn([this] { m_services.scenarios.save(); });
    // The user places a new click, text-recognition, OCR scroll, save-screen or table-capture
    // action on the screen at once: its form starts the pick when the binding shows it.
    using K = ActionType::Kind;
    const K kind = action->type().kind;
    if (kind == K::click || kind == K::ocr || kind == K::ocrScroll || kind == K::saveScreen || kind == K::tableCapture)
        m_tab.pickOnShow(action->id());
    m_tab.bind(position);
    // The request is meant for the binding above alone; left set, it would outlive this insert.
    m_tab.pickOnShow(std::nullopt);
    m_tab.undo.recordChange();
    m_services.logger.log(kActionAddedLog + action->name() + " @ " + std::to_string(position), m_tab.runnerKey());
}

std::vector<std::int64_t> ActionListEditing::rowsForClick(std::int64_t clickedRow) const
{
    auto count = static_cast<std::int64_t>(m_tab.actions().size());
    if (clickedRow < 0 || clickedRow >= count)
        return {};
    // Ascending order is part of the result: with rows 4, 1 and 2 selected, a click on 2 gives 1,
    // 2, 4, while a click on 3 gives 3 alone.
    std::vector<std::int64_t> rows = m_tab.selectedRows();
    std::sort(rows.begin(), rows.end());
    if (std::find(rows.begin(), rows.end(), clickedRow) == rows.end())
        return {clickedRow};
    return rows;
}

void ActionListEditing::deleteActions(const std::vector<std::int64_t>& rows)
{
    auto id = m_tab.currentScenarioId();
    if (!id || rows.empty() || m_tab.isLocked())
        return;
    m_tab.flushPendingSaves();
    auto list = m_tab.actions();
    std::vector<AutoActionPtr> removed;
    std::vector<AutoActionPtr> kept;
    // Splitting by membership keeps the order of the remaining actions and lets `rows` be
    // unsorted, repeated or out of range. Rows 3, 1, 1 of a four-action list remove 1 and 3 and
    // keep 0 and 2.
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool remove = std::find(rows.begin(), rows.end(), static_cast<std::int64_t>(i)) != rows.end();
        (remove ? removed : kept).push_back(list[i]);
    }
    // Every given row lay outside the list, so there is nothing to save and no undo step to
    // record.
    if (removed.empty())
        return;
    m_services.scenarios.setActions(*id, kept);
    m_tab.saveAsOwn([this] { m_services.scenarios.save(); });
    // The saved scenario has let go of these actions by now, so nothing it lists loses its row or
    // images. `removed` keeps the objects alive for the log text below.
    for (const auto& a : removed) {
        m_services.actions.deleteRow(a->id());
        deleteActionImages(*a, {m_services.snapshots, m_services.templates});
    }
    m_tab.bind(std::nullopt);
    m_tab.undo.recordChange();
    std::string names;
    for (const auto& a : removed)
        names += (names.empty() ? "" : ", ") + a->name();
    m_services.logger.log(kActionsDeletedLog + names, m_tab.runnerKey());
}

void ActionListEditing::duplicateAction(std::int64_t row)
{
    duplicateActions({row});
}

void ActionListEditing::duplicateActions(const std::vector<std::int64_t>& rows)
{
    auto id = m_tab.currentScenarioId();
    auto list = m_tab.actions();
    std::vector<std::int64_t> valid;
    for (auto row : rows)
        if (row >= 0 && row < static_cast<std::int64_t>(list.size()))
            valid.push_back(row);
    // Sorting makes back() the lowest row on screen, and dropping repeats gives one copy per
    // action even if a row was passed twice.
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    if (!id || valid.empty() || m_tab.isLocked())
        return;
    m_tab.flushPendingSaves();
    std::vector<AutoActionPtr> copies;
    for (auto row : valid) {
        copies.push_back(duplicate(*list[static_cast<std::size_t>(row)], {m_services.snapshots, m_services.templates}));
        m_services.actions.save(*copies.back());
    }
    // The copies go in as one block in list order: duplicating rows 1 and 3 inserts at 4, and the
    // copies become rows 4 and 5.
    const std::int64_t at = valid.back() + 1;
    m_services.scenarios.insertActions(*id, at, copies);
    m_tab.saveAsOwn([this] { m_services.scenarios.save(); });
    m_tab.bind(at);
    m_tab.undo.recordChange();
    for (std::size_t i = 0; i < copies.size(); ++i)
        m_services.logger.log(kActionAddedLog + copies[i]->name() + " @ "
                                  + std::to_string(at + static_cast<std::int64_t>(i)),
                              m_tab.runnerKey());
}

void ActionListEditing::copyActions(const std::vector<std::int64_t>& rows)
{
    auto list = m_tab.actions();
    // Edits still held have to be saved before the actions are turned into dictionaries, or the
    // clipboard would miss them.
    m_tab.flushPendingSaves();
    std::vector<Dictionary> dictionaries;
    for (auto row : rows)
        if (row >= 0 && row < static_cast<std::int64_t>(list.size()))
            dictionaries.push_back(fullDictionary(
                *list[static_cast<std::size_t>(row)], true, {m_services.snapshots, m_services.templates}));
    // Without a usable row the clipboard keeps its former content.
    if (dictionaries.empty())
        return;
    auto* mime = new QMimeData();
    mime->setData(kActionPasteboardType, QByteArray::fromStdString(encodeActionClipboard(dictionaries)));
    // The clipboard takes ownership of `mime`, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    m_tab.menuStateChanged();
}

void ActionListEditing::pasteActions(std::int64_t position)
{
    auto id = m_tab.currentScenarioId();
    if (!id || m_tab.isLocked())
        return;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    std::optional<std::vector<Dictionary>> dictionaries;
    if (mime && mime->hasFormat(kActionPasteboardType)) {
        // The bytes need a named local because the view handed to the decoder points into them.
        QByteArray bytes = mime->data(kActionPasteboardType);
        dictionaries
            = decodeActionClipboard(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // A clipboard without the format and one whose text does not decode end the same way: a log
    // entry and no change.
    if (!dictionaries) {
        m_services.logger.log(kPasteRefusedLog, m_tab.runnerKey());
        return;
    }
    m_tab.flushPendingSaves();
    std::vector<AutoActionPtr> pasted;
    for (auto& d : *dictionaries) {
        // A pasted action is always a new one: its images are written under its own identifier,
        // never under one the clipboard names.
        d["id"] = newIdentifier();
        d["group"] = "";
        // An entry that yields no action is skipped and the others are still pasted; the paste is
        // refused only when none is left.
        if (auto action = actionFromDictionary(d, {m_services.snapshots, m_services.templates}))
            pasted.push_back(action);
    }
    if (pasted.empty()) {
        m_services.logger.log(kPasteRefusedLog, m_tab.runnerKey());
        return;
    }
    for (const auto& a : pasted)
        m_services.actions.save(*a);
    // Clamped against the present size, so a position past the end appends: 9 in a list of 4
    // becomes 4.
    position = std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(m_tab.actions().size()));
    m_services.scenarios.insertActions(*id, position, pasted);
    m_tab.saveAsOwn([this] { m_services.scenarios.save(); });
    m_tab.bind(position);
    m_tab.undo.recordChange();
    std::string names;
    for (const auto& a : pasted)
        names += (names.empty() ? "" : ", ") + a->name();
    m_services.logger.log(kActionsPastedLog + names + " @ " + std::to_string(position), m_tab.runnerKey());
}

// Works in three stages: plan the move from the dragged texts, ask the user, then check the state
// again before moving. The stores are left alone on each path that returns false.
bool ActionListEditing::acceptDrop(const std::vector<std::string>& items, std::int64_t dropRow)
{
    auto current = m_services.scenarios.scenarioAt(m_tab.currentScenarioIndex());
    if (!current)
        return false;
    // The lock may have begun while the rows were being dragged.
    if (m_tab.isLocked())
        return false;
    const Scenario& scenario = *current;
    auto plan = planReorder(items, dropRow, static_cast<std::int64_t>(scenario.actions.size()));
    if (!plan)
        return false;
    // A plan holds at least one moved row and only indexes inside the list, so front() and this
    // lookup are valid.
    const std::string name = scenario.actions[static_cast<std::size_t>(plan->moved.front())]->name();

    QMessageBox alert(m_tab.window);
    alert.setObjectName("reorderAlert");
    alert.setIcon(QMessageBox::Information);
    alert.setText(QString::fromUtf8(kReorderMessage));
    alert.setInformativeText(QString::fromStdString(reorderInformativeText(*plan, name)));
    QPushButton* move = alert.addButton(QString::fromUtf8(kReorderMoveButton), QMessageBox::AcceptRole);
    move->setObjectName("reorderMoveButton");
    alert.addButton(QString::fromUtf8(kReorderCancelButton), QMessageBox::RejectRole)
        ->setObjectName("reorderCancelButton");
    alert.setDefaultButton(move);
    // exec() runs an event loop of its own, so other events are handled while the question is
    // open.
    alert.exec();
    // Comparing with the Move button treats every other way of closing the question as a refusal.
    if (alert.clickedButton() != move)
        return false;
    // The scenario may have changed while the question was open; the plan holds only if not.
    auto now = m_services.scenarios.scenarioAt(m_tab.currentScenarioIndex());
    // The identifier catches another scenario now standing at the same index, the list comparison
    // catches edits to this one, and the lock may have begun meanwhile.
    if (!now || now->id != scenario.id || now->actions != scenario.actions || m_tab.isLocked())
        return false;

    m_tab.flushPendingSaves();
    std::set<std::int64_t> moved(plan->moved.begin(), plan->moved.end());
    // `dropRow` counts rows before the move, while the plan's destination counts them after it.
    // Dropping rows 0 and 1 above row 4 passes 4 here and selects row 2 afterwards.
    m_tab.saveAsOwn([&] { m_services.scenarios.moveActions(moved, dropRow, m_tab.currentScenarioIndex()); });
    m_tab.bind(plan->destination);
    m_tab.undo.recordChange();
    return true;
}

void ActionListEditing::toggleDisabled(const std::vector<std::int64_t>& rows)
{
    auto list = m_tab.actions();
    if (rows.empty() || !m_tab.currentScenarioId() || m_tab.isLocked())
        return;
    m_tab.flushPendingSaves();
    for (auto row : rows) {
        if (row < 0 || row >= static_cast<std::int64_t>(list.size()))
            continue;
        const auto& a = list[static_cast<std::size_t>(row)];
        // Each action flips its own flag, so a mixed selection stays mixed: on, off becomes off,
        // on.
        a->disabled.push(!a->currentDisabled());
        m_services.actions.save(*a);
    }
    m_tab.saveAsOwn([this] { m_services.scenarios.save(); });
    // The rows selected before stay selected.
    m_tab.bindKeepingSelection();
    m_tab.undo.recordChange();
}

bool ActionListEditing::canCopy() const
{
    return m_tab.selectedRow() >= 0;
}

bool ActionListEditing::canPaste() const
{
    if (!m_tab.currentScenarioId() || m_tab.isLocked())
        return false;
    // Only the format is looked at, which keeps the query cheap; pasteActions decodes the text and
    // may still refuse it.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasFormat(kActionPasteboardType);
}

}  // namespace zemblaro

/*
 * Holds the scenario tree in memory and mirrors it to one JSON file. Construction only loads;
 * start() then stores embedded images and writes the tree, unless the file already holds the same
 * text. Operations that save change m_tree under m_mutex, release it and call save(), which writes
 * a snapshot through writeFile() and posts the change. Where both locks are needed, m_saveMutex is
 * taken first and m_mutex second, so no code holding m_mutex may call save(). A failed write sets
 * m_unsaved, which the retry enlisted by the constructor checks.
 */
#include "stores/ScenarioStore.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/Installed.h"
#include "core/JsonDepth.h"
#include "core/NotificationCenter.h"
#include "core/UUIDText.h"
#include "stores/ActionAssets.h"
#include "stores/ScenarioFile.h"

#include <algorithm>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

// Identifiers are kept in canonical form; a text that is no UUID is matched as it is.
std::string keyOf(std::string_view id)
{
    return canonicalUUID(id).value_or(std::string(id));
}

// Turns a signed position into a valid insertion index from 0 to size inclusive. With size 3, -1
// gives 0, 2 gives 2 and 7 gives 3, the end.
std::size_t clampedPosition(std::int64_t position, std::size_t size)
{
    // Negative values must leave here: the unsigned cast below would turn -1 into a huge number
    // and so into the end of the list.
    if (position <= 0)
        return 0;
    return static_cast<std::uint64_t>(position) > size ? size : static_cast<std::size_t>(position);
}

// Each call makes a new identifier, so the default scenario has a lasting identity only once the
// tree has been written.
std::vector<ScenarioNode> defaultTree()
{
    return {ScenarioNode(Scenario{newIdentifier(), ScenarioStore::kDefaultScenarioName, {}})};
}

// Lists top-level scenarios and group members in tree order. This order defines the flat index, so
// scenarioCount() and scenarioAt() must walk the tree in the same way.
std::vector<Scenario> flatten(const std::vector<ScenarioNode>& tree)
{
    std::vector<Scenario> all;
    for (const auto& node : tree) {
        if (const auto* scenario = node.scenario())
            all.push_back(*scenario);
        else
            all.insert(all.end(), node.group()->scenarios.begin(), node.group()->scenarios.end());
    }
    return all;
}

}  // namespace

ScenarioStore& ScenarioStore::shared()
{
    return Installed<ScenarioStore>::require("ScenarioStore::shared()");
}

// The retry is enlisted last, after load() has filled the tree, and only when there is a reporter.
// It passes true to writeFile(), so it does nothing while no write has failed.
ScenarioStore::ScenarioStore(fs::path storeURL, ScenarioSideStores sideStores, SaveReporter* reporter)
    : m_storeURL(std::move(storeURL))
    , m_sideStores(sideStores)
    , m_report{reporter, m_storeURL}
{
    DataPaths::ensureFolder(m_storeURL.parent_path());
    load();
    if (reporter)
        m_retries.insert(reporter->enlist([this] { writeFile(true); }));
}

// Tries the fast reader first and the entry-by-entry reader second, and falls back to the default
// tree when neither gives a node. Parsing runs without m_mutex; each path takes the lock only to
// put the finished tree in place.
void ScenarioStore::load()
{
    std::vector<ScenarioNode> tree;
    // Images are imported at start-up rather than here, so that loading posts nothing.
    ActionReader reader = [this](const Dictionary& dict) {
        AutoActionPtr action = AutoAction::fromDictionary(dict);
        // An entry that gives no action has nothing to attach images to, so the null result goes
        // straight back to the caller.
        if (!action)
            return action;
        // Only the image keys that are present are copied, together with a shared pointer to the
        // action. start() can then import them for the same action object that sits in the tree.
        Dictionary images = Dictionary::object();
        for (const char* key : {kSnapshotPNGKey, kTemplatePNGKey, kTriggerTemplatesKey}) {
            if (auto it = dict.find(key); it != dict.end())
                images[key] = *it;
        }
        if (!images.empty())
            m_embeddedImages.emplace_back(action, std::move(images));
        return action;
    };
    StoreFile::ReadState state = StoreFile::ReadState::missing;
    auto bytes = StoreFile::readWhole(m_storeURL, state, kMaxFileBytes);
    // A file of more values than any library makes is refused before either reader builds from it;
    // only a file of tens of MiB could be one.
    if (bytes && mayHoldMoreNodes(bytes->size()) && scanJson(*bytes).tooManyNodes) {
        bytes.reset();
        state = StoreFile::ReadState::tooLarge;
    }
    // The reason for the failure stays in m_readState, because writeFile() hands it to
    // keepUnread() before the default tree may replace the file.
    if (!bytes) {
        m_readState = state;
        std::lock_guard lock(m_mutex);
        m_tree = defaultTree();
        return;
    }
    // A file in the form the store writes is read straight into the tree; the JSON tree reader
    // takes every other file (older forms, embedded images, damage) and decides as it always has.
    if (auto fast = ScenarioFile::readTree(*bytes)) {
        m_readState = StoreFile::ReadState::read;
        // Kept until start-up, which rewrites the file only when its text would change.
        if (!fast->empty())
            m_unchangedText = std::move(*bytes);
        std::lock_guard lock(m_mutex);
        m_tree = fast->empty() ? defaultTree() : std::move(*fast);
        return;
    }
    // The callback's result tells whether the entry became a node. Parts lost inside an entry are
    // added to dropped even when the entry itself survives, so a partly read scenario counts as
    // well.
    auto read = StoreFile::parseEntries(std::move(*bytes), [&](const Dictionary& entry, std::size_t& dropped) {
        ReadTally tally;
        auto node = ScenarioNode::fromJSON(entry, &tally, reader);
        dropped += tally.dropped;
        if (!node)
            return false;
        tree.push_back(std::move(*node));
        return true;
    });
    m_readState = read.state;
    m_dropped = read.dropped;
    m_readBytes = std::move(read.droppedBytes);
    // A file whose entries were all dropped also ends with the default tree, while m_readBytes
    // still holds what the backup needs.
    if (tree.empty())
        tree = defaultTree();
    std::lock_guard lock(m_mutex);
    m_tree = std::move(tree);
}

void ScenarioStore::start()
{
    // The exchange reads and sets the flag in one step, so of two threads calling at once only one
    // carries on.
    if (m_started.exchange(true))
        return;
    DataPaths::removeStaleTemporaries(m_storeURL);
    {
        // m_keepPending has to be set before the first save below, since that save would otherwise
        // replace a file whose unread content has not been kept.
        std::lock_guard saveLock(m_saveMutex);
        m_keepPending = true;
    }
    // The images must be stored before save(): the written form leaves them out, so after the file
    // is replaced this list would be their only source.
    if (!m_embeddedImages.empty()) {
        ActionImageStores images = imageStores();
        for (const auto& [action, dict] : m_embeddedImages)
            importTemplateImages(*action, dict, images);
        m_embeddedImages.clear();
    }
    // A file already in the form the tree is written in is left as it is: a start that changes
    // nothing writes nothing. The change is announced all the same, as every save does.
    if (std::string read = std::exchange(m_unchangedText, {}); !read.empty() && writesAs(read)) {
        NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
        return;
    }
    save();
}

// Compares the text piece by piece as ScenarioFile::write() produces it, so no second full text is
// built. The first piece that differs returns false from the callback.
bool ScenarioStore::writesAs(std::string_view text) const
{
    const auto snapshot = tree();
    std::size_t at = 0;
    bool same = ScenarioFile::write(snapshot, [&](std::string_view chunk) {
        // The offset moves on only after a full match, so it never passes the end of text, where
        // substr() would throw. A piece longer than what remains compares unequal.
        if (text.substr(at, chunk.size()) != chunk)
            return false;
        at += chunk.size();
        return true;
    });
    // The length check catches a text that starts with the whole output but has more after it,
    // such as a trailing line break.
    return same && at == text.size();
}

std::vector<ScenarioNode> ScenarioStore::tree() const
{
    std::lock_guard lock(m_mutex);
    return m_tree;
}

void ScenarioStore::setTree(std::vector<ScenarioNode> tree)
{
    std::lock_guard lock(m_mutex);
    m_tree = std::move(tree);
}

// The callback runs while m_mutex is held and nothing is saved afterwards; the caller has to call
// save() once this has returned.
void ScenarioStore::withTree(const std::function<void(std::vector<ScenarioNode>&)>& edit)
{
    std::lock_guard lock(m_mutex);
    edit(m_tree);
}

// Compares identifiers exactly, so callers pass them through keyOf() first. The caller must also
// hold m_mutex when the tree is m_tree, and the result is valid only until the tree changes.
std::optional<ScenarioLocation> ScenarioStore::locate(const std::vector<ScenarioNode>& tree, const std::string& id)
{
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (const auto* scenario = tree[i].scenario()) {
            if (scenario->id == id)
                return ScenarioLocation{i, std::nullopt};
            continue;
        }
        const auto& members = tree[i].group()->scenarios;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].id == id)
                return ScenarioLocation{i, m};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ScenarioStore::locateGroup(const std::vector<ScenarioNode>& tree, const std::string& id)
{
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (const auto* group = tree[i].group(); group && group->id == id)
            return i;
    }
    return std::nullopt;
}

// Moves the scenario out before erasing its slot. Removing a top-level scenario shifts every later
// top-level index down by one; removing a member leaves the group in place, even when it is now
// empty.
Scenario ScenarioStore::takeOut(std::vector<ScenarioNode>& tree, const ScenarioLocation& location)
{
    auto node = tree.begin() + static_cast<std::ptrdiff_t>(location.topLevel);
    if (!location.member) {
        Scenario scenario = std::move(*node->scenario());
        tree.erase(node);
        return scenario;
    }
    auto& members = node->group()->scenarios;
    auto it = members.begin() + static_cast<std::ptrdiff_t>(*location.member);
    Scenario scenario = std::move(*it);
    members.erase(it);
    return scenario;
}

std::vector<Scenario> ScenarioStore::allScenarios() const
{
    std::lock_guard lock(m_mutex);
    return flatten(m_tree);
}

std::optional<Scenario> ScenarioStore::scenario(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    auto location = locate(m_tree, keyOf(id));
    if (!location)
        return std::nullopt;
    const auto& node = m_tree[location->topLevel];
    if (!location->member)
        return *node.scenario();
    return node.group()->scenarios[*location->member];
}

std::vector<ScenarioGroup> ScenarioStore::groups() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ScenarioGroup> result;
    for (const auto& node : m_tree) {
        if (const auto* group = node.group())
            result.push_back(*group);
    }
    return result;
}

std::optional<ScenarioGroup> ScenarioStore::group(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    auto index = locateGroup(m_tree, keyOf(id));
    if (!index)
        return std::nullopt;
    return *m_tree[*index].group();
}

std::optional<std::size_t> ScenarioStore::indexOfGroup(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    return locateGroup(m_tree, keyOf(id));
}

std::optional<ScenarioLocation> ScenarioStore::locationOfScenario(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    return locate(m_tree, keyOf(id));
}

std::optional<Scenario> ScenarioStore::scenarioAtFlatIndex(std::int64_t flatIndex) const
{
    return scenarioAt(flatIndex);
}

void ScenarioStore::readTree(const std::function<void(const std::vector<ScenarioNode>&)>& read) const
{
    std::lock_guard lock(m_mutex);
    read(m_tree);
}

std::size_t ScenarioStore::scenarioCount() const
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& node : m_tree)
        count += node.scenario() ? 1 : node.group()->scenarios.size();
    return count;
}

// Finds the scenario by counting down instead of building the flat list. With a scenario, a group
// of two and another scenario, index 3 becomes 2 after the first, 0 after the group, and then
// names the last one.
std::optional<Scenario> ScenarioStore::scenarioAt(std::int64_t flatIndex) const
{
    if (flatIndex < 0)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto remaining = static_cast<std::uint64_t>(flatIndex);
    for (const auto& node : m_tree) {
        if (const auto* scenario = node.scenario()) {
            if (remaining == 0)
                return *scenario;
            --remaining;
            continue;
        }
        const auto& members = node.group()->scenarios;
        // The comparison comes before the subtraction, so the unsigned remainder cannot wrap below
        // zero. An empty group is passed over without using up an index.
        if (remaining < members.size())
            return members[static_cast<std::size_t>(remaining)];
        remaining -= members.size();
    }
    return std::nullopt;
}

// Serialises writers with m_saveMutex and takes the snapshot inside that lock, so a later write
// never puts an older tree over a newer one. Edits can go on meanwhile, since m_mutex is held only
// for the copy.
ScenarioStore::Written ScenarioStore::writeFile(bool onlyWhenUnsaved)
{
    std::lock_guard saveLock(m_saveMutex);
    if (onlyWhenUnsaved && !m_unsaved)
        return Written::yes;
    // Until what start-up could not read is kept elsewhere, the file must not be replaced.
    std::optional<std::string> failure;
    if (m_keepPending) {
        // When keeping the old content fails, the flag stays set and the write is skipped. The
        // next save or retry begins with this step again.
        failure = StoreFile::keepUnread(m_storeURL, m_readState, m_readBytes, kMaxFileBytes);
        m_keepPending = failure.has_value();
    }
    if (!failure) {
        // The action objects are shared and thread-safe, so the copy is serialised unlocked.
        auto snapshot = tree();
        // Written as it is made, in pieces: the text of a large tree is never held whole.
        try {
            DataPaths::AtomicFileWriter file(m_storeURL);
            if (ScenarioFile::write(snapshot, [&](std::string_view piece) { return file.write(piece); }))
                file.commit();
            // Checked after both the pieces and the commit, so a failure in either one becomes the
            // reported error.
            if (file.error() != 0)
                failure = DataPaths::errorText(file.error());
        } catch (const std::exception&) {
            // The tree could not be turned into text: writing it again would fail the same way.
            return Written::notSerialised;
        }
    }
    // The flag follows the latest attempt: a success clears it and makes later retries return
    // early, a failure sets it and lets them write.
    m_unsaved = failure.has_value();
    m_report.outcome(failure);
    return failure ? Written::failed : Written::yes;
}

// Posts even when the write failed, because the tree in memory has changed all the same. No lock
// is held at this point, so an observer may call back into the store.
void ScenarioStore::save()
{
    if (writeFile(false) != Written::notSerialised)
        NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
}

void ScenarioStore::deleteScenario(std::string_view id)
{
    std::optional<Scenario> removed;
    {
        std::lock_guard lock(m_mutex);
        if (auto location = locate(m_tree, keyOf(id)))
            removed = takeOut(m_tree, *location);
    }
    // An unknown identifier ends here without a write or a notification. The side data is cleared
    // only after m_mutex is released, so the other stores are not called under it.
    if (!removed)
        return;
    clearSideData(removed->actions);
    save();
}

void ScenarioStore::deleteScenarioAt(std::int64_t flatIndex)
{
    if (auto scenario = scenarioAtFlatIndex(flatIndex))
        deleteScenario(scenario->id);
}

// Works on a copy of the source, so the actions and their images are duplicated without holding
// m_mutex. The returned scenario shares its action objects with the one added to the tree.
std::optional<Scenario> ScenarioStore::duplicateScenario(std::int64_t flatIndex, std::string newName)
{
    auto source = scenarioAtFlatIndex(flatIndex);
    if (!source)
        return std::nullopt;
    Scenario copy{newIdentifier(), std::move(newName), {}};
    copy.actions.reserve(source->actions.size());
    ActionImageStores images = imageStores();
    for (const auto& action : source->actions) {
        if (action)
            copy.actions.push_back(duplicate(*action, images));
    }
    {
        std::lock_guard lock(m_mutex);
        m_tree.emplace_back(copy);
    }
    save();
    return copy;
}

// The position counts in the list after the scenario has been taken out. In A, B, C, moving A to
// position 1 first leaves B, C and then gives B, A, C. A null group identifier means the top
// level.
void ScenarioStore::moveNode(std::string_view scenarioId,
                             const std::optional<std::string>& targetGroupId,
                             std::int64_t position)
{
    {
        std::lock_guard lock(m_mutex);
        auto location = locate(m_tree, keyOf(scenarioId));
        if (!location)
            return;
        Scenario scenario = takeOut(m_tree, *location);
        if (!targetGroupId) {
            auto at = clampedPosition(position, m_tree.size());
            m_tree.insert(m_tree.begin() + static_cast<std::ptrdiff_t>(at), ScenarioNode(std::move(scenario)));
        } else if (auto groupIndex = locateGroup(m_tree, keyOf(*targetGroupId))) {
            auto& members = m_tree[*groupIndex].group()->scenarios;
            auto at = clampedPosition(position, members.size());
            members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), std::move(scenario));
        } else {
            // An unknown group: the scenario goes back where it was.
            ScenarioGroup* oldGroup = nullptr;
            // A member's group has kept its index, because only the member was removed, so the old
            // location still leads to it. A scenario from the top level leaves oldGroup null and
            // is put back by its index below.
            if (location->member && location->topLevel < m_tree.size())
                oldGroup = m_tree[location->topLevel].group();
            if (oldGroup) {
                auto at = std::min(*location->member, oldGroup->scenarios.size());
                oldGroup->scenarios.insert(oldGroup->scenarios.begin() + static_cast<std::ptrdiff_t>(at),
                                           std::move(scenario));
            } else {
                auto at = std::min(location->topLevel, m_tree.size());
                m_tree.insert(m_tree.begin() + static_cast<std::ptrdiff_t>(at), ScenarioNode(std::move(scenario)));
            }
        }
    }
    save();
}

// As in moveNode(), the position applies to the list without the moved node, and positions outside
// it are clamped to the start or the end.
void ScenarioStore::moveGroup(std::string_view groupId, std::int64_t position)
{
    {
        std::lock_guard lock(m_mutex);
        auto index = locateGroup(m_tree, keyOf(groupId));
        if (!index)
            return;
        ScenarioNode node = std::move(m_tree[*index]);
        m_tree.erase(m_tree.begin() + static_cast<std::ptrdiff_t>(*index));
        auto at = clampedPosition(position, m_tree.size());
        m_tree.insert(m_tree.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    }
    save();
}

void ScenarioStore::renameGroup(std::string_view groupId, std::string name)
{
    {
        std::lock_guard lock(m_mutex);
        auto index = locateGroup(m_tree, keyOf(groupId));
        if (!index)
            return;
        m_tree[*index].group()->name = std::move(name);
    }
    save();
}

void ScenarioStore::setGroupExpanded(std::string_view groupId, bool expanded)
{
    {
        std::lock_guard lock(m_mutex);
        auto index = locateGroup(m_tree, keyOf(groupId));
        if (!index)
            return;
        auto* group = m_tree[*index].group();
        // An unchanged state returns before save(), so setting the same value again neither writes
        // the file nor posts.
        if (group->isExpanded == expanded)
            return;
        group->isExpanded = expanded;
    }
    save();
}

// With moveScenariosOut the members take the group's place in their old order: A, G(x, y), B
// becomes A, x, y, B. Otherwise their actions are collected so that their side data can be deleted
// once the lock is released.
void ScenarioStore::deleteGroup(std::string_view groupId, bool moveScenariosOut)
{
    std::vector<AutoActionPtr> removedActions;
    {
        std::lock_guard lock(m_mutex);
        auto index = locateGroup(m_tree, keyOf(groupId));
        if (!index)
            return;
        auto position = m_tree.begin() + static_cast<std::ptrdiff_t>(*index);
        std::vector<Scenario> members = std::move(position->group()->scenarios);
        // erase() returns the iterator to the gap the group left; the old one is invalid
        // afterwards and could not serve for the insertion.
        position = m_tree.erase(position);
        if (moveScenariosOut) {
            std::vector<ScenarioNode> nodes(members.begin(), members.end());
            m_tree.insert(position, std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
        } else {
            for (auto& member : members)
                removedActions.insert(removedActions.end(), member.actions.begin(), member.actions.end());
        }
    }
    clearSideData(removedActions);
    save();
}

// Moves the chosen actions as one block, in ascending order. The target is a gap in the list
// before the move: in a, b, c, d, e, positions 1 and 3 with target 4 give a, c, b, d, e.
void ScenarioStore::moveActions(const std::set<std::int64_t>& positions, std::int64_t target, std::int64_t flatIndex)
{
    auto scenario = scenarioAtFlatIndex(flatIndex);
    if (!scenario)
        return;
    modifyScenario(scenario->id, [&](Scenario& s) {
        std::vector<std::size_t> selected;  // ascending, as the set is
        for (auto p : positions) {
            if (s.containsActionIndex(p))
                selected.push_back(static_cast<std::size_t>(p));
        }
        if (selected.empty())
            return;
        std::vector<AutoActionPtr> block;
        block.reserve(selected.size());
        for (auto p : selected)
            block.push_back(s.actions[p]);
        // Erasing from the highest position down keeps the smaller positions still to be erased
        // valid.
        for (auto it = selected.rbegin(); it != selected.rend(); ++it)
            s.actions.erase(s.actions.begin() + static_cast<std::ptrdiff_t>(*it));
        // Each removed action that stood before the target pulls the gap one place down. In the
        // example above both did, so 4 becomes 2 in a, c, e.
        std::int64_t below = 0;
        for (auto p : selected) {
            if (static_cast<std::int64_t>(p) < target)
                ++below;
        }
        auto at = clampedPosition(target - below, s.actions.size());
        s.actions.insert(s.actions.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    });
    save();
}

// Answers false without running the callback when no scenario matches. The reference handed to it
// points into the tree, so it must not be kept after the call.
bool ScenarioStore::modifyScenario(std::string_view id, const std::function<void(Scenario&)>& edit)
{
    std::lock_guard lock(m_mutex);
    auto location = locate(m_tree, keyOf(id));
    if (!location)
        return false;
    auto& node = m_tree[location->topLevel];
    edit(location->member ? node.group()->scenarios[*location->member] : *node.scenario());
    return true;
}

bool ScenarioStore::renameScenario(std::string_view id, std::string name)
{
    return modifyScenario(id, [&](Scenario& s) { s.name = std::move(name); });
}

bool ScenarioStore::setActions(std::string_view id, std::vector<AutoActionPtr> actions)
{
    return modifyScenario(id, [&](Scenario& s) { s.actions = std::move(actions); });
}

bool ScenarioStore::insertActions(std::string_view id, std::int64_t position, const std::vector<AutoActionPtr>& actions)
{
    return modifyScenario(id, [&](Scenario& s) {
        auto at = clampedPosition(position, s.actions.size());
        s.actions.insert(s.actions.begin() + static_cast<std::ptrdiff_t>(at), actions.begin(), actions.end());
    });
}

// An invalid position leaves both the list and taken unchanged, though the result is still true.
// With a null taken the action is simply removed from the scenario.
bool ScenarioStore::takeAction(std::int64_t position, std::string_view scenarioId, AutoActionPtr* taken)
{
    return modifyScenario(scenarioId, [&](Scenario& s) {
        if (!s.containsActionIndex(position))
            return;
        auto it = s.actions.begin() + static_cast<std::ptrdiff_t>(position);
        if (taken)
            *taken = std::move(*it);
        s.actions.erase(it);
    });
}

ActionImageStores ScenarioStore::imageStores() const
{
    return {m_sideStores.snapshots ? *m_sideStores.snapshots : OCRSnapshotStore::shared(),
            m_sideStores.templates ? *m_sideStores.templates : TemplateImageStore::shared()};
}

// An empty list returns before any shared store is looked up. deleteGroup() relies on this when it
// moves the scenarios out, as their actions live on and must keep their side data.
void ScenarioStore::clearSideData(const std::vector<AutoActionPtr>& actions) const
{
    if (actions.empty())
        return;
    ActionStore& rows = m_sideStores.actions ? *m_sideStores.actions : ActionStore::shared();
    OCRSnapshotStore& snapshots = m_sideStores.snapshots ? *m_sideStores.snapshots : OCRSnapshotStore::shared();
    for (const auto& action : actions) {
        if (!action)
            continue;
        rows.deleteRow(action->id());
        snapshots.deleteImage(action->id());
    }
}

}  // namespace zemblaro

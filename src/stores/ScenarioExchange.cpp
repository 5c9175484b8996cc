/*
 * Turns the contents of the stores into one JSON export text and applies such a text back to them.
 * Reading and applying are separate steps: a text is first checked and classified into a Document
 * without storing anything, and each apply function then accepts only its own kind. Both settle
 * identifiers on a copy of the JSON before any image is written, because images and rows are filed
 * under them. The scenario tree is stored and saved last, after the images and rows that its
 * actions need.
 */
#include "stores/ScenarioExchange.h"

#include "core/Base64.h"
#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/JsonDepth.h"
#include "core/UUIDText.h"
#include "stores/ImageStores.h"
#include "stores/StoreFile.h"

#include <fstream>
#include <set>

namespace zemblaro::ScenarioExchange {

namespace {

// A caller that wants no text passes null, and the failure then shows only in the empty result.
void setError(std::string* error, const char* text)
{
    if (error)
        *error = text;
}

// Answers a pointer into `dict`, so it holds only while that map lives unchanged. Lookup by find
// neither adds a missing key nor throws.
const Dictionary* member(const Dictionary& dict, const char* key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &*it;
}

// Folds a missing member and one of another type into the same null, so callers treat both as
// absent without the exception that a typed get would throw.
const std::string* textAt(const Dictionary& dict, const char* key)
{
    const Dictionary* v = member(dict, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The canonical identifier text of `dict["id"]` unless it is missing, not canonical or already in
// `seen`, else a fresh one; the identifier ends up in `seen`. Imported identifiers name image files
// and rows, so nothing else may pass.
std::string claimedIdentifier(const Dictionary& dict, std::set<std::string>& seen)
{
    std::optional<std::string> id;
    if (const std::string* text = textAt(dict, "id"))
        id = canonicalUUID(*text);
    // The first holder keeps an identifier: of two entries with the same canonical text, the
    // second gets a fresh one.
    if (!id || seen.count(*id))
        id = newIdentifier();
    seen.insert(*id);
    return *id;
}

// Writes the settled identifier back into the map, so that later readings of the map, with or
// without images, see the same one.
void claimIdentifier(Dictionary& dict, std::set<std::string>& seen)
{
    dict["id"] = claimedIdentifier(dict, seen);
}

// The actions' identifiers of one scenario map, claimed in place.
void claimActionIdentifiers(Dictionary& scenario, std::set<std::string>& seen, bool fresh)
{
    auto it = scenario.find("actions");
    if (it == scenario.end() || !it->is_array())
        return;
    for (auto& action : *it) {
        if (!action.is_object())
            continue;
        // The file's own identifier is overwritten before the claim, so it does not survive even
        // when it is canonical and unused.
        if (fresh)
            action["id"] = newIdentifier();
        claimIdentifier(action, seen);
    }
}

// Reads an action and stores the images it carries under its (already checked) identifier. When
// `replacing`, images an earlier action of that identifier left are removed first, so the action
// carries exactly the file's images.
ActionReader importingReader(const Stores& stores, bool replacing)
{
    // `images` is captured by value, so the reader can be handed on without referring to `stores`.
    return [images = stores.images, replacing](const Dictionary& dict) {
        AutoActionPtr action = AutoAction::fromDictionary(dict);
        // A rejected action returns before either image step, so images stored under its
        // identifier stay as they are.
        if (!action)
            return action;
        // Has to come before the import below, or it would delete the images just stored.
        if (replacing)
            deleteActionImages(*action, images);
        importTemplateImages(*action, dict, images);
        return action;
    };
}

// Dereferences each pointer unchecked, so the scenario must hold no null action.
void saveRows(const Stores& stores, const Scenario& scenario)
{
    for (const auto& action : scenario.actions)
        stores.actions.save(*action);
}

// --- Variables

constexpr const char* kKindKey = "kind";
// The writer and the reader of the variable list share these words. Changing a kind word makes
// entries of existing exports unknown, and the reader skips those.
constexpr const char* kKindVariable = "variable";
constexpr const char* kKindGroup = "group";
constexpr const char* kIdKey = "id";
constexpr const char* kKeyKey = "key";
constexpr const char* kValueKey = "value";
constexpr const char* kTypeKey = "type";
constexpr const char* kExternalKey = "external";
constexpr const char* kNameKey = "name";
constexpr const char* kIsExpandedKey = "isExpanded";
constexpr const char* kGroupVariablesKey = "variables";

Dictionary variableJSON(const Variable& variable, const VariableImageStore& images, bool withKind)
{
    Dictionary entry = Dictionary::object();
    if (withKind)
        entry[kKindKey] = kKindVariable;
    entry[kIdKey] = variable.id;
    entry[kKeyKey] = variable.key;
    entry[kValueKey] = variable.value;
    entry[kTypeKey] = variableTypeText(variable.type);
    entry[kExternalKey] = variable.external;
    if (variable.type == VariableType::image) {
        // An image variable without a stored file gets no picture member, and the reader takes
        // that as a variable without a picture.
        if (auto bytes = images.fileData(variable.id))
            entry[kVariableImageKey] = base64Encode(*bytes);
    }
    return entry;
}

Dictionary variablesJSON(const VariableStore& store)
{
    Dictionary list = Dictionary::array();
    for (const auto& node : store.tree()) {
        if (const auto* variable = std::get_if<Variable>(&node)) {
            list.push_back(variableJSON(*variable, store.images(), true));
            continue;
        }
        // Whatever is not a variable has to be a group, since std::get throws on another
        // alternative.
        const auto& group = std::get<VariableGroup>(node);
        Dictionary members = Dictionary::array();
        for (const auto& variable : group.variables)
            members.push_back(variableJSON(variable, store.images(), false));
        list.push_back(Dictionary{{kKindKey, kKindGroup},
                                  {kIdKey, group.id},
                                  {kNameKey, group.name},
                                  {kIsExpandedKey, group.isExpanded},
                                  {kGroupVariablesKey, std::move(members)}});
    }
    return list;
}

// The variables of an export, read as the older variables file was: an entry without a text "key"
// is left out, other members take their defaults when they are missing or of another type.
struct ImportedVariables
{
    std::vector<VariableNode> tree;
    // The pointers lead into the JSON list that was read, so that list must outlive this object.
    std::vector<std::pair<std::string, const std::string*>> pictures;  // identifier, Base64 text
    // Variables inside groups count, the groups themselves do not.
    std::size_t count = 0;
};

// Builds the tree in memory and touches no store, so that variableCount and the import itself go
// by the same rules.
ImportedVariables readVariables(const Dictionary& list)
{
    ImportedVariables out;
    // Two sets, so a group may share an identifier with a variable; variables are unique across
    // the top level and all groups.
    std::set<std::string> variableIds, groupIds;
    auto readVariable = [&](const Dictionary& entry) -> std::optional<Variable> {
        const std::string* key = textAt(entry, kKeyKey);
        // Tested before the identifier is claimed, so an entry that is left out does not use up
        // the identifier of a later one.
        if (!key)
            return std::nullopt;
        Variable variable;
        variable.id = claimedIdentifier(entry, variableIds);
        variable.key = *key;
        if (const std::string* value = textAt(entry, kValueKey))
            variable.value = *value;
        // A word that names no known type reads as text.
        if (const std::string* type = textAt(entry, kTypeKey))
            variable.type = variableTypeFromText(*type).value_or(VariableType::text);
        if (const Dictionary* external = member(entry, kExternalKey); external && external->is_boolean())
            variable.external = external->get<bool>();
        const std::string* picture = textAt(entry, kVariableImageKey);
        // A picture on a variable of another type is ignored. It is only noted here, and decoded
        // when the variables are stored.
        if (variable.type == VariableType::image && picture)
            out.pictures.emplace_back(variable.id, picture);
        ++out.count;
        return variable;
    };
    for (const auto& entry : list) {
        if (!entry.is_object())
            continue;
        const std::string* kind = textAt(entry, kKindKey);
        // An entry without a text "kind" counts as a variable, while a kind that is neither word
        // skips the entry.
        if (!kind || *kind == kKindVariable) {
            if (auto variable = readVariable(entry))
                out.tree.emplace_back(std::move(*variable));
            continue;
        }
        if (*kind != kKindGroup)
            continue;
        VariableGroup group;
        group.id = claimedIdentifier(entry, groupIds);
        if (const std::string* name = textAt(entry, kNameKey))
            group.name = *name;
        if (const Dictionary* expanded = member(entry, kIsExpandedKey); expanded && expanded->is_boolean())
            group.isExpanded = expanded->get<bool>();
        if (const Dictionary* members = member(entry, kGroupVariablesKey); members && members->is_array()) {
            for (const auto& memberEntry : *members) {
                if (!memberEntry.is_object())
                    continue;
                if (auto variable = readVariable(memberEntry))
                    group.variables.push_back(std::move(*variable));
            }
        }
        // A group is kept even when none of its members could be read.
        out.tree.emplace_back(std::move(group));
    }
    return out;
}

// Replaces every variable by the file's as one change: running actions that set a value meanwhile
// see the old tree or the new one whole, pictures included.
std::size_t replaceVariables(const Dictionary& list, VariableStore& store)
{
    // Read before the lock is taken, so that the lock covers only the swap and the pictures.
    ImportedVariables imported = readVariables(list);
    {
        std::lock_guard guard(store.lock());
        store.replaceTree(std::move(imported.tree));
        for (const auto& [id, text] : imported.pictures) {
            // Text that is not Base64, or bytes that hold no image, cost only the picture: the
            // variable stays and still counts.
            auto bytes = base64Decode(*text);
            if (!bytes)
                continue;
            if (auto picture = ImageStore::decodeImage(*bytes, "the picture of an imported variable"))
                store.images().save(*picture, id);
        }
    }
    // Posted after the guard's block has ended, so this call does not hold the lock while
    // listeners run.
    store.postDidChange();
    return imported.count;
}

}  // namespace

std::optional<std::string> fullExportText(const Stores& stores)
{
    Dictionary root = Dictionary::object();
    root[kVersionKey] = kVersion;
    Dictionary tree = Dictionary::array();
    ActionAssetWriter writer = actionImageWriter(stores.images);
    for (const auto& node : stores.scenarios.tree())
        tree.push_back(node.toJSON(writer));
    root[kTreeKey] = std::move(tree);
    Dictionary modes = Dictionary::array();
    for (const auto& mode : stores.flowModes.flowModes())
        modes.push_back(Dictionary{{"id", mode->id()}, {"name", mode->name()}});
    root[kFlowModesKey] = std::move(modes);
    root[kTablesKey] = stores.tables.exportJSON();
    if (stores.sharedScripts) {
        Dictionary scripts = Dictionary::array();
        for (auto& script : stores.sharedScripts->exportJSON())
            scripts.push_back(std::move(script));
        root[kSharedScriptsKey] = std::move(scripts);
    }
    // Without a store the member is left out instead of written as an empty list, because an
    // import keeps the variables when the list is missing but clears them when it is empty.
    if (stores.variables)
        root[kVariablesKey] = variablesJSON(*stores.variables);
    return StoreFile::jsonText(root);
}

// The checks run from cheap to costly: byte size, value count, parse, then version and kind. Only
// the members that decide the kind are looked at, so the importers must still expect malformed
// entries.
std::optional<Document> readDocument(std::string_view text, std::string* error)
{
    if (text.size() > kMaxImportBytes) {
        setError(error, kTooLarge);
        return std::nullopt;
    }
    // Counted before anything is built: a few bytes of text can make a value of a hundred.
    const JsonScan scan = scanJson(text);
    if (scan.tooManyNodes) {
        setError(error, kTooLarge);
        return std::nullopt;
    }
    // Text outside the scan's bounds is not parsed but becomes a discarded value, which is also
    // what parse answers for broken text with exceptions off, so one test covers both.
    Dictionary root
        = scan.within() ? Dictionary::parse(text, nullptr, false) : Dictionary(Dictionary::value_t::discarded);
    if (root.is_discarded() || !root.is_object()) {
        setError(error, kNotAnExport);
        return std::nullopt;
    }
    const Dictionary* version = member(root, kVersionKey);
    // A file without a version passes, as do 1 and 2; 3, 2.0 and the text "2" are refused.
    if (version && (!version->is_number_integer() || version->get<std::int64_t>() > kVersion)) {
        setError(error, kUnsupportedVersion);
        return std::nullopt;
    }
    // Tested before the tree, so a flagged file counts as a single scenario even if it also has a
    // tree. A flag that is false or not a boolean is ignored.
    if (const Dictionary* flag = member(root, kScenarioExportKey); flag && flag->is_boolean() && flag->get<bool>()) {
        const Dictionary* scenario = member(root, kScenarioKey);
        if (!scenario || !scenario->is_object()) {
            setError(error, kNoScenarios);
            return std::nullopt;
        }
        return Document{Kind::scenarioExport, std::move(root)};
    }
    const Dictionary* tree = member(root, kTreeKey);
    // An empty tree passes here and is refused by applyFullImport, which finds no scenario in it.
    if (!tree || !tree->is_array()) {
        setError(error, kNotAnExport);
        return std::nullopt;
    }
    return Document{Kind::fullExport, std::move(root)};
}

std::optional<Document> readDocumentFile(const std::filesystem::path& path, std::string* error)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        setError(error, kUnreadable);
        return std::nullopt;
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxImportBytes) {
        setError(error, kTooLarge);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The read must deliver the whole size found above; a file that shrank in between is reported,
    // not padded with zero bytes.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        setError(error, kUnreadable);
        return std::nullopt;
    }
    return readDocument(bytes, error);
}

std::optional<std::size_t> variableCount(const Document& document)
{
    const Dictionary* list = document.kind == Kind::fullExport ? member(document.root, kVariablesKey) : nullptr;
    if (!list || !list->is_array())
        return std::nullopt;
    return readVariables(*list).count;
}

std::optional<FullImportResult> applyFullImport(const Document& document, const Stores& stores, std::string* error)
{
    // This kind also means that readDocument found a "tree" array, which the const lookup below
    // needs to exist.
    if (document.kind != Kind::fullExport) {
        setError(error, kNotAnExport);
        return std::nullopt;
    }
    // Identifiers are settled on a copy before anything is read, so that no image is written under
    // an identifier that the tree gives up afterwards.
    Dictionary entries = document.root[kTreeKey];
    // One set covers the groups and scenarios of the whole tree, the other the actions of all
    // scenarios, so a repeat in a different scenario is replaced too.
    std::set<std::string> nodeIds, actionIds;
    for (auto& entry : entries) {
        if (!entry.is_object())
            continue;
        claimIdentifier(entry, nodeIds);
        if (auto members = entry.find("scenarios"); members != entry.end() && members->is_array()) {
            for (auto& scenario : *members) {
                if (!scenario.is_object())
                    continue;
                claimIdentifier(scenario, nodeIds);
                claimActionIdentifiers(scenario, actionIds, false);
            }
        } else {
            claimActionIdentifiers(entry, actionIds, false);
        }
    }
    // A first pass without images finds out whether the file holds anything before it is stored.
    std::size_t readable = 0;
    for (const auto& entry : entries) {
        // A group adds its scenarios and a lone scenario adds 1, so a group of three beside one
        // scenario makes 4. A file of empty groups makes 0 and is refused.
        if (auto node = ScenarioNode::fromJSON(entry))
            readable += node->isGroup() ? node->group()->scenarios.size() : 1;
    }
    if (readable == 0) {
        setError(error, kNoScenarios);
        return std::nullopt;
    }

    FullImportResult result;
    StoreFile::ReadState state;
    // Without a readable earlier file, a free name or a successful write, `backup` stays empty and
    // the import goes on.
    if (auto previous = StoreFile::readWhole(stores.scenarios.storeURL(), state)) {
        auto name = DataPaths::freeName(stores.scenarios.storeURL(), kBeforeImportSuffix);
        if (name && DataPaths::writeFileAtomically(*name, *previous))
            result.backup = *name;
    }

    std::vector<ScenarioNode> tree;
    // The file's identifiers are kept, so an action may already have images here, and these are
    // cleared first.
    ActionReader reader = importingReader(stores, true);
    for (const auto& entry : entries) {
        auto node = ScenarioNode::fromJSON(entry, nullptr, reader);
        if (!node)
            continue;
        if (const auto* group = node->group()) {
            for (const auto& scenario : group->scenarios)
                saveRows(stores, scenario);
            result.scenarios += group->scenarios.size();
        } else {
            saveRows(stores, *node->scenario());
            ++result.scenarios;
        }
        tree.push_back(std::move(*node));
    }

    if (const Dictionary* modes = member(document.root, kFlowModesKey); modes && modes->is_array()) {
        std::vector<FlowModePtr> list;
        std::set<std::string> modeIds;
        for (const auto& entry : *modes) {
            if (!entry.is_object())
                continue;
            const Dictionary* name = member(entry, "name");
            const Dictionary* id = member(entry, "id");
            std::optional<std::string> canonical;
            if (id && id->is_string())
                canonical = canonicalUUID(id->get_ref<const std::string&>());
            // The insert stands last, so an entry without a name does not reserve its identifier.
            // Unlike a tree entry, a flow mode with a bad or repeated identifier is dropped, not
            // given a fresh one.
            if (!name || !name->is_string() || !canonical || !modeIds.insert(*canonical).second)
                continue;
            list.push_back(std::make_shared<FlowMode>(*canonical, name->get<std::string>()));
        }
        // A list with no usable entry keeps the existing flow modes.
        if (!list.empty()) {
            stores.flowModes.setFlowModes(std::move(list));
            stores.flowModes.save();
        }
    }
    if (const Dictionary* tables = member(document.root, kTablesKey); tables && tables->is_array())
        stores.tables.replaceAll(*tables);
    if (const Dictionary* scripts = member(document.root, kSharedScriptsKey);
        scripts && scripts->is_array() && stores.sharedScripts) {
        std::vector<Dictionary> list;
        for (const auto& entry : *scripts)
            if (entry.is_object())
                list.push_back(entry);
        stores.sharedScripts->importJSON(list);
    }
    if (const Dictionary* variables = member(document.root, kVariablesKey);
        variables && variables->is_array() && stores.variables)
        result.variables = replaceVariables(*variables, *stores.variables);

    stores.scenarios.setTree(std::move(tree));
    stores.scenarios.save();
    return result;
}

std::optional<Scenario> applyScenarioImport(const Document& document, const Stores& stores, std::string* error)
{
    if (document.kind != Kind::scenarioExport) {
        setError(error, kNotAnExport);
        return std::nullopt;
    }
    Dictionary entry = document.root[kScenarioKey];
    // The scenario joins this installation as a new one: it and its actions get fresh identifiers,
    // so importing a file twice, or into the installation it came from, never shares an image.
    entry["id"] = newIdentifier();
    std::set<std::string> actionIds;
    claimActionIdentifiers(entry, actionIds, true);
    // Whatever the file holds, the scenario reader below gets a text name, and an array of actions
    // or none.
    if (const Dictionary* name = member(entry, "name"); !name || !name->is_string())
        entry["name"] = "";
    if (const Dictionary* actions = member(entry, "actions"); actions && !actions->is_array())
        entry.erase("actions");
    // The identifiers were made just now, so there are no earlier images to clear.
    auto scenario = Scenario::fromJSON(entry, nullptr, importingReader(stores, false));
    if (!scenario) {
        setError(error, kNoScenarios);
        return std::nullopt;
    }
    saveRows(stores, *scenario);
    if (const Dictionary* tables = member(document.root, kTablesKey); tables && tables->is_array())
        stores.tables.mergeImport(*tables);
    // The copy in the tree shares its action objects with the scenario returned, so a change made
    // through one shows in the other.
    stores.scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(*scenario); });
    stores.scenarios.save();
    return scenario;
}

}  // namespace zemblaro::ScenarioExchange

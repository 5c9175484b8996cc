#include "stores/ScenarioExchange.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/JsonDepth.h"
#include "core/UUIDText.h"
#include "stores/StoreFile.h"

#include <fstream>
#include <set>

namespace zemblaro::ScenarioExchange {

namespace {

void setError(std::string* error, const char* text)
{
    if (error)
        *error = text;
}

const Dictionary* member(const Dictionary& dict, const char* key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &*it;
}

// Gives `dict["id"]` a fresh identifier unless it holds canonical identifier text that `seen`
// does not hold yet; the identifier ends up in `seen`. Imported identifiers name image files and
// rows, so nothing else may pass.
void claimIdentifier(Dictionary& dict, std::set<std::string>& seen)
{
    std::optional<std::string> id;
    if (const Dictionary* v = member(dict, "id"); v && v->is_string())
        id = canonicalUUID(v->get_ref<const std::string&>());
    if (!id || seen.count(*id))
        id = newIdentifier();
    seen.insert(*id);
    dict["id"] = *id;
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
    return [images = stores.images, replacing](const Dictionary& dict) {
        AutoActionPtr action = AutoAction::fromDictionary(dict);
        if (!action)
            return action;
        if (replacing)
            deleteActionImages(*action, images);
        importTemplateImages(*action, dict, images);
        return action;
    };
}

void saveRows(const Stores& stores, const Scenario& scenario)
{
    for (const auto& action : scenario.actions)
        stores.actions.save(*action);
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
    return StoreFile::jsonText(root);
}

std::optional<Document> readDocument(std::string_view text, std::string* error)
{
    if (text.size() > kMaxImportBytes) {
        setError(error, kTooLarge);
        return std::nullopt;
    }
    Dictionary root = parseBoundedJson<Dictionary>(text);
    if (root.is_discarded() || !root.is_object()) {
        setError(error, kNotAnExport);
        return std::nullopt;
    }
    const Dictionary* version = member(root, kVersionKey);
    if (version && (!version->is_number_integer() || version->get<std::int64_t>() > kVersion)) {
        setError(error, kUnsupportedVersion);
        return std::nullopt;
    }
    if (const Dictionary* flag = member(root, kScenarioExportKey); flag && flag->is_boolean() && flag->get<bool>()) {
        const Dictionary* scenario = member(root, kScenarioKey);
        if (!scenario || !scenario->is_object()) {
            setError(error, kNoScenarios);
            return std::nullopt;
        }
        return Document{Kind::scenarioExport, std::move(root)};
    }
    const Dictionary* tree = member(root, kTreeKey);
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
    if (size > kMaxImportBytes) {
        setError(error, kTooLarge);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        setError(error, kUnreadable);
        return std::nullopt;
    }
    return readDocument(bytes, error);
}

std::optional<FullImportResult> applyFullImport(const Document& document, const Stores& stores, std::string* error)
{
    if (document.kind != Kind::fullExport) {
        setError(error, kNotAnExport);
        return std::nullopt;
    }
    // Identifiers are settled on a copy before anything is read, so that no image is written under
    // an identifier that the tree gives up afterwards.
    Dictionary entries = document.root[kTreeKey];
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
        if (auto node = ScenarioNode::fromJSON(entry))
            readable += node->isGroup() ? node->group()->scenarios.size() : 1;
    }
    if (readable == 0) {
        setError(error, kNoScenarios);
        return std::nullopt;
    }

    FullImportResult result;
    StoreFile::ReadState state;
    if (auto previous = StoreFile::readWhole(stores.scenarios.storeURL(), state)) {
        auto name = DataPaths::freeName(stores.scenarios.storeURL(), kBeforeImportSuffix);
        if (name && DataPaths::writeFileAtomically(*name, *previous))
            result.backup = *name;
    }

    std::vector<ScenarioNode> tree;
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
            if (!name || !name->is_string() || !canonical || !modeIds.insert(*canonical).second)
                continue;
            list.push_back(std::make_shared<FlowMode>(*canonical, name->get<std::string>()));
        }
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
    if (const Dictionary* name = member(entry, "name"); !name || !name->is_string())
        entry["name"] = "";
    if (const Dictionary* actions = member(entry, "actions"); actions && !actions->is_array())
        entry.erase("actions");
    auto scenario = Scenario::fromJSON(entry, nullptr, importingReader(stores, false));
    if (!scenario) {
        setError(error, kNoScenarios);
        return std::nullopt;
    }
    saveRows(stores, *scenario);
    if (const Dictionary* tables = member(document.root, kTablesKey); tables && tables->is_array())
        stores.tables.mergeImport(*tables);
    stores.scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(*scenario); });
    stores.scenarios.save();
    return scenario;
}

}  // namespace zemblaro::ScenarioExchange

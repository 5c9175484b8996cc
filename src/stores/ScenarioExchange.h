#pragma once

#include "stores/ActionAssets.h"
#include "stores/ActionStore.h"
#include "stores/FlowModeStore.h"
#include "stores/ScenarioStore.h"
#include "stores/SharedScriptStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// The files a user moves scenarios between installations with: the full export of every scenario,
// flow mode, table, shared script and variable, and the import of it or of one scenario exported
// from the Scenario Manager. The images travel inside the files as Base64 PNG data.
namespace ScenarioExchange {

inline constexpr const char* kFullExportFileName = "zemblaro-scenarios.json";
inline constexpr int kVersion = 2;
inline constexpr const char* kVersionKey = "version";
inline constexpr const char* kTreeKey = "tree";
inline constexpr const char* kFlowModesKey = "flowModes";
inline constexpr const char* kTablesKey = "tables";
inline constexpr const char* kSharedScriptsKey = "sharedScripts";
inline constexpr const char* kVariablesKey = "variables";
// The picture of an image variable, inside its entry.
inline constexpr const char* kVariableImageKey = "imagePNG";
inline constexpr const char* kScenarioExportKey = "scenarioExport";
inline constexpr const char* kScenarioKey = "scenario";
// The copy of the scenario file that a full import leaves beside it.
inline constexpr const char* kBeforeImportSuffix = ".before-import";
// Larger files, and files of more than kMaxJsonNodes values, are refused before they are parsed:
// the bounds of the scenario file.
inline constexpr std::size_t kMaxImportBytes = ScenarioStore::kMaxFileBytes;

inline constexpr const char* kNotAnExport = "The file is not a scenario export.";
inline constexpr const char* kUnsupportedVersion = "The file was written by an unsupported version.";
inline constexpr const char* kNoScenarios = "The file holds no readable scenario.";
inline constexpr const char* kTooLarge = "The file is too large to import.";
inline constexpr const char* kUnreadable = "The file could not be read.";

struct Stores
{
    ScenarioStore& scenarios;
    FlowModeStore& flowModes;
    TableStore& tables;
    ActionStore& actions;
    ActionImageStores images;
    // The shared scripts travel too when given.
    SharedScriptStore* sharedScripts = nullptr;
    // And the variables, with the pictures of image variables.
    VariableStore* variables = nullptr;
};

// {"version": 2, "tree": the scenario tree with images, "flowModes": [{"id", "name"}...],
// "tables": every table with its capture action, "sharedScripts": [{"id", "name", "source"}...],
// "variables": the variable tree} with the members of the stores it has, pretty-printed. Older
// copies of the program read the same version and leave out the members they do not know.
//
// The variable tree is a list of top-level entries in order: {"kind": "variable", "id", "key",
// "value", "type" ("text", "number" or "image"), "external"} and {"kind": "group", "id", "name",
// "isExpanded", "variables": [the group's variables without "kind"]}; an image variable carries its
// picture as "imagePNG" (Base64) when it has one.
std::optional<std::string> fullExportText(const Stores& stores);

enum class Kind
{
    fullExport,
    scenarioExport,
};

// A parsed import file whose kind is known; nothing is stored yet.
struct Document
{
    Kind kind = Kind::fullExport;
    Dictionary root;
};

// Reads an import file's text; `error` receives one of the texts above on failure.
std::optional<Document> readDocument(std::string_view text, std::string* error = nullptr);
std::optional<Document> readDocumentFile(const std::filesystem::path& path, std::string* error = nullptr);

// How many variables a full export carries, or nothing when it has no list of them (an export
// written before they travelled), which leaves the variables as they are.
std::optional<std::size_t> variableCount(const Document& document);

struct FullImportResult
{
    std::size_t scenarios = 0;
    std::optional<std::filesystem::path> backup;  // the copy of the previous scenario file
    std::optional<std::size_t> variables;         // how many variables replaced those there were
};

// Replaces the tree, the flow modes (when the file holds any), the tables, the shared scripts and
// the variables (each when the file has their list: an export of an older version keeps them) by
// the file's, after copying the current scenario file beside itself. Identifiers that are missing,
// not canonical or repeated are replaced by fresh ones before they name any file; the actions'
// images and the variables' pictures are stored and the actions' side-table rows written. The
// variable tree is replaced as one change under the store's lock, and "VariableStoreDidChange" is
// posted after it. Nothing changes when the file holds no readable scenario.
std::optional<FullImportResult>
applyFullImport(const Document& document, const Stores& stores, std::string* error = nullptr);

// Adds the file's scenario at the end of the tree under fresh identifiers (its actions' images
// copied under them) and merges its tables; answers the new scenario.
std::optional<Scenario>
applyScenarioImport(const Document& document, const Stores& stores, std::string* error = nullptr);

}  // namespace ScenarioExchange

}  // namespace zemblaro

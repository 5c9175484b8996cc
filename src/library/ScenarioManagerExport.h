#pragma once

#include "stores/ImageStores.h"
#include "stores/Scenario.h"
#include "stores/TableStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The single-scenario export file: one scenario with its actions' images and the tables its
// table-capture actions write to. Qt-free.
namespace ScenarioExport {

inline constexpr const char* kVersionKey = "version";
inline constexpr int kVersion = 2;
inline constexpr const char* kScenarioExportKey = "scenarioExport";
inline constexpr const char* kScenarioKey = "scenario";
inline constexpr const char* kTablesKey = "tables";
inline constexpr const char* kTableIdKey = "id";
inline constexpr const char* kTableNameKey = "name";
inline constexpr const char* kTableActionKey = "action";
inline constexpr const char* kFileExtension = ".json";
inline constexpr const char* kFallbackFileName = "scenario.json";
// The longest file name most file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The entries of the tables the scenario's table-capture actions name, in the order of their first
// reference, each table once; names that are not a UUID or name no table in `tables` are left out.
Dictionary referencedTables(const Scenario& scenario, const std::vector<MacroTable>& tables, ActionImageStores images);

// The whole file's object: "version", "scenarioExport", "scenario" (with images) and "tables".
Dictionary exportObject(const Scenario& scenario, const std::vector<MacroTable>& tables, ActionImageStores images);

// The file's bytes: indented JSON in UTF-8 with every "/" written as "\/"; nothing when the
// object cannot be written.
std::optional<std::string> encode(const Dictionary& object);

// The suggested file name: the scenario's name with "/" and control characters replaced by "-",
// trimmed, cut at a character boundary so that the name with ".json" fits in 255 bytes, followed by
// ".json"; "scenario.json" when nothing is left of the name.
std::string suggestedFileName(std::string_view scenarioName);

}  // namespace ScenarioExport

}  // namespace zemblaro

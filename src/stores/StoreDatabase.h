#pragma once

#include <SQLiteCpp/Database.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro::storedb {

// The canonical upper-case text of an identifier given in either letter case (8-4-4-4-12
// hexadecimal digits), or nothing when the text is no identifier: the reading of canonicalUUID.
std::optional<std::string> canonicalIdentifier(std::string_view text);

// Identifiers the callers pass are taken in their canonical form where they are identifiers; any
// other text is kept as it is.
std::string identifierKey(std::string_view text);

// Opens (or creates) a database file for reading and writing, with the file readable by its
// owner only. Nothing when it cannot be opened; the store then works in memory.
std::unique_ptr<SQLite::Database> open(const std::filesystem::path& file);

// Runs one statement and drops its failure (table creation, a column that already exists).
void execIgnoringFailure(SQLite::Database& db, const char* sql);

}  // namespace zemblaro::storedb

#include "stores/StoreDatabase.h"

#include "core/UUIDText.h"

#include <SQLiteCpp/Exception.h>
#include <system_error>

namespace zemblaro::storedb {

std::optional<std::string> canonicalIdentifier(std::string_view text)
{
    return canonicalUUID(text);
}

std::string identifierKey(std::string_view text)
{
    return canonicalUUID(text).value_or(std::string(text));
}

std::unique_ptr<SQLite::Database> open(const std::filesystem::path& file)
{
    try {
        auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // SQLite gives its journal the database file's mode, so this covers both.
        std::error_code ec;
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        return db;
    } catch (const SQLite::Exception&) {
        return nullptr;
    }
}

void execIgnoringFailure(SQLite::Database& db, const char* sql)
{
    try {
        db.exec(sql);
    } catch (const SQLite::Exception&) {
        // Expected for a column that is already there.
    }
}

}  // namespace zemblaro::storedb

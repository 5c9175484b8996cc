#include "stores/StoreDatabase.h"

#include <SQLiteCpp/Exception.h>
#include <system_error>

namespace zemblaro::storedb {

std::optional<std::string> canonicalIdentifier(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return out;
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

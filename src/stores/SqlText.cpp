#include "stores/SqlText.h"

#include "core/NumberText.h"

#include <sqlite3.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <cmath>

namespace zemblaro::sql {

std::string quoted(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

void useStrictNames(SQLite::Database& db)
{
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace {

// A real as its shortest round-trip text, with ".0" on a whole number.
std::string realText(double v)
{
    std::string text = roundTripText(v);
    if (std::isfinite(v) && text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace

std::string valueText(const SQLite::Column& column)
{
    // The type is asked once: each question is a call into SQLite.
    switch (column.getType()) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return integerText(column.getInt64());
    case SQLITE_FLOAT:
        return realText(column.getDouble());
    default:
        return column.getString();
    }
}

std::string valueText(sqlite3_stmt* statement, int index)
{
    // The same texts as above, read straight from the statement: one call per question and no
    // column object per value.
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return integerText(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
        return realText(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        // The text in UTF-8 first, then its length, as SQLite asks (the length alone would convert
        // a UTF-16 value under a pointer already handed out).
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        const int bytes = sqlite3_column_bytes(statement, index);
        return text && bytes > 0 ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
    }
    default: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, index));
        const int bytes = sqlite3_column_bytes(statement, index);
        return data && bytes > 0 ? std::string(data, static_cast<std::size_t>(bytes)) : std::string();
    }
    }
}

}  // namespace zemblaro::sql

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

std::string valueText(const SQLite::Column& column)
{
    // The type is asked once: each question is a call into SQLite.
    switch (column.getType()) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return integerText(column.getInt64());
    case SQLITE_FLOAT: {
        double v = column.getDouble();
        std::string text = roundTripText(v);
        if (std::isfinite(v) && text.find_first_not_of("-0123456789") == std::string::npos)
            text += ".0";
        return text;
    }
    default:
        return column.getString();
    }
}

}  // namespace zemblaro::sql

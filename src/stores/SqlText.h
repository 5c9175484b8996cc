#pragma once

#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace SQLite {
class Column;
class Database;
}  // namespace SQLite

namespace zemblaro::sql {

// A table or column name for SQL text: in double quotes, inner double quotes doubled.
std::string quoted(std::string_view name);

// Turns off SQLite's reading of a double-quoted name that matches no column as a text literal,
// so a filter or sort on a column that does not exist fails instead of comparing the name.
void useStrictNames(SQLite::Database& db);

// Whether two column names are one name to SQLite, which ignores ASCII case in names.
bool sameName(std::string_view a, std::string_view b);

// A stored value as text: NULL as "", text unchanged, integers in decimal, reals as the shortest
// round-trip text with ".0" on whole numbers, blobs as their bytes.
std::string valueText(const SQLite::Column& column);
// The same for column `index` of the current row of a stepped statement.
std::string valueText(sqlite3_stmt* statement, int index);

}  // namespace zemblaro::sql

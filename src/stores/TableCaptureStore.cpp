#include "stores/TableCaptureStore.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/Installed.h"
#include "core/NumberText.h"
#include "core/TableCaptureSettings.h"
#include "core/Unicode.h"
#include "stores/DatabasePath.h"
#include "stores/SqlText.h"
#include "stores/StoreDatabase.h"

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFilePrefix = "table_";
constexpr std::string_view kFileSuffix = ".sqlite";
constexpr std::string_view kIdColumn = "id";
constexpr std::string_view kTimeColumn = "datetime";
constexpr std::string_view kEmptyVariableName = "var";
constexpr std::string_view kJournalSuffix = "-journal";

std::string quotedTable()
{
    return sql::quoted(TableCaptureStore::tableName);
}

// A column name as given, without control characters (a NUL would cut the SQL text short and
// fail every append) and without white space around it.
std::string cleanedColumnName(std::string_view name)
{
    std::u32string scalars = unicode::codePoints(name);
    std::erase_if(scalars, [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
    return unicode::trimmed(unicode::utf8(scalars));
}

fs::path besidePath(const fs::path& path, std::string_view suffix)
{
    return fs::path(path.string() + std::string(suffix));
}

// A rollback journal left by a writer that was killed is hot: a read-only connection cannot roll
// it back and fails every read, so the committed rows would look lost. One read-write connection
// rolls it back first. A journal of a live transaction is not hot, and this only reads past it.
void recoverHotJournal(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(besidePath(path, kJournalSuffix), ec))
        return;
    try {
        SQLite::Database db(storedb::databasePath(path).string(),
                            SQLite::OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                            TableCaptureStore::busyTimeoutMs);
        SQLite::Statement st(db, "SELECT 1 FROM sqlite_master LIMIT 1");
        st.executeStep();
    } catch (const std::exception&) {
        // The read-only connection then fails as it would have.
    }
}

std::unique_ptr<SQLite::Database> openForReading(const fs::path& path)
{
    recoverHotJournal(path);
    try {
        // Without SQLite's own mutex: the connection is used under its reader's lock only, and
        // each value read would otherwise take and release it several times.
        auto db = std::make_unique<SQLite::Database>(storedb::databasePath(path).string(),
                                                     SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                                     TableCaptureStore::busyTimeoutMs);
        sql::useStrictNames(*db);
        return db;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Every name of "rows" as PRAGMA table_info reports it; nothing when it cannot be read.
std::optional<std::vector<std::string>> schemaNames(SQLite::Database& db)
{
    try {
        SQLite::Statement st(db, "PRAGMA table_info(" + quotedTable() + ")");
        std::vector<std::string> names;
        while (st.executeStep()) {
            if (st.getColumnCount() >= 2 && st.getColumn(1).isText())
                names.push_back(st.getColumn(1).getString());
        }
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> columnList(SQLite::Database& db)
{
    std::vector<std::string> list;
    for (auto& name : schemaNames(db).value_or(std::vector<std::string>{})) {
        if (name != kIdColumn)
            list.push_back(std::move(name));
    }
    return list;
}

std::string joinedQuoted(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ", ";
        out += sql::quoted(names[i]);
    }
    return out;
}

// A prepared statement of a kept connection, finished when dropped.
struct StatementFinisher
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using PreparedStatement = std::unique_ptr<sqlite3_stmt, StatementFinisher>;

// A kept statement in use: reset when done, so that it holds no read lock between queries and
// a writer is not kept waiting. False when the statement could not be prepared.
class KeptStatement
{
public:
    explicit KeptStatement(sqlite3_stmt* statement)
        : m_statement(statement)
    {}

    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;

    ~KeptStatement()
    {
        if (m_statement)
            sqlite3_reset(m_statement);
    }

    explicit operator bool() const { return m_statement != nullptr; }

    sqlite3_stmt* get() const { return m_statement; }

    bool bind(int index, const std::string& value) const
    {
        return sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
            == SQLITE_OK;
    }

    bool bind(int index, std::int64_t value) const
    {
        return sqlite3_bind_int64(m_statement, index, value) == SQLITE_OK;
    }

private:
    sqlite3_stmt* m_statement;
};

// Binds `values` to the first parameters in order.
bool bindAll(const KeptStatement& st, const std::vector<std::string>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!st.bind(static_cast<int>(i) + 1, values[i]))
            return false;
    }
    return true;
}

// Runs a query and reads every row as texts. Rows read before a failing step are kept.
std::vector<std::vector<std::string>> readRows(const KeptStatement& st)
{
    std::vector<std::vector<std::string>> rows;
    const int n = sqlite3_column_count(st.get());
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            row.push_back(sql::valueText(st.get(), i));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string csvField(const std::string& field)
{
    if (field.find_first_of(",\"\n\r") == std::string::npos)
        return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"')
            out += "\"\"";
        else
            out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string csvLine(const std::vector<std::string>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.push_back(',');
        out += csvField(fields[i]);
    }
    return out;
}

// The local time of `seconds` since the epoch as "yyyy-MM-dd HH:mm:ss", the year written with at
// least four digits so that texts compare as times; "" for a time before the year 1 or one the
// calendar cannot hold.
std::string localTimeText(std::int64_t seconds)
{
    std::tm local{};
    const auto t = static_cast<std::time_t>(seconds);
    if (!::localtime_r(&t, &local) || local.tm_year < 1 - 1900)
        return {};
    auto padded = [](std::int64_t value, std::size_t width) {
        auto digits = integerText(value);
        return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
    };
    return padded(std::int64_t{local.tm_year} + 1900, 4) + "-" + padded(local.tm_mon + 1, 2) + "-"
        + padded(local.tm_mday, 2) + " " + padded(local.tm_hour, 2) + ":" + padded(local.tm_min, 2) + ":"
        + padded(local.tm_sec, 2);
}

// The time text `hours` before `now`. Hours come from settings and remote edits, so the span is
// worked out in whole seconds without passing through the clock's range; a cut-off before every
// date is "", which every time text reaches.
std::string cutOffText(std::chrono::system_clock::time_point now, double hours)
{
    const auto whole = std::chrono::floor<std::chrono::seconds>(now);
    const double fraction = std::chrono::duration<double>(now - whole).count();
    const auto back = truncatedInteger(std::floor(fraction - hours * 3600.0));
    std::int64_t cut = 0;
    if (!back || __builtin_add_overflow(whole.time_since_epoch().count(), *back, &cut))
        return {};
    return localTimeText(cut);
}

std::string escapedNeedle(std::string_view needle)
{
    std::string out;
    out.reserve(needle.size() + 2);
    for (char c : needle) {
        if (c == '\\' || c == '%' || c == '_')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

TableCaptureStore& TableCaptureStore::shared()
{
    return Installed<TableCaptureStore>::require("TableCaptureStore::shared()");
}

struct TableCaptureStore::ReadConnection
{
    // Statements kept at most: the window's queries differ only in their columns, sort and
    // kind of filter (the values are bound), so a handful serves a session.
    static constexpr std::size_t kKeptStatements = 16;

    std::mutex mutex;  // one query at a time on the connection
    std::unique_ptr<SQLite::Database> db;
    // The statements prepared on `db`, by SQL text. Declared after `db`, so they are finished
    // before it closes.
    std::map<std::string, PreparedStatement, std::less<>> statements;

    void close()
    {
        statements.clear();
        db.reset();
    }
};

class TableCaptureStore::Reader
{
public:
    Reader() = default;

    Reader(std::shared_ptr<ReadConnection> connection, std::unique_lock<std::mutex> lock)
        : m_connection(std::move(connection))
        , m_lock(std::move(lock))
    {}

    explicit operator bool() const { return m_connection && m_connection->db; }

    SQLite::Database& operator*() const { return *m_connection->db; }

    // The statement of `sql` on the connection, prepared on first use and kept, with no values
    // bound; false when it cannot be prepared.
    KeptStatement statement(const std::string& sql) const
    {
        auto& kept = m_connection->statements;
        auto it = kept.find(sql);
        if (it == kept.end()) {
            sqlite3_stmt* prepared = nullptr;
            if (sqlite3_prepare_v2(m_connection->db->getHandle(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK
                || !prepared) {
                sqlite3_finalize(prepared);
                return KeptStatement(nullptr);
            }
            if (kept.size() >= ReadConnection::kKeptStatements)
                kept.clear();
            it = kept.emplace(sql, PreparedStatement(prepared)).first;
        } else {
            sqlite3_reset(it->second.get());
            sqlite3_clear_bindings(it->second.get());
        }
        return KeptStatement(it->second.get());
    }

private:
    std::shared_ptr<ReadConnection> m_connection;
    std::unique_lock<std::mutex> m_lock;
};

namespace {

// Whether the file under the open connection was unlinked or replaced since it was opened.
bool fileMoved(SQLite::Database& db)
{
    int moved = 0;
    if (sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        return true;
    return moved != 0;
}

}  // namespace

TableCaptureStore::Reader TableCaptureStore::reader(std::string_view tableId) const
{
    auto path = filePath(tableId);
    if (!path)
        return {};
    auto fileExists = [&] {
        std::error_code ec;
        return fs::exists(*path, ec);
    };
    std::shared_ptr<ReadConnection> connection;
    {
        std::lock_guard lock(m_readersMutex);
        auto it = m_readers.find(tableId);
        if (it == m_readers.end()) {
            // A table without a file gets no connection.
            if (!fileExists())
                return {};
            it = m_readers.emplace(std::string(tableId), std::make_shared<ReadConnection>()).first;
        }
        connection = it->second;
    }
    std::unique_lock lock(connection->mutex);
    // An open connection whose file has not moved shows that the file is still there; the
    // check finds a removed file too.
    if (connection->db && fileMoved(*connection->db))
        connection->close();
    if (connection->db) {
        // A hot journal is rolled back before every read, as a fresh connection would need it.
        recoverHotJournal(*path);
    } else {
        if (!fileExists())
            return {};
        connection->db = openForReading(*path);
    }
    return Reader(std::move(connection), std::move(lock));
}

TableCaptureStore::TableCaptureStore(fs::path dir, SaveReporter* reporter)
    : m_dir(std::move(dir))
    , m_reporter(reporter)
{
    DataPaths::ensureFolder(m_dir);
    if (reporter)
        m_retries.insert(reporter->enlist([this] { retry(); }));
}

std::optional<fs::path> TableCaptureStore::filePath(std::string_view tableId) const
{
    if (!isSafeIdentifier(tableId))
        return std::nullopt;
    return m_dir / (std::string(kFilePrefix) + std::string(tableId) + std::string(kFileSuffix));
}

std::string TableCaptureStore::uniqueColumnName(const std::string& name, std::vector<std::string>& used)
{
    auto taken = [&](const std::string& candidate) {
        return std::any_of(used.begin(), used.end(), [&](const std::string& u) { return sql::sameName(u, candidate); });
    };
    std::string result = name;
    for (std::int64_t n = 2; taken(result); ++n)
        result = name + "_" + integerText(n);
    used.push_back(result);
    return result;
}

std::string TableCaptureStore::whereClause(const RowConditions& c, std::vector<std::string>& bound)
{
    std::vector<std::string> parts;
    for (const auto& f : c.textFilters) {
        parts.push_back(sql::quoted(f.column) + " LIKE ? ESCAPE '\\'");
        bound.push_back("%" + escapedNeedle(f.needle) + "%");
    }
    if (c.rangeColumn) {
        if (c.rangeStart) {
            parts.push_back(sql::quoted(*c.rangeColumn) + " >= ?");
            bound.push_back(*c.rangeStart);
        }
        if (c.rangeEnd) {
            parts.push_back(sql::quoted(*c.rangeColumn) + " <= ?");
            bound.push_back(*c.rangeEnd);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += " AND ";
        out += parts[i];
    }
    return out;
}

std::string TableCaptureStore::timeText(std::chrono::system_clock::time_point time)
{
    return localTimeText(std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

std::int64_t TableCaptureStore::append(std::string_view tableId,
                                       std::string_view time,
                                       const std::vector<TableVariableColumn>& vars,
                                       const std::vector<std::string>& columnNames,
                                       const std::vector<std::vector<std::string>>& rows)
{
    if (rows.empty())
        return 0;
    auto path = filePath(tableId);
    if (!path)
        return 0;
    // Held until the connection is closed: a deletion waits for it, and then removes a file that
    // no connection still writes to.
    auto tableLock = writeLock(tableId);
    std::lock_guard writing(*tableLock);
    const std::string id(tableId);
    Capture capture{std::string(time), vars, columnNames, rows};
    // Appends kept earlier go first, so that the rows keep the order in which they were taken.
    auto failure = writeKept(id, *path);
    std::int64_t inserted = 0;
    if (!failure) {
        std::string why;
        if (auto written = write(*path, capture, why))
            inserted = *written;
        else
            failure = why;
    }
    if (failure) {
        std::lock_guard kept(m_keptMutex);
        m_kept[id].push_back(std::move(capture));
    }
    SaveReport{m_reporter, *path}.outcome(failure);
    return inserted;
}

std::optional<std::string> TableCaptureStore::writeKept(const std::string& tableId, const fs::path& path) const
{
    while (true) {
        std::optional<Capture> next;
        {
            std::lock_guard kept(m_keptMutex);
            auto it = m_kept.find(tableId);
            if (it == m_kept.end() || it->second.empty()) {
                if (it != m_kept.end())
                    m_kept.erase(it);
                return std::nullopt;
            }
            next = it->second.front();
        }
        std::string failure;
        if (!write(path, *next, failure))
            return failure;
        std::lock_guard kept(m_keptMutex);
        if (auto it = m_kept.find(tableId); it != m_kept.end() && !it->second.empty())
            it->second.pop_front();
    }
}

void TableCaptureStore::retry() const
{
    std::vector<std::string> tables;
    {
        std::lock_guard kept(m_keptMutex);
        for (const auto& [id, captures] : m_kept)
            tables.push_back(id);
    }
    for (const auto& id : tables) {
        auto path = filePath(id);
        if (!path)
            continue;
        auto tableLock = writeLock(id);
        std::lock_guard writing(*tableLock);
        SaveReport{m_reporter, *path}.outcome(writeKept(id, *path));
    }
}

bool TableCaptureStore::hasUnsavedChanges() const
{
    std::lock_guard kept(m_keptMutex);
    return std::any_of(m_kept.begin(), m_kept.end(), [](const auto& entry) { return !entry.second.empty(); });
}

std::optional<std::int64_t>
TableCaptureStore::write(const fs::path& path, const Capture& capture, std::string& failure) const
{
    const auto& vars = capture.vars;
    const auto& columnNames = capture.columnNames;
    const auto& rows = capture.rows;
    std::size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.size());

    std::vector<std::string> used = {std::string(kIdColumn), std::string(kTimeColumn)};
    std::vector<std::string> varNames;
    for (const auto& v : vars) {
        auto name = cleanedColumnName(v.name);
        varNames.push_back(uniqueColumnName(name.empty() ? std::string(kEmptyVariableName) : name, used));
    }
    std::vector<std::string> gridNames;
    for (std::size_t i = 0; i < width; ++i) {
        std::string name = i < columnNames.size() ? cleanedColumnName(columnNames[i]) : std::string();
        if (name.empty())
            name = tableDefaultColumnName(static_cast<std::int64_t>(i) + 1);
        gridNames.push_back(uniqueColumnName(name, used));
    }
    std::vector<std::string> insertColumns = {std::string(kTimeColumn)};
    insertColumns.insert(insertColumns.end(), varNames.begin(), varNames.end());
    insertColumns.insert(insertColumns.end(), gridNames.begin(), gridNames.end());
    std::string placeholders;
    for (std::size_t i = 0; i < insertColumns.size(); ++i)
        placeholders += i ? ", ?" : "?";
    const std::string insert
        = "INSERT INTO " + quotedTable() + " (" + joinedQuoted(insertColumns) + ") VALUES (" + placeholders + ")";

    // A file found to be no database is set aside once, and the rows go to the fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto db = storedb::openForStore(path, m_reporter, failure, busyTimeoutMs);
        if (!db)
            return std::nullopt;
        try {
            sql::useStrictNames(*db);
            // A schema change that the file's state refuses would make every row fail below.
            auto schemaStep = [&](const std::string& sql) {
                if (int code = db->tryExec(sql); code != SQLITE_OK && storedb::isWriteFailure(code))
                    throw SQLite::Exception(db->getHandle(), code);
            };
            schemaStep("CREATE TABLE IF NOT EXISTS " + quotedTable()
                       + " (id INTEGER PRIMARY KEY AUTOINCREMENT, datetime TEXT)");
            auto existing = schemaNames(*db).value_or(std::vector<std::string>{});
            auto exists = [&](const std::string& name) {
                return std::any_of(
                    existing.begin(), existing.end(), [&](const std::string& e) { return sql::sameName(e, name); });
            };
            for (const auto* names : {&varNames, &gridNames}) {
                for (const auto& name : *names) {
                    if (!exists(name))
                        schemaStep("ALTER TABLE " + quotedTable() + " ADD COLUMN " + sql::quoted(name) + " TEXT");
                }
            }

            // One transaction per capture: a reader sees all of its rows or none, and the rows
            // cost one commit instead of one each. A row that fails for its own sake is skipped
            // without undoing the others; one that fails for the file's, undoes them all.
            SQLite::Statement st(*db, insert);
            SQLite::Transaction transaction(*db);
            std::int64_t inserted = 0;
            for (const auto& row : rows) {
                try {
                    // The reset reports the previous row's failure again; that row is already skipped.
                    st.tryReset();
                    st.clearBindings();
                    int index = 1;
                    st.bind(index++, capture.time);
                    for (const auto& v : vars)
                        st.bind(index++, v.value);
                    for (std::size_t i = 0; i < width; ++i)
                        st.bind(index++, i < row.size() ? row[i] : std::string());
                    st.exec();
                    ++inserted;
                } catch (const SQLite::Exception& error) {
                    if (storedb::isWriteFailure(error.getErrorCode()))
                        throw;
                    // This row is skipped; the next one is still tried.
                }
            }
            // The statement is finished before the commit, so that nothing of it keeps the write open.
            st.tryReset();
            transaction.commit();
            return inserted;
        } catch (const SQLite::Exception& error) {
            if (attempt == 0 && storedb::isUnreadable(error)) {
                db.reset();
                if (auto setAsideFailure = storedb::setAsideDatabase(path, m_reporter)) {
                    failure = *setAsideFailure;
                    return std::nullopt;
                }
                continue;
            }
            failure = error.what();
            return std::nullopt;
        } catch (const std::exception& error) {
            failure = error.what();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<std::string> TableCaptureStore::columns(std::string_view tableId) const
{
    auto db = reader(tableId);
    return db ? columnList(*db) : std::vector<std::string>{};
}

CapturedRows TableCaptureStore::allRows(std::string_view tableId) const
{
    return readRowsOf(tableId, std::nullopt);
}

CapturedRows TableCaptureStore::lastRows(std::string_view tableId, std::size_t count) const
{
    return readRowsOf(tableId, count);
}

CapturedRows TableCaptureStore::readRowsOf(std::string_view tableId, std::optional<std::size_t> last) const
{
    auto db = reader(tableId);
    if (!db)
        return {};
    CapturedRows result;
    result.columns = columnList(*db);
    if (result.columns.empty())
        return {};
    std::string query = "SELECT " + joinedQuoted(result.columns) + " FROM " + quotedTable();
    if (last) {
        // The newest rows, turned back into row order below.
        auto st = db.statement(query + " ORDER BY id DESC LIMIT ?");
        if (st && st.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(*last, INT64_MAX)))) {
            result.rows = readRows(st);
            std::reverse(result.rows.begin(), result.rows.end());
        }
    } else if (auto st = db.statement(query + " ORDER BY id")) {
        result.rows = readRows(st);
    }
    return result;
}

std::optional<RecentRowsCSV>
TableCaptureStore::recentRows(std::string_view tableId, double hours, std::chrono::system_clock::time_point now) const
{
    auto cols = columns(tableId);
    if (cols.empty())
        return std::nullopt;
    const bool hasTime = std::find(cols.begin(), cols.end(), kTimeColumn) != cols.end();
    RowConditions conditions;
    if (hasTime) {
        conditions.rangeColumn = std::string(kTimeColumn);
        if (hours > 0)
            conditions.rangeStart = cutOffText(now, hours);
    }
    std::vector<std::string> bound;
    auto where = whereClause(conditions, bound);
    std::string query = "SELECT " + joinedQuoted(cols) + " FROM " + quotedTable();
    if (!where.empty())
        query += " WHERE " + where;
    query += " ORDER BY id";

    auto db = reader(tableId);
    if (!db)
        return std::nullopt;
    RecentRowsCSV result;
    result.csv = csvLine(cols);
    auto st = db.statement(query);
    if (!st || !bindAll(st, bound))
        return result;
    for (const auto& row : readRows(st)) {
        result.csv += "\n" + csvLine(row);
        ++result.count;
    }
    return result;
}

std::vector<std::vector<std::string>> TableCaptureStore::page(std::string_view tableId,
                                                              const std::vector<std::string>& cols,
                                                              const RowConditions& conditions,
                                                              const std::optional<std::string>& sortColumn,
                                                              bool ascending,
                                                              std::int64_t limit,
                                                              std::int64_t offset) const
{
    if (cols.empty())
        return {};
    std::vector<std::string> bound;
    auto where = whereClause(conditions, bound);
    std::string query = "SELECT " + joinedQuoted(cols) + " FROM " + quotedTable();
    if (!where.empty())
        query += " WHERE " + where;
    if (sortColumn) {
        const std::string direction = ascending ? "ASC" : "DESC";
        const auto column = sql::quoted(*sortColumn);
        query += " ORDER BY CAST(" + column + " AS REAL) " + direction + ", " + column + " COLLATE NOCASE " + direction;
    } else {
        query += " ORDER BY id";
    }
    if (limit >= 0)
        query += " LIMIT ? OFFSET ?";
    auto db = reader(tableId);
    if (!db)
        return {};
    auto st = db.statement(query);
    if (!st || !bindAll(st, bound))
        return {};
    const int next = static_cast<int>(bound.size()) + 1;
    if (limit >= 0 && !(st.bind(next, limit) && st.bind(next + 1, offset)))
        return {};
    return readRows(st);
}

std::int64_t TableCaptureStore::count(std::string_view tableId, const RowConditions& conditions) const
{
    std::vector<std::string> bound;
    auto where = whereClause(conditions, bound);
    std::string query = "SELECT COUNT(*) FROM " + quotedTable();
    if (!where.empty())
        query += " WHERE " + where;
    auto db = reader(tableId);
    if (!db)
        return 0;
    auto st = db.statement(query);
    if (!st || !bindAll(st, bound))
        return 0;
    if (sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_type(st.get(), 0) == SQLITE_INTEGER)
        return sqlite3_column_int64(st.get(), 0);
    return 0;
}

bool TableCaptureStore::exists(std::string_view tableId) const
{
    auto path = filePath(tableId);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

std::shared_ptr<std::mutex> TableCaptureStore::writeLock(std::string_view tableId) const
{
    std::lock_guard lock(m_writeLocksMutex);
    auto it = m_writeLocks.find(tableId);
    if (it == m_writeLocks.end())
        it = m_writeLocks.emplace(std::string(tableId), std::make_shared<std::mutex>()).first;
    return it->second;
}

void TableCaptureStore::deleteFiles(std::string_view tableId) const
{
    auto path = filePath(tableId);
    if (!path)
        return;
    auto tableLock = writeLock(tableId);
    std::lock_guard writing(*tableLock);
    {
        // The connection closes once a query still running on it is done.
        std::lock_guard lock(m_readersMutex);
        if (auto it = m_readers.find(tableId); it != m_readers.end())
            m_readers.erase(it);
    }
    {
        std::lock_guard kept(m_keptMutex);
        if (auto it = m_kept.find(tableId); it != m_kept.end())
            m_kept.erase(it);
    }
    std::error_code ec;
    fs::remove(*path, ec);
    // A journal left behind would be rolled back into the next file of that name.
    for (std::string_view suffix : {kJournalSuffix, std::string_view("-wal"), std::string_view("-shm")})
        fs::remove(besidePath(*path, suffix), ec);
    // Nothing of the table waits to be written any more.
    SaveReport{m_reporter, *path}.outcome(std::nullopt);
}

}  // namespace zemblaro

#pragma once

#include "core/SaveReporter.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <filesystem>
#include <functional>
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

// The line logged when a database is set aside: this, its file name, " → " and the new name.
inline constexpr const char* kSetAsidePrefix = "⚠️ Unreadable database set aside: ";

// Whether SQLite's error says that the file is no database or that it is damaged: the cases in
// which the file is set aside. Busy, read-only, full and I/O errors are not among them.
bool isUnreadable(const SQLite::Exception& error);
// Whether SQLite's error says that the file could not be read at this moment (busy, locked, an I/O
// error, no memory, no file to open) rather than that the statement is wrong: what a store read
// after such an error does not show the file's rows, so it must not rewrite them.
bool isTransient(const SQLite::Exception& error);
// Whether a write that failed with this SQLite result code is to be tried again later: the file's
// state (busy, read-only, full, an I/O error, no database) rather than the statement or its values.
bool isWriteFailure(int resultCode);
// Whether the connection can only read (SQLite opens a file on a read-only medium so).
bool isReadOnly(SQLite::Database& db);

// Opens (or creates, mode 0600) a store's database for reading and writing. The links of the
// user's own path to the folder are followed (see databasePath); a symbolic link in the file's
// place never is: it is set aside like a file that SQLite reports as no database or as damaged
// (see setAsideDatabase), and a fresh database is made in its place. A file that cannot be opened
// for any other reason (a folder in its place, no permission, an I/O error, a busy lock, a path
// too long for SQLite) is left as it is. Nothing, with the reason in `failure`, when there is no
// connection.
std::unique_ptr<SQLite::Database>
openForStore(const std::filesystem::path& file, SaveReporter* reporter, std::string& failure, int busyTimeoutMs = 0);

// Renames the file (a link itself, never what it points to) beside itself as "<name>.unreadable"
// (or the next free "-2", "-3", ...), with its "-journal", "-wal" and "-shm" files following the
// new name, and logs one line naming it through `reporter` (the application log without one).
// Answers what failed; a file that has gone meanwhile is no failure.
std::optional<std::string> setAsideDatabase(const std::filesystem::path& file, SaveReporter* reporter);

// A store's connection, kept ready for its writes. `prepare` runs on every connection opened
// (tables created, columns added). Not thread-safe: the store uses it under its own lock.
class Connection
{
public:
    using Prepare = std::function<void(SQLite::Database&)>;

    // Opens at once; without success the connection stays absent until readyForWriting().
    Connection(std::filesystem::path file, SaveReporter* reporter, Prepare prepare, int busyTimeoutMs = 0);

    SQLite::Database* get() const { return m_db.get(); }

    explicit operator bool() const { return m_db != nullptr; }

    SQLite::Database& operator*() const { return *m_db; }

    const std::filesystem::path& file() const { return m_file; }

    // Why the last opening failed (empty while a connection is open).
    const std::string& openFailure() const { return m_openFailure; }

    // Before a write: opens when there is no connection, and opens again one that could only read
    // (the medium may have come back). Answers why there is no writable connection, or nothing.
    std::optional<std::string> readyForWriting();
    // After `error` on this connection: when it says the file is no database or damaged, the file
    // is set aside and a fresh database opened. Answers whether that happened (the caller's rows
    // in the old file are then gone from this connection).
    bool replaceWhenUnreadable(const SQLite::Exception& error);
    // A whole rewrite of the caller's rows: `write` runs on a writable connection; when the file
    // turns out to be no database, it is set aside, `loaded` becomes true (what is in memory is
    // then all there is) and `write` runs once more on the fresh file. Answers why nothing was
    // written, or nothing.
    std::optional<std::string> rewrite(bool& loaded, const std::function<void(SQLite::Database&)>& write);

    // Reports a write's outcome for this file.
    void report(const std::optional<std::string>& failure) const { SaveReport{m_reporter, m_file}.outcome(failure); }

private:
    void open();

    std::filesystem::path m_file;
    SaveReporter* m_reporter;
    Prepare m_prepare;
    int m_busyTimeoutMs;
    std::unique_ptr<SQLite::Database> m_db;
    std::string m_openFailure;
};

// Runs one statement and drops its failure (table creation, a column that already exists).
void execIgnoringFailure(SQLite::Database& db, const char* sql);

}  // namespace zemblaro::storedb

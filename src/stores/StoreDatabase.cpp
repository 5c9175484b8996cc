#include "stores/StoreDatabase.h"

#include "core/AppLogger.h"
#include "core/DataPaths.h"
#include "core/UUIDText.h"
#include "stores/DatabasePath.h"
#include "stores/StoreFile.h"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zemblaro::storedb {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};
constexpr const char* kNotAFile = "it is not a regular file";

fs::path withSuffix(const fs::path& path, std::string_view suffix)
{
    return fs::path(path.string() + std::string(suffix));
}

bool isLink(const fs::path& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Makes a missing file with mode 0600 before SQLite does (it would follow the umask), and gives an
// existing one that mode; never through a link. Answers errno, 0 when the file can be opened.
int makePrivateFile(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    struct stat info;
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    // SQLite gives its journal the database file's mode, so this covers both. A read-only medium
    // refuses, which changes nothing.
    (void)::fchmod(fd, 0600);
    ::close(fd);
    return 0;
}

}  // namespace

std::optional<std::string> canonicalIdentifier(std::string_view text)
{
    return canonicalUUID(text);
}

std::string identifierKey(std::string_view text)
{
    return canonicalUUID(text).value_or(std::string(text));
}

bool isUnreadable(const SQLite::Exception& error)
{
    const int primary = error.getErrorCode() & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool isTransient(const SQLite::Exception& error)
{
    const int primary = error.getErrorCode() & 0xff;
    return isWriteFailure(primary) && primary != SQLITE_READONLY && primary != SQLITE_FULL && !isUnreadable(error);
}

bool isWriteFailure(int resultCode)
{
    switch (resultCode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_INTERRUPT:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return true;
    default:
        return false;
    }
}

bool isReadOnly(SQLite::Database& db)
{
    return sqlite3_db_readonly(db.getHandle(), "main") == 1;
}

std::optional<std::string> setAsideDatabase(const fs::path& file, SaveReporter* reporter)
{
    std::string failure;
    auto target = StoreFile::setAside(file, failure);
    if (!target)
        return failure.empty() ? std::nullopt : std::optional<std::string>(failure);
    // A journal left beside the new file would be rolled back into it; it belongs to the old one.
    for (const char* suffix : kCompanions) {
        const fs::path companion = withSuffix(file, suffix);
        struct stat info;
        if (::lstat(companion.c_str(), &info) == 0)
            ::rename(companion.c_str(), withSuffix(*target, suffix).c_str());
    }
    std::string line = std::string(kSetAsidePrefix) + file.filename().string() + " → " + target->filename().string();
    if (reporter)
        reporter->note(std::move(line));
    else
        AppLogger::shared().log(line);
    return std::nullopt;
}

std::unique_ptr<SQLite::Database>
openForStore(const fs::path& given, SaveReporter* reporter, std::string& failure, int busyTimeoutMs)
{
    failure.clear();
    // The folder's own links are the user's; only the file's place is checked for one below.
    const fs::path file = databasePath(given);
    // Said plainly, before an empty file is made that SQLite would then refuse.
    if (auto tooLong = tooLongForDatabase(file)) {
        failure = *tooLong;
        return nullptr;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // What the link points to is someone else's file: it is neither read nor written.
        if (isLink(file)) {
            if (auto setAsideFailure = setAsideDatabase(file, reporter)) {
                failure = *setAsideFailure;
                return nullptr;
            }
        }
        if (int error = makePrivateFile(file); error != 0) {
            if (error == ELOOP && attempt == 0)
                continue;  // a link that appeared meanwhile
            failure = error == EISDIR ? std::string(kNotAFile) : DataPaths::errorText(error);
            return nullptr;
        }
        try {
            auto db = std::make_unique<SQLite::Database>(
                file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, busyTimeoutMs);
            // SQLite reads the header at the first statement: this is where a file that is no
            // database shows.
            {
                SQLite::Statement probe(*db, "SELECT count(*) FROM sqlite_master");
                probe.executeStep();
            }
            return db;
        } catch (const SQLite::Exception& error) {
            if (attempt == 0 && isUnreadable(error)) {
                if (auto setAsideFailure = setAsideDatabase(file, reporter)) {
                    failure = *setAsideFailure;
                    return nullptr;
                }
                continue;
            }
            failure = error.what();
            return nullptr;
        }
    }
    return nullptr;
}

Connection::Connection(fs::path file, SaveReporter* reporter, Prepare prepare, int busyTimeoutMs)
    : m_file(std::move(file))
    , m_reporter(reporter)
    , m_prepare(std::move(prepare))
    , m_busyTimeoutMs(busyTimeoutMs)
{
    open();
}

void Connection::open()
{
    m_db = openForStore(m_file, m_reporter, m_openFailure, m_busyTimeoutMs);
    if (m_db && m_prepare)
        m_prepare(*m_db);
}

std::optional<std::string> Connection::readyForWriting()
{
    if (m_db && isReadOnly(*m_db))
        m_db.reset();
    if (!m_db)
        open();
    if (!m_db)
        return m_openFailure;
    return std::nullopt;
}

bool Connection::replaceWhenUnreadable(const SQLite::Exception& error)
{
    if (!isUnreadable(error))
        return false;
    m_db.reset();
    if (auto failure = setAsideDatabase(m_file, m_reporter)) {
        m_openFailure = *failure;
        return false;
    }
    open();
    return m_db != nullptr;
}

std::optional<std::string> Connection::rewrite(bool& loaded, const std::function<void(SQLite::Database&)>& write)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto failure = readyForWriting())
            return failure;
        try {
            write(*m_db);
            return std::nullopt;
        } catch (const SQLite::Exception& error) {
            if (attempt == 0 && replaceWhenUnreadable(error)) {
                loaded = true;
                continue;
            }
            return std::string(error.what());
        }
    }
    return std::nullopt;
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

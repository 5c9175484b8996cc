#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Where the user's data lives: $XDG_DATA_HOME/Kestrix (default ~/.local/share/Kestrix), and the
// preferences under $XDG_CONFIG_HOME/Kestrix (default ~/.config/Kestrix). Both are read from the
// environment on every call, so tests can point them at a temporary folder; the program reads
// them once, when it starts, and keeps what it read.
//
// Both answer the folder's real path: the user's own path to it may hold links (a linked HOME,
// /home -> /var/home, a data folder linked to another disk), and SQLite refuses a link in any
// component of a database's path, so everything below is named from the resolved folder.
namespace DataPaths {

// The data folder, created (0700, with missing parents) when missing, as its real path; a failure
// is ignored (the path as named then).
std::filesystem::path dataFolder();
// A subfolder of the data folder ("snapshots", "tables", ...), created the same way.
std::filesystem::path subfolder(std::string_view name);
// The preferences folder, created and resolved the same way.
std::filesystem::path configFolder();

// The real path of `folder`: every link in it resolved, "." and ".." gone. The path as given,
// normalised, when it cannot be resolved (missing, or a part of it cannot be searched).
std::filesystem::path realFolder(const std::filesystem::path& folder);

// Creates `dir` and its missing parents with mode 0700; answers whether it exists afterwards.
bool ensureFolder(const std::filesystem::path& dir);

// Writes `bytes` to `path` atomically (a temporary file in the same folder, fsync, rename) with
// mode 0600. Answers false, leaving the old file untouched, on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// writeFileAtomically, answering the system's description of what failed; nothing when it worked.
std::optional<std::string> writeFileAtomicallyReporting(const std::filesystem::path& path, std::string_view bytes);

// The system's description of an errno value ("Read-only file system").
std::string errorText(int error);

// Writes a document the user chose the place of (an export) the same way: a replaced file keeps
// its mode, a new one gets the usual mode of documents (0666 less the umask). Answers the
// system's description of the error on failure, leaving an earlier file as it was.
std::optional<std::string> writeDocumentAtomically(const std::filesystem::path& path, std::string_view bytes);

// writeFileAtomically in pieces, for a text too large to hold whole: the temporary file is written
// as the pieces come, and replaces the file only at commit(). Destroyed without a successful
// commit, it removes the temporary file and leaves the old file untouched.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const std::filesystem::path& path);
    // With the temporary file created with `createMode`, or given the mode of the file it
    // replaces when `keepMode` and there is one.
    AtomicFileWriter(const std::filesystem::path& path, unsigned createMode, bool keepMode);
    ~AtomicFileWriter();

    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends `bytes`; false, and every later call too, once anything failed.
    bool write(std::string_view bytes);
    // Syncs, closes and renames the temporary file over the file; false on any failure.
    bool commit();

    // errno of the first failure; 0 while nothing failed.
    int error() const { return m_error; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    int m_error = 0;
    bool m_finished = false;
};

// A kill during writeFileAtomically leaves its temporary file ("<name>.tmp-<UUID>") behind. These
// remove such leftovers at start, before anything is written: the first only those of `file`
// (also of the copies set aside or backed up beside it, "<file name>...tmp-<UUID>"), the second
// those of every file in `folder`. Only regular files of exactly that pattern are removed; nothing
// else in the folder is touched, and a failure is ignored.
void removeStaleTemporaries(const std::filesystem::path& file);
void removeStaleTemporariesIn(const std::filesystem::path& folder);

// `path` + `suffix`, or the first free of `path` + `suffix` + "-2", "-3", ... (up to 1000), for a
// copy that must not replace an earlier one. Nothing when every name is taken.
std::optional<std::filesystem::path> freeName(const std::filesystem::path& path, const std::string& suffix);

}  // namespace DataPaths

}  // namespace zemblaro

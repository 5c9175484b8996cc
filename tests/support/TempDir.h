#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zemblaro::testing {

// A fresh folder under the process's temporary folder, removed with its contents at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder for the fixture's life and
// restores them afterwards. Use it for anything that touches the data or preferences folder.
class ScopedDataHome
{
public:
    ScopedDataHome();
    ~ScopedDataHome();

    const std::filesystem::path& root() const { return m_dir.path(); }

    // $XDG_DATA_HOME/Kestrix
    std::filesystem::path dataFolder() const;
    // $XDG_CONFIG_HOME/Kestrix
    std::filesystem::path configFolder() const;

private:
    TempDir m_dir;
    std::string m_oldData;
    std::string m_oldConfig;
    bool m_hadData = false;
    bool m_hadConfig = false;
};

// A folder below `base` (made with its parents) whose real path is exactly `length` bytes long,
// made of parts of at most 200 bytes; `length` must leave room for one part beyond `base`'s
// real path.
std::filesystem::path folderOfLength(const std::filesystem::path& base, std::size_t length);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// A file of `size` bytes that takes no room on disk: a hole with `head` at its start (the parents
// are created).
void writeSparseFile(const std::filesystem::path& path, std::uintmax_t size, const std::string& head = {});

}  // namespace zemblaro::testing

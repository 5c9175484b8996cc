/*
 * Gives tests throwaway folders and small file helpers. ScopedDataHome builds on TempDir: it saves
 * two environment variables, points them into its own folder and puts them back before that folder
 * is removed, so nested instances must end in reverse order.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zemblaro::testing {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "zemblaro-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X characters in place, so the path is taken from
    // `tmpl` only afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error code form reports a failed removal without throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

ScopedDataHome::ScopedDataHome()
{
    // The value is copied because setenv can invalidate the pointer. The flag tells an unset
    // variable from an empty one, which the destructor restores differently.
    if (const char* v = std::getenv("XDG_DATA_HOME")) {
        m_hadData = true;
        m_oldData = v;
    }
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
        m_hadConfig = true;
        m_oldConfig = v;
    }
    ::setenv("XDG_DATA_HOME", (m_dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir.path() / "config").c_str(), 1);
}

ScopedDataHome::~ScopedDataHome()
{
    if (m_hadData)
        ::setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (m_hadConfig)
        ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

fs::path ScopedDataHome::dataFolder() const
{
    return m_dir.path() / "data" / "Kestrix";
}

fs::path ScopedDataHome::configFolder() const
{
    return m_dir.path() / "config" / "Kestrix";
}

fs::path folderOfLength(const fs::path& base, std::size_t length)
{
    fs::path folder = fs::canonical(base);
    if (length < folder.native().size() + 2)
        throw std::invalid_argument("folderOfLength: no room below the base");
    while (folder.native().size() < length) {
        // One byte goes to the "/". From a base of 6 bytes to 300: left is 293, so a part of 200
        // makes 207, then left is 92 and the last part makes 300. With left at 201 the part is
        // 199, leaving "/" and one byte.
        const std::size_t left = length - folder.native().size() - 1;
        // Each part but the last leaves at least one byte and its "/" for the next.
        const std::size_t part = left > 200 ? std::min<std::size_t>(200, left - 2) : left;
        folder /= std::string(part, 'd');
    }
    fs::create_directories(folder);
    return folder;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void writeSparseFile(const fs::path& path, std::uintmax_t size, const std::string& head)
{
    writeFile(path, head);
    // writeFile has closed the file by now, so `head` is on record before the size changes. A size
    // below that of `head` cuts it short.
    fs::resize_file(path, size);
}

}  // namespace zemblaro::testing

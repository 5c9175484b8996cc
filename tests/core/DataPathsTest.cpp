/*
 * Exercises the file handling under the application's folders: sweeping up leftover temporary
 * files, finding a free name for a copy, resolving the folders through links, and writing a file
 * in one atomic step. The tests work on real files in a temporary directory and compare the
 * complete list of names afterwards, so a file removed or left behind by mistake shows up. The
 * folder test also changes environment variables, which belong to the whole process, and puts them
 * back when it is done.
 */
#include "core/DataPaths.h"

#include "support/TempDir.h"

#include "core/Identifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace zemblaro;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

namespace fs = std::filesystem;

namespace {

constexpr const char* kUUID = "6F9619FF-8B86-4011-B42D-00C04FC964FF";

// Sorted, because a directory is listed in no particular order. Links are listed by their own
// name, not their target's.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(DataPaths, StaleTemporariesOfTheirOwnPatternAreRemoved)
{
    // A temporary is its target's name, ".tmp-" and an upper-case UUID, with nothing after it. The
    // sweep for one file also takes the temporaries of its copies, such as "store.json.backup",
    // but leaves those of "other.json". The sweep of the folder takes both.
    struct Case
    {
        std::string name;
        bool ofFile;    // removed for "store.json"
        bool inFolder;  // removed by the sweep of the folder
    } cases[] = {
        {std::string("store.json.tmp-") + kUUID, true, true},
        {std::string("store.json.backup.tmp-") + kUUID, true, true},
        {std::string("store.json.unreadable-2.tmp-") + kUUID, true, true},
        {std::string("other.json.tmp-") + kUUID, false, true},
        {std::string("A1B2.png.tmp-") + kUUID, false, true},
        {"store.json", false, false},
        {"store.json.backup", false, false},
        {"store.json.tmp-", false, false},
        {"store.json.tmp-6f9619ff-8b86-4011-b42d-00c04fc964ff", false, false},  // not as we write it
        {"store.json.tmp-6F9619FF-8B86-4011-B42D-00C04FC964F", false, false},   // one digit short
        {"store.json.tmp-6F9619FF-8B86-4011-B42D-00C04FC964FFF", false, false},
        {"store.json.tmp-6F9619FF_8B86-4011-B42D-00C04FC964FF", false, false},
        {std::string(".tmp-") + kUUID, false, false},  // no file it was written for
        {std::string("store.json.tmp-") + kUUID + ".png", false, false},
    };

    // Each pass needs a new directory, as the first one deletes files that the second has to find.
    for (bool wholeFolder : {false, true}) {
        TempDir dir;
        std::vector<std::string> kept;
        for (const auto& c : cases) {
            writeFile(dir.path() / c.name, "x");
            if (!(wholeFolder ? c.inFolder : c.ofFile))
                kept.push_back(c.name);
        }
        // Only regular files are ours: a folder or link of that name stays.
        const std::string folderName = std::string("store.json.backup-3.tmp-") + newIdentifier();
        // Both names fit the pattern exactly, so just their file type can save them. The link
        // points to a regular file, so a check that follows links would take it for one and delete
        // it.
        const std::string linkName = std::string("store.json.tmp-") + newIdentifier();
        fs::create_directory(dir.path() / folderName);
        fs::create_symlink(dir.path() / "store.json", dir.path() / linkName);
        kept.push_back(folderName);
        kept.push_back(linkName);
        std::sort(kept.begin(), kept.end());

        if (wholeFolder)
            DataPaths::removeStaleTemporariesIn(dir.path());
        else
            DataPaths::removeStaleTemporaries(dir.path() / "store.json");
        EXPECT_EQ(namesIn(dir.path()), kept) << (wholeFolder ? "folder" : "file");
        // Deleting through the link, or sweeping too widely, would have cost the store itself.
        EXPECT_EQ(readFile(dir.path() / "store.json"), "x");
    }
}

TEST(DataPaths, FreeNamesCountUpAndNeverReplaceACopy)
{
    TempDir dir;
    const fs::path file = dir.path() / "prefs.json";
    auto first = DataPaths::freeName(file, ".corrupt");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), "prefs.json.corrupt");
    // A free name is just an answer and reserves nothing. The file has to be created before the
    // next call, or the same name would come again.
    writeFile(*first, "1");
    // A check that follows links would call this name free, as its target doesn't exist. Here it
    // counts as taken, so the search goes from ".corrupt" past "-2" to "-3".
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "prefs.json.corrupt-2");  // a dangling link is taken
    auto next = DataPaths::freeName(file, ".corrupt");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->filename(), "prefs.json.corrupt-3");
}

namespace {

// Sets (or, with nothing, unsets) the variables for the fixture's life and restores them after.
class ScopedEnvironment
{
public:
    // The old value is copied before the variable changes, since the pointer from getenv may not
    // survive setenv. List a name once only: a second entry would save the value just set, and the
    // destructor would then leave that in place.
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_old.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // A variable that didn't exist before is removed again rather than set to an empty string,
    // which programs can tell apart.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_old) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // A copy would restore the variables a second time, perhaps over values set since.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_old;
};

}  // namespace

// The folders are answered as their real paths, whatever links the user's own path to them holds
// (SQLite refuses a database below a link), and are made where the links lead.
TEST(DataPaths, TheFoldersAreTheirRealPathsThroughAnyLinkOnTheWay)
{
    struct Row
    {
        const char* what;
        // Makes the links below `root`, whose "var/home/user" is the real home, and answers the
        // variables to set.
        std::function<std::vector<std::pair<std::string, std::optional<std::string>>>(const fs::path& root)> setUp;
    };

    const std::vector<Row> rows = {
        {"a middle component a link (/home -> /var/home)",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "var" / "home", root / "home");
             return std::vector<std::pair<std::string, std::optional<std::string>>>{
                 {"XDG_DATA_HOME", (root / "home" / "user" / ".local" / "share").string()},
                 {"XDG_CONFIG_HOME", (root / "home" / "user" / ".config").string()}};
         }},
        {"HOME a link, without XDG variables",
         [](const fs::path& root) {
             // Both XDG variables are unset so that the folders have to be worked out from HOME;
             // values from the machine running the test would hide that path.
             fs::create_directory_symlink(root / "var" / "home" / "user", root / "user");
             return std::vector<std::pair<std::string, std::optional<std::string>>>{{"HOME", (root / "user").string()},
                                                                                    {"XDG_DATA_HOME", std::nullopt},
                                                                                    {"XDG_CONFIG_HOME", std::nullopt}};
         }},
        {"XDG_DATA_HOME and XDG_CONFIG_HOME links",
         [](const fs::path& root) {
             fs::create_directories(root / "var" / "home" / "user" / ".local" / "share");
             fs::create_directories(root / "var" / "home" / "user" / ".config");
             fs::create_directory_symlink(root / "var" / "home" / "user" / ".local" / "share", root / "share");
             fs::create_directory_symlink(root / "var" / "home" / "user" / ".config", root / "config");
             return std::vector<std::pair<std::string, std::optional<std::string>>>{
                 {"XDG_DATA_HOME", (root / "share").string()}, {"XDG_CONFIG_HOME", (root / "config").string()}};
         }},
        {"the folders themselves links",
         [](const fs::path& root) {
             // Here the last component is the link, already in place before the folders are asked
             // for, so creating them has to accept it and follow it.
             const fs::path user = root / "var" / "home" / "user";
             fs::create_directories(user / ".local" / "share");
             fs::create_directories(user / ".config");
             fs::create_directories(user / "disk" / "data");
             fs::create_directories(user / "disk" / "config");
             fs::create_directory_symlink(user / "disk" / "data", user / ".local" / "share" / "Kestrix");
             fs::create_directory_symlink(user / "disk" / "config", user / ".config" / "Kestrix");
             return std::vector<std::pair<std::string, std::optional<std::string>>>{
                 {"XDG_DATA_HOME", (user / ".local" / "share").string()},
                 {"XDG_CONFIG_HOME", (user / ".config").string()}};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        // The real home must exist before setUp runs, because the rows link to it or create
        // folders below it.
        fs::create_directories(dir.path() / "var" / "home" / "user");
        // Declared after the directory and so destroyed first: the variables are restored before
        // the folders they name are deleted.
        ScopedEnvironment environment(row.setUp(dir.path()));
        for (const fs::path& folder :
             {DataPaths::dataFolder(), DataPaths::configFolder(), DataPaths::subfolder("tables")}) {
            // symlink_status doesn't follow links, so a folder that is itself a link fails here
            // even when it leads to a directory.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
            EXPECT_EQ(folder, fs::canonical(folder));
            // The home is made canonical too, as the temporary directory may itself lie behind a
            // link. Position 0 means the folder starts with that path.
            EXPECT_EQ(folder.string().rfind(fs::canonical(dir.path() / "var" / "home" / "user").string(), 0), 0u)
                << folder;
        }
    }
}

TEST(DataPaths, AFolderThatCannotBeResolvedIsAnsweredAsNamed)
{
    TempDir dir;
    // Nothing here exists, so the path can just be tidied as text: "missing/.." cancels out, and
    // the final "." leaves a trailing slash. The empty component on the right adds that slash,
    // without which the two paths would compare unequal.
    EXPECT_EQ(DataPaths::realFolder(dir.path() / "missing" / ".." / "gone" / "."), dir.path() / "gone" / "");
    fs::create_directory_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // A link that leads nowhere can't be resolved either, and its own path comes back.
    EXPECT_EQ(DataPaths::realFolder(dir.path() / "dangling"), dir.path() / "dangling");
}

// A writer used after its commit must not write into, or close, a file that has taken its
// descriptor's number since.
TEST(DataPaths, AWriterPastItsCommitTouchesNoOtherFile)
{
    TempDir dir;
    const fs::path other = dir.path() / "other.txt";
    int reused = -1;
    {
        // The inner block ends the writer's life while the other file is still open, so its
        // destructor is tested along with its methods.
        DataPaths::AtomicFileWriter writer(dir.path() / "store.json");
        ASSERT_TRUE(writer.write("saved"));
        ASSERT_TRUE(writer.commit());
        EXPECT_EQ(readFile(dir.path() / "store.json"), "saved");
        // The lowest free number: the one the writer had.
        reused = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Without an open descriptor the rest would prove nothing.
        ASSERT_GE(reused, 0);
        // The writer must refuse by itself. A write to the old number would succeed, as that
        // number now belongs to the other file.
        EXPECT_FALSE(writer.write("late"));
        EXPECT_EQ(writer.error(), EBADF);
        EXPECT_FALSE(writer.commit());
    }
    // F_GETFD changes nothing and fails on a closed descriptor, which makes it a plain test of
    // whether the number is still open.
    EXPECT_GE(::fcntl(reused, F_GETFD), 0) << "the writer closed a descriptor it no longer had";
    ::close(reused);
    EXPECT_EQ(readFile(other), "");
    EXPECT_EQ(readFile(dir.path() / "store.json"), "saved");
    // The exact list also shows that no temporary file was left, neither by the commit nor by the
    // refused calls after it.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"other.txt", "store.json"}));
}

#include "platform/posix/RuntimeFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

constexpr const char* kSocket = "instance-0123456789abcdef.sock";
constexpr const char* kPrefix = "held-input-";

const std::string kUser = "zemblaro-" + std::to_string(::geteuid());

// `base`/name padded to exactly `length` bytes.
fs::path ofLength(const fs::path& base, std::size_t length)
{
    const std::size_t used = base.string().size() + 1;
    return base / std::string(length > used ? length - used : 1, 'r');
}

// A socket at `path` that nobody listens on any more, as a copy that was killed leaves it.
bool leaveEndedSocket(const fs::path& path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound
        = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0;
    ::close(listener);
    return bound;
}

bool isPrivateFolder(const fs::path& folder)
{
    struct stat st
    {};

    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700
        && st.st_uid == ::geteuid();
}

bool lockedByAnother(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return locked;
}

// XDG_RUNTIME_DIR and TMPDIR of the test's own while the fixture lives, never the shared /tmp.
class RuntimeFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            if (const char* old = std::getenv(name))
                saved[name] = old;
        }
        fs::create_directories(runtime);
        fs::create_directories(temporary);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }

    void TearDown() override
    {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            if (saved.count(name))
                ::setenv(name, saved[name].c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    // Fresh folder names in the test's temporary folder.
    std::set<std::string> freshFolders() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary)) {
            if (RuntimeFolder::isFreshName(entry.path().filename().string()))
                names.insert(entry.path().filename().string());
        }
        return names;
    }

    TempDir dir;
    fs::path runtime = dir.path() / "runtime";
    fs::path temporary = dir.path() / "tmp";
    std::map<std::string, std::string> saved;
};

// The runtime folder is the first usual folder of this user's alone, whatever the length of its
// path; only the socket looks for a folder where its path fits. When another entry holds the
// usual names, a fresh folder beside them is this process's own for as long as it lives.
TEST_F(RuntimeFolderTest, IsTheFirstUsualFolderOfThisUsersAloneWhateverTheLengthOfItsPath)
{
    const fs::path longRuntime = ofLength(dir.path(), 200);
    const fs::path usual = temporary / kUser;

    struct Row
    {
        const char* what;
        std::function<void()> arrange;
        fs::path folder;
        fs::path socketFolder;
    };

    const std::vector<Row> rows = {
        {"the runtime directory, open to others until now",
         [&] {
             fs::create_directories(runtime / "zemblaro");
             fs::permissions(runtime / "zemblaro", static_cast<fs::perms>(0755), fs::perm_options::replace);
         },
         runtime / "zemblaro",
         runtime / "zemblaro"},
        {"a runtime directory of 200 bytes",
         [&] {
             fs::create_directories(longRuntime);
             fs::permissions(longRuntime, fs::perms::owner_all, fs::perm_options::replace);
             ::setenv("XDG_RUNTIME_DIR", longRuntime.c_str(), 1);
         },
         longRuntime / "zemblaro",
         usual},
        {"a link in place of the runtime directory's folder",
         [&] { fs::create_directory_symlink(dir.path(), runtime / "zemblaro"); },
         usual,
         usual},
        {"no runtime directory", [] { ::unsetenv("XDG_RUNTIME_DIR"); }, usual, usual},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        const auto chosen = RuntimeFolder::choose();
        EXPECT_EQ(chosen->path(), row.folder);
        EXPECT_FALSE(chosen->fresh());
        EXPECT_TRUE(isPrivateFolder(row.folder));
        EXPECT_EQ(chosen->usualSocket(kSocket, true), row.socketFolder / kSocket);
        fs::remove_all(runtime / "zemblaro");
        fs::remove_all(usual);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    // The usual names taken, and a temporary folder too deep for any socket: a fresh folder all the
    // same, where the socket alone does not fit.
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const fs::path& base : {temporary, ofLength(temporary, 200)}) {
        SCOPED_TRACE(base.string().size());
        fs::create_directories(base);
        ::setenv("TMPDIR", base.c_str(), 1);
        writeFile(base / kUser, "taken\n");
        fs::path made;
        {
            const auto chosen = RuntimeFolder::choose();
            made = chosen->path();
            EXPECT_TRUE(chosen->fresh());
            EXPECT_EQ(made.parent_path(), base);
            EXPECT_TRUE(RuntimeFolder::isFreshName(made.filename().string())) << made;
            EXPECT_TRUE(isPrivateFolder(made));
            EXPECT_TRUE(lockedByAnother(made)) << "a sweep could take it";
            const bool fits = (made / kSocket).string().size() < 108;
            EXPECT_EQ(chosen->usualSocket(kSocket, true), fits ? std::optional(made / kSocket) : std::nullopt);
        }
        EXPECT_FALSE(fs::exists(made)) << "the fresh folder outlived its owner";
        EXPECT_EQ(fs::file_size(base / kUser), 6u);
    }
}

// A sweep removes the fresh folders of ended copies, after handing those that hold records to the
// repair, which may keep a record for a later launch; it never touches a folder that a live copy
// holds, that holds anything else, or that holds records nobody can repair.
TEST_F(RuntimeFolderTest, TheSweepHandsAnEndedCopysRecordsToTheRepairBeforeItsFolderGoes)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    writeFile(temporary / kUser, "taken\n");
    auto folderOf = [&](const std::string& suffix) {
        const fs::path folder = temporary / (kUser + "-" + suffix);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        return folder;
    };
    const fs::path repaired = folderOf("fixed1");
    ASSERT_TRUE(leaveEndedSocket(repaired / kSocket));
    writeFile(repaired / (std::string(kPrefix) + "abc123"), "record");
    writeFile(repaired / ("." + std::string(kPrefix) + "def456"), "");
    const fs::path kept = folderOf("kept12");
    writeFile(kept / (std::string(kPrefix) + "abc123"), "unanswered display");
    const fs::path other = folderOf("other1");
    writeFile(other / (std::string(kPrefix) + "abc123"), "record");
    writeFile(other / "notes.txt", "mine");
    const auto live = RuntimeFolder::choose();
    ASSERT_TRUE(live->fresh());
    writeFile(live->path() / (std::string(kPrefix) + "abc123"), "a live copy's");

    // Without a repair, records keep their folders.
    RuntimeFolder::sweepEndedFolders({kPrefix, nullptr});
    EXPECT_EQ(freshFolders().size(), 4u);

    // The shared /tmp is swept too: what ended copies left there is none of this test's business.
    std::vector<fs::path> handed;
    const RuntimeFolder::Records records{kPrefix, [&](const fs::path& folder) {
                                             if (folder.parent_path() != temporary)
                                                 return;
                                             handed.push_back(folder);
                                             if (folder != kept) {
                                                 for (const auto& entry : fs::directory_iterator(folder)) {
                                                     if (entry.path().filename().string().find(kPrefix)
                                                         != std::string::npos)
                                                         fs::remove(entry.path());
                                                 }
                                             }
                                         }};
    RuntimeFolder::sweepEndedFolders(records);
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed, (std::vector<fs::path>{repaired, kept}));
    EXPECT_FALSE(fs::exists(repaired));
    EXPECT_TRUE(fs::exists(kept / (std::string(kPrefix) + "abc123")));
    EXPECT_EQ(zemblaro::testing::readFile(other / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(other / (std::string(kPrefix) + "abc123")));
    EXPECT_TRUE(fs::exists(live->path() / (std::string(kPrefix) + "abc123")));

    // Once the display answers, a later launch takes the rest.
    fs::remove(kept / (std::string(kPrefix) + "abc123"));
    RuntimeFolder::sweepEndedFolders(records);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(live->path()));
}

}  // namespace
}  // namespace zemblaro

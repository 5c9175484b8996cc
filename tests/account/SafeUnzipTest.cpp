/*
 * Writes archives to disk and checks what unzipSafely returns, no value for success or else a
 * message, together with what it leaves in the output folder. Refusals cover paths and links that
 * lead outside, a wrong top level, damaged archives, a byte cap and too little free space;
 * successes cover contents, links and modes. Each test has its own TempDir, so leftovers of one
 * cannot affect another. The umask belongs to the whole process, so the mode tests restore it
 * before they assert. The last test covers findApp, which locates the unpacked application by its
 * marker file.
 */
#include "account/SafeUnzip.h"

#include "support/ScopedUmask.h"
#include "support/ScratchMount.h"
#include "support/TempDir.h"

#include "account/TestArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;

TEST(UnzipSafelyTest, UnpacksOneApplicationFolderWithModesAndLinks)
{
    TempDir dir;
    writeZip(dir.path() / "a.zip", appEntries("new", dir.path() / "marker"));
    ASSERT_EQ(unzipSafely(dir.path() / "a.zip", dir.path() / "out"), std::nullopt);

    const fs::path app = dir.path() / "out" / "zemblaro";
    EXPECT_EQ(readFile(app / "lib" / "data.txt"), "new");
    // is_symlink looks at the link itself while readFile follows it, so the two checks together
    // show that the link stayed a link and that its target resolves.
    EXPECT_TRUE(fs::is_symlink(app / "current"));
    EXPECT_EQ(readFile(app / "current"), "new");

    struct stat st
    {};

    ASSERT_EQ(::stat((app / "bin" / "zemblaro").c_str(), &st), 0);
    // Without the owner's execute bit the unpacked program could not be started.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(findApp(dir.path() / "out"), app);
}

TEST(UnzipSafelyTest, RefusesHostileArchivesBeforeWritingAnything)
{
    struct Row
    {
        const char* what;
        std::vector<ArchiveEntry> entries;
    };

    // Links are judged by where they lead. From Zemblaro.app, "../../etc" takes one step up to the
    // output folder and a second one out of it. In "link via link", "a/.." looks like Zemblaro.app
    // itself when read as text, but "a" already points there, so ".." from it lands one level
    // above the bundle. The remaining rows need exactly one top-level entry, and it must be a
    // folder.
    const std::vector<Row> rows = {
        {"absolute path", {folder("Zemblaro.app/"), file("/tmp/zemblaro-evil", "x")}},
        {"climbing path", {folder("Zemblaro.app/"), file("Zemblaro.app/../evil", "x")}},
        {"climbing first", {file("../evil", "x"), folder("Zemblaro.app/")}},
        {"link out by ..", {folder("Zemblaro.app/"), link("Zemblaro.app/l", "../../etc")}},
        {"absolute link", {folder("Zemblaro.app/"), link("Zemblaro.app/l", "/etc/passwd")}},
        {"link via link", {folder("Zemblaro.app/"), link("Zemblaro.app/a", "."), link("Zemblaro.app/b", "a/..")}},
        {"two bundles", {folder("A.app/"), file("A.app/x", "x"), folder("B.app/")}},
        {"stray top-level file", {folder("Zemblaro.app/"), file("README", "x")}},
        {"top-level file only", {file("Zemblaro.app", "x")}},
        {"top-level link", {link("Zemblaro.app", "/usr")}},
        {"empty archive", {}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        // The refused entry comes last, so a writer that did not check first would leave files.
        writeZip(dir.path() / "a.zip", row.entries);
        EXPECT_NE(unzipSafely(dir.path() / "a.zip", dir.path() / "out"), std::nullopt) << row.what;
        EXPECT_FALSE(fs::exists(dir.path() / "out")) << row.what;
        // "../evil" taken from the output folder would land here, beside it, where the check on
        // the output folder does not look.
        EXPECT_FALSE(fs::exists(dir.path() / "evil")) << row.what;
    }
    // The absolute path ignores the output folder and lies outside the temporary one, so it needs
    // a check of its own.
    EXPECT_FALSE(fs::exists("/tmp/zemblaro-evil"));
}

// What the install copies with its modes must never be writable by others or set-id, whatever
// the archive says and even under a umask that takes nothing away.
TEST(UnzipSafelyTest, MasksTheModesTheArchiveGives)
{
    struct Row
    {
        const char* path;
        ArchiveEntry::Kind kind;
        int archived;
        unsigned unpacked;
    };

    // Each expected mode is the archived one masked with 0755: 0664 loses group write and becomes
    // 0644, 04755 loses its set-id bit and becomes 0755, while 0600 and 0444 pass unchanged.
    const std::vector<Row> rows = {
        {"zemblaro/", ArchiveEntry::Kind::Folder, 0777, 0755},
        {"zemblaro/sticky/", ArchiveEntry::Kind::Folder, 01777, 0755},
        {"zemblaro/setgid/", ArchiveEntry::Kind::Folder, 02775, 0755},
        {"zemblaro/world-writable", ArchiveEntry::Kind::File, 0777, 0755},
        {"zemblaro/setuid", ArchiveEntry::Kind::File, 04755, 0755},
        {"zemblaro/setgid-file", ArchiveEntry::Kind::File, 02755, 0755},
        {"zemblaro/group-writable", ArchiveEntry::Kind::File, 0664, 0644},
        {"zemblaro/private", ArchiveEntry::Kind::File, 0600, 0600},
        {"zemblaro/read-only", ArchiveEntry::Kind::File, 0444, 0444},
    };
    TempDir dir;
    std::vector<ArchiveEntry> entries;
    for (const Row& row : rows)
        entries.push_back({row.kind, row.path, row.kind == ArchiveEntry::Kind::File ? "x" : "", row.archived});
    writeZip(dir.path() / "a.zip", entries);

    // With umask 0 the system removes no bits, so the modes found below are the unpacker's own
    // work. The old value is restored before the assertion, because a failing ASSERT returns from
    // the test at once and would leave later tests with umask 0.
    const mode_t umask = ::umask(0);
    const auto refused = unzipSafely(dir.path() / "a.zip", dir.path() / "out");
    ::umask(umask);
    // The streamed message is evaluated only when the assertion fails, that is, when the optional
    // holds a text, so success never dereferences an empty one.
    ASSERT_EQ(refused, std::nullopt) << *refused;
    for (const Row& row : rows) {
        struct stat st
        {};

        ASSERT_EQ(::lstat((dir.path() / "out" / row.path).c_str(), &st), 0) << row.path;
        // 07777 keeps the set-id and sticky bits beside the permissions, so a leftover 02000 fails
        // the comparison; the file type bits are dropped.
        EXPECT_EQ(st.st_mode & 07777, row.unpacked) << row.path << " was " << std::oct << row.archived;
    }
}

// Under the umask of a desktop user with a private group (002), of a careful one (077) and none
// at all, every folder and file comes out with the same mode: the folders an archive holds only
// as parts of its paths (here the top one too) 0755, the rest as the archive says, masked.
TEST(UnzipSafelyTest, ModesAreTheSameUnderEveryUmask)
{
    struct Row
    {
        const char* path;
        unsigned unpacked;
    };

    // "zemblaro", "share" and "doc" have no entry of their own and must be created for the readme
    // below them. Owner bits are added where needed: the locked folder goes from 0555 to 0755 and
    // the unreadable file from 0 to 0400. Nothing is opened up for others, so 0700 and 0600 stay
    // as they are.
    const std::vector<Row> rows = {
        {"zemblaro", 0755},
        {"zemblaro/share", 0755},
        {"zemblaro/share/doc", 0755},
        {"zemblaro/share/doc/readme", 0644},
        {"zemblaro/bin", 0755},
        {"zemblaro/bin/zemblaro", 0755},
        {"zemblaro/private", 0700},
        {"zemblaro/private/key", 0600},
        {"zemblaro/locked", 0755},
        {"zemblaro/unreadable", 0400},
    };
    TempDir dir;
    writeZip(dir.path() / "a.zip",
             {file("zemblaro/share/doc/readme", "x", 0664),
              folder("zemblaro/bin/"),
              file("zemblaro/bin/zemblaro", "x", 0775),
              {ArchiveEntry::Kind::Folder, "zemblaro/private/", "", 0700},
              file("zemblaro/private/key", "x", 0600),
              // Folders the owner could not empty and files it could not read could never be
              // copied or replaced.
              {ArchiveEntry::Kind::Folder, "zemblaro/locked/", "", 0555},
              file("zemblaro/unreadable", "x", 0)});
    for (const mode_t mask : {mode_t{002}, mode_t{077}, mode_t{0}}) {
        // Each mask gets a folder of its own, so no mode can be left over from the previous round.
        // The number in the name is decimal: 077 gives "out-63".
        const fs::path out = dir.path() / ("out-" + std::to_string(mask));
        std::optional<std::string> refused;
        {
            // The inner block limits the changed umask to this one call; the result is declared
            // outside it so that it can be checked afterwards.
            ScopedUmask umask(mask);
            refused = unzipSafely(dir.path() / "a.zip", out);
        }
        ASSERT_EQ(refused, std::nullopt) << *refused;
        for (const Row& row : rows) {
            struct stat st
            {};

            ASSERT_EQ(::lstat((out / row.path).c_str(), &st), 0) << row.path;
            EXPECT_EQ(st.st_mode & 07777, row.unpacked) << row.path << " under umask " << std::oct << mask;
        }
    }
}

// The bytes below `folder` in its regular files.
std::uintmax_t bytesBelow(const fs::path& folder)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    // A missing folder sets ec and the loop never starts, giving 0. Callers rely on this after a
    // refusal that created no output folder. An error on the way ends the walk with the sum so far
    // instead of throwing.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            total += it->file_size();
    return total;
}

// A refusal says what is wrong with the archive, and names the entry at fault: never in words
// that read like a failing disk.
TEST(UnzipSafelyTest, ARefusalSaysWhatIsWrongWithTheArchive)
{
    struct Row
    {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string message;  // a part of the expected message
    };

    // Each row damages a well-formed archive that was just written. The first makes the headers
    // claim 3 bytes for an entry of 4096. Halving the file removes its end, where a ZIP keeps its
    // central directory, so it must read the same as the row that removes only the directory. The
    // last message is matched up to its colon, leaving the detail after it open.
    const std::vector<Row> rows = {
        {"an entry larger than its header says",
         [](const fs::path& zip) { understateSizes(zip, 3); },
         "the entry \"zemblaro/lib/data\" cannot be read: ZIP uncompressed data is wrong size"},
        {"no central directory",
         removeCentralDirectory,
         "the archive has no central directory at its end: it is cut short or damaged"},
        {"cut in half",
         [](const fs::path& zip) {
             const std::string bytes = zemblaro::testing::readFile(zip);
             zemblaro::testing::writeFile(zip, bytes.substr(0, bytes.size() / 2));
         },
         "the archive has no central directory at its end: it is cut short or damaged"},
        {"not a zip at all",
         [](const fs::path& zip) { zemblaro::testing::writeFile(zip, "plain text, long enough to be looked at\n"); },
         "the archive cannot be opened: "},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const fs::path zip = dir.path() / "a.zip";
        writeZip(zip,
                 {folder("zemblaro/"), folder("zemblaro/lib/"), file("zemblaro/lib/data", std::string(4096, 'x'))});
        row.spoil(zip);
        const auto refused = unzipSafely(zip, dir.path() / "out");
        ASSERT_TRUE(refused) << row.what;
        EXPECT_NE(refused->find(row.message), std::string::npos) << row.what << ": " << *refused;
        EXPECT_EQ(refused->find("cannot write"), std::string::npos) << row.what << ": " << *refused;
        // Nothing past what the header declares.
        EXPECT_LE(bytesBelow(dir.path() / "out"), 3U) << row.what;
    }
}

// A compression bomb, honest about its size or not, is refused before more than the cap is
// written; an archive exactly at the cap is unpacked.
TEST(UnzipSafelyTest, StopsBeforeWritingPastTheCap)
{
    // The cap is 524288 bytes. Two files of 204800 make 409600 and fit, while a third brings
    // 614400, so the row with several files can only pass the cap as a running sum.
    constexpr std::uintmax_t cap = 512 * 1024;
    const std::string zeros(1024 * 1024, '\0');
    const std::string quarter(200 * 1024, '\0');

    struct Row
    {
        const char* what;
        std::vector<ArchiveEntry> entries;
        bool understated;  // the archive declares each entry's size as 1 byte
        bool unpacked;
    };

    // Where sizes are understated, four files claim 4 bytes in total, so adding up the headers
    // cannot reveal the excess and the refusal has to come while contents are read. The last row
    // adds 524287 and 1 to hit the cap exactly: the limit is inclusive.
    const std::vector<Row> rows = {
        {"a file of zeros twice the cap", {folder("zemblaro/"), file("zemblaro/zeros", zeros)}, false, false},
        {"the same, declared as 1 byte", {folder("zemblaro/"), file("zemblaro/zeros", zeros)}, true, false},
        {"files that pass the cap together, declared as 1 byte each",
         {folder("zemblaro/"),
          file("zemblaro/a", quarter),
          file("zemblaro/b", quarter),
          file("zemblaro/c", quarter),
          file("zemblaro/d", quarter)},
         true,
         false},
        {"files exactly at the cap",
         {folder("zemblaro/"), file("zemblaro/a", std::string(cap - 1, '\0')), file("zemblaro/b", "x")},
         false,
         true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        writeZip(dir.path() / "a.zip", row.entries);
        if (row.understated)
            understateSizes(dir.path() / "a.zip", 1);
        const auto refused = unzipSafely(dir.path() / "a.zip", dir.path() / "out", cap);
        EXPECT_EQ(!refused, row.unpacked) << row.what << ": " << refused.value_or("unpacked");
        // A refusal during unpacking may leave files behind, but no more than the cap in total.
        EXPECT_LE(bytesBelow(dir.path() / "out"), cap) << row.what;
        // An honest declaration is refused before anything is written.
        if (!row.unpacked && !row.understated) {
            EXPECT_FALSE(fs::exists(dir.path() / "out")) << row.what;
        }
    }
}

TEST(UnzipSafelyTest, RefusesWhatTheFreeSpaceCannotHoldBeforeWriting)
{
    // The output needs a small file system of its own so that space runs out predictably; where
    // none can be mounted, the test is skipped. The archives stay in the TempDir and take no room
    // from it.
    ScratchMount mount(1024);
    SKIP_WITHOUT_SCRATCH_MOUNT(mount);
    TempDir dir;
    writeZip(dir.path() / "big.zip", {folder("zemblaro/"), file("zemblaro/zeros", std::string(2 * 1024 * 1024, '\0'))});
    const auto refused = unzipSafely(dir.path() / "big.zip", mount.path() / "out");
    ASSERT_TRUE(refused);
    // The wording tells this refusal apart from one for the size cap.
    EXPECT_NE(refused->find("free space"), std::string::npos) << *refused;
    EXPECT_EQ(bytesBelow(mount.path() / "out"), 0U);

    // 64 KiB on the same mount must unpack, which shows that the first refusal was about the size
    // and not about the mount.
    writeZip(dir.path() / "small.zip", {folder("zemblaro/"), file("zemblaro/zeros", std::string(64 * 1024, '\0'))});
    EXPECT_EQ(unzipSafely(dir.path() / "small.zip", mount.path() / "fits"), std::nullopt);
}

TEST(UnzipSafelyTest, RefusesWhatIsNotAZip)
{
    TempDir dir;
    // The text begins with the signature of a ZIP entry, so looking at the first bytes alone would
    // accept it. A missing file must likewise come back as a refusal, not as an exception.
    zemblaro::testing::writeFile(dir.path() / "a.zip", "PK\x03\x04 truncated");
    EXPECT_NE(unzipSafely(dir.path() / "a.zip", dir.path() / "out"), std::nullopt);
    EXPECT_NE(unzipSafely(dir.path() / "missing.zip", dir.path() / "out"), std::nullopt);
}

TEST(FindAppTest, TakesOnlyADirectFolderCarryingTheInstallMarker)
{
    TempDir dir;
    // Deeper down, without a marker, with a marker that is a link or a folder: none is an install.
    fs::create_directories(dir.path() / "nested" / "zemblaro");
    // This marker is genuine but two levels down. The link made below points to it, so a search
    // that followed links would wrongly take "linked" for an install.
    zemblaro::testing::writeFile(dir.path() / "nested" / "zemblaro" / "zemblaro-install.txt", "bin/zemblaro\n");
    fs::create_directories(dir.path() / "Zemblaro.app");
    fs::create_directories(dir.path() / "linked");
    fs::create_symlink(dir.path() / "nested" / "zemblaro" / "zemblaro-install.txt",
                       dir.path() / "linked" / "zemblaro-install.txt");
    fs::create_directories(dir.path() / "foldered" / "zemblaro-install.txt");
    zemblaro::testing::writeFile(dir.path() / "zemblaro-install.txt", "bin/zemblaro\n");
    EXPECT_EQ(findApp(dir.path()), std::nullopt);
    EXPECT_EQ(findApp(dir.path() / "missing"), std::nullopt);

    fs::create_directories(dir.path() / "release");
    zemblaro::testing::writeFile(dir.path() / "release" / "zemblaro-install.txt", "bin/zemblaro\n");
    // The marker decides, not the folder's name, and the unfit folders from above are still there
    // to be passed over.
    EXPECT_EQ(findApp(dir.path()), dir.path() / "release");
}

}  // namespace
}  // namespace zemblaro

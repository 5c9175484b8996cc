#include "account/SafeUnzip.h"

#include "support/TempDir.h"

#include "account/TestArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    EXPECT_TRUE(fs::is_symlink(app / "current"));
    EXPECT_EQ(readFile(app / "current"), "new");

    struct stat st
    {};

    ASSERT_EQ(::stat((app / "bin" / "zemblaro").c_str(), &st), 0);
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
        EXPECT_FALSE(fs::exists(dir.path() / "evil")) << row.what;
    }
    EXPECT_FALSE(fs::exists("/tmp/zemblaro-evil"));
}

TEST(UnzipSafelyTest, RefusesWhatIsNotAZip)
{
    TempDir dir;
    zemblaro::testing::writeFile(dir.path() / "a.zip", "PK\x03\x04 truncated");
    EXPECT_NE(unzipSafely(dir.path() / "a.zip", dir.path() / "out"), std::nullopt);
    EXPECT_NE(unzipSafely(dir.path() / "missing.zip", dir.path() / "out"), std::nullopt);
}

TEST(FindAppTest, TakesOnlyADirectFolderCarryingTheInstallMarker)
{
    TempDir dir;
    // Deeper down, without a marker, with a marker that is a link or a folder: none is an install.
    fs::create_directories(dir.path() / "nested" / "zemblaro");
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
    EXPECT_EQ(findApp(dir.path()), dir.path() / "release");
}

}  // namespace
}  // namespace zemblaro

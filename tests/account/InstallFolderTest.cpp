/*
 * Checks when an update may replace an install folder, and how a desktop entry is pointed at the
 * folder's new place. The replaceability tests mostly unpack a fresh install, disturb it and call
 * whyNotReplaceable, which returns a reason to refuse or nothing. The desktop tests build on each
 * other: first the quoting of a single path, then the rewriting of a staged entry, then a launch
 * through gio that shows the quoting is undone correctly. Tests that touch the disk make a
 * temporary folder of their own, so their order does not matter.
 */
#include "account/InstallFolder.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "account/TestArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

// The folder that holds the program has to be called `bin`, and the root is that folder's parent.
// A program run from a build tree therefore has no root.
TEST(InstallRootTest, IsTheFolderAboveBin)
{
    EXPECT_EQ(installRootOf("/home/a/.local/opt/zemblaro/bin/zemblaro"), fs::path("/home/a/.local/opt/zemblaro"));
    EXPECT_EQ(installRootOf("/usr/bin/zemblaro"), fs::path("/usr"));
    EXPECT_EQ(installRootOf("/work/build/src/zemblaro"), std::nullopt);
    EXPECT_EQ(installRootOf("/zemblaro"), std::nullopt);
}

// An install as `cmake --install` leaves it, changed by each row, then asked whether an update
// may replace it.
TEST(WhyNotReplaceableTest, TakesOnlyAFolderHoldingNothingButItsListedInstall)
{
    struct Row
    {
        const char* what;
        std::function<void(const fs::path& root)> arrange;
        std::vector<fs::path> kept;  // relative to the test folder; "ROOT" is the install itself
        bool replaceable;
    };

    // The rows capture this string and the ones below by reference, so they must live until the
    // loop over the rows is done.
    const std::string many(5 * 1024 * 1024, 'a');
    // A path of `depth` components in `bytes` bytes or one less.
    auto deepPath = [](std::size_t depth, std::size_t bytes) {
        // A part and its slash share bytes / depth characters. For (64, 4096) that is 64 parts of
        // 63 characters and 63 slashes, 4095 bytes; the "aa" that a row adds makes it 4097. For
        // (65, 200) it is 65 parts of 2 characters, 194 bytes, so depth and not length refuses
        // that row.
        const std::string part(bytes / depth - 1, 'a');
        std::string path = part;
        for (std::size_t i = 1; i < depth; ++i)
            path += "/" + part;
        return path;
    };
    // Each line starts with a folder of its own, d0 to d1699, so no folder is shared between
    // lines. With 60 folders a line this names 102,000 folders in about 213 KB, far less text than
    // the 5 MB of the row whose marker is too large.
    std::string manyFolders;
    for (int i = 0; i < 1700; ++i)
        manyFolders += "d" + std::to_string(i) + "/" + deepPath(60, 120) + "\n";
    std::string longLine;
    while (longLine.size() < 200 * 1024)
        longLine += "a/";
    longLine += "a";
    // Adds to the list as made, so the install stays fully listed and the added text alone decides
    // the row.
    auto appendToMarker = [](const fs::path& r, const std::string& text) {
        writeFile(r / installMarkerName, readFile(r / installMarkerName) + text);
    };
    const std::vector<Row> rows = {
        {"the install as made", [](const fs::path&) {}, {"elsewhere"}, true},
        {"a listed file removed since", [](const fs::path& r) { fs::remove(r / "lib" / "data.txt"); }, {}, true},
        {"comment and empty lines in the list",
         [](const fs::path& r) { writeFile(r / installMarkerName, "# x\n\nbin/zemblaro\n#\ncurrent\n\nlib/data.txt"); },
         {},
         true},
        {"a listed file commented out",
         [](const fs::path& r) { writeFile(r / installMarkerName, "bin/zemblaro\ncurrent\n#lib/data.txt\n"); },
         {},
         false},
        {"no marker", [](const fs::path& r) { fs::remove(r / installMarkerName); }, {}, false},
        {"a marker that is a link",
         [](const fs::path& r) {
             fs::rename(r / installMarkerName, r / "list");
             fs::create_symlink("list", r / installMarkerName);
         },
         {},
         false},
        {"a marker far too large", [&](const fs::path& r) { writeFile(r / installMarkerName, many); }, {}, false},
        {"a marker naming a path above the folder",
         [](const fs::path& r) { writeFile(r / installMarkerName, readFile(r / installMarkerName) + "../x\n"); },
         {},
         false},
        {"a marker naming an absolute path",
         [](const fs::path& r) { writeFile(r / installMarkerName, readFile(r / installMarkerName) + "/etc\n"); },
         {},
         false},
        {"a marker line of 200 KB", [&](const fs::path& r) { appendToMarker(r, longLine + "\n"); }, {}, false},
        {"a listed path as long and as deep as a path may be",
         [&](const fs::path& r) { appendToMarker(r, deepPath(64, 4096) + "\n"); },
         {},
         true},
        {"a listed path one byte too long",
         [&](const fs::path& r) { appendToMarker(r, deepPath(64, 4096) + "aa\n"); },
         {},
         false},
        {"a listed path one folder too deep",
         [&](const fs::path& r) { appendToMarker(r, deepPath(65, 200) + "\n"); },
         {},
         false},
        {"a marker naming more folders than a folder may hold",
         [&](const fs::path& r) { appendToMarker(r, manyFolders); },
         {},
         false},
        {"the program not listed",
         [](const fs::path& r) { writeFile(r / installMarkerName, "current\nlib/data.txt\n"); },
         {},
         false},
        {"the program a link",
         [](const fs::path& r) {
             // The name stays on the list; what changes is that it is now a link.
             fs::remove(r / "bin" / "zemblaro");
             fs::create_symlink("/bin/true", r / "bin" / "zemblaro");
         },
         {},
         false},
        {"an unlisted file", [](const fs::path& r) { writeFile(r / "lib" / "notes.txt", "mine"); }, {}, false},
        {"an unlisted hidden file", [](const fs::path& r) { writeFile(r / ".profile", "mine"); }, {}, false},
        {"an unlisted empty folder", [](const fs::path& r) { fs::create_directory(r / "photos"); }, {}, false},
        {"an unlisted link", [](const fs::path& r) { fs::create_symlink("/", r / "lib" / "root"); }, {}, false},
        {"a listed name that is a folder here",
         [](const fs::path& r) {
             // The name is still listed, so a check that went by names alone would let this folder
             // through.
             fs::remove(r / "lib" / "data.txt");
             fs::create_directory(r / "lib" / "data.txt");
         },
         {},
         false},
        {"a named pipe", [](const fs::path& r) { ::mkfifo((r / "lib" / "pipe").c_str(), 0600); }, {}, false},
        {"the folder is the data folder", [](const fs::path&) {}, {"ROOT"}, false},
        {"the folder holds the preferences folder", [](const fs::path&) {}, {"elsewhere", "ROOT/lib"}, false},
    };
    for (const Row& row : rows) {
        // A fresh install for each row, so no change carries over to the next.
        TempDir dir;
        testing::unpackEntries(testing::appEntries("old", dir.path() / "launched"), dir.path());
        const fs::path root = dir.path() / "zemblaro";
        row.arrange(root);
        std::vector<fs::path> kept;
        for (const fs::path& k : row.kept) {
            const std::string text = k.string();
            // "ROOT/lib" becomes the install's path followed by "/lib". The strings are joined as
            // text because the remainder starts with a slash, and fs::path's `/` would take it as
            // absolute and drop the root.
            kept.push_back(text.starts_with("ROOT") ? fs::path(root.string() + text.substr(4)) : dir.path() / k);
        }
        // The answer is a reason to refuse, so an empty one means replaceable.
        const auto why = whyNotReplaceable(root, kept);
        EXPECT_EQ(!why.has_value(), row.replaceable) << row.what << ": " << why.value_or("replaceable");
    }
}

// The reason of a refused line quotes only its start: it goes into the log and the alert.
TEST(WhyNotReplaceableTest, QuotesOnlyTheStartOfALongLine)
{
    TempDir dir;
    testing::unpackEntries(testing::appEntries("old", dir.path() / "launched"), dir.path());
    const fs::path root = dir.path() / "zemblaro";
    // One line is a single overlong name, the other leads above the folder, so the limit is tested
    // on two kinds of bad line.
    for (const std::string& line : {std::string(200 * 1024, 'a'), "../" + std::string(100 * 1024, 'a')}) {
        writeFile(root / installMarkerName, "bin/zemblaro\n" + line + "\n");
        const auto why = whyNotReplaceable(root);
        ASSERT_TRUE(why);
        // Leaves room for the wording and a short quote, but not for a hundredth of either line.
        EXPECT_LT(why->size(), 300U) << *why;
    }
}

// A marker replaced by a named pipe after the install was made must not hang the check.
TEST(WhyNotReplaceableTest, RefusesAMarkerThatIsAPipe)
{
    TempDir dir;
    testing::unpackEntries(testing::appEntries("old", dir.path() / "launched"), dir.path());
    const fs::path root = dir.path() / "zemblaro";
    // mkfifo fails if the name is taken, so the real marker has to go first.
    fs::remove(root / installMarkerName);
    ASSERT_EQ(::mkfifo((root / installMarkerName).c_str(), 0600), 0);
    // A plain open of a pipe for reading blocks until a writer comes, and none comes here.
    EXPECT_TRUE(whyNotReplaceable(root));
}

TEST(WhyNotReplaceableTest, RefusesSharedPrefixesAndWhatIsNoFolder)
{
    TempDir dir;
    writeFile(dir.path() / "file", "x");
    // /usr is what installRootOf gives for /usr/bin/zemblaro, so an install under a shared prefix
    // arrives here with this very folder.
    for (const fs::path& folder : {fs::path("/usr"), fs::path("/"), dir.path() / "missing", dir.path() / "file"})
        EXPECT_TRUE(whyNotReplaceable(folder)) << folder;
}

TEST(DesktopExecArgumentTest, QuotesAndEscapesWhatTheExecLineReserves)
{
    struct Row
    {
        const char* path;
        std::optional<std::string> argument;
    };

    for (const Row& row : {
             Row{"/opt/zemblaro/bin/zemblaro", "\"/opt/zemblaro/bin/zemblaro\""},
             Row{"/home/a/Jo's apps/z", "\"/home/a/Jo's apps/z\""},
             Row{"/a\"b`c$d", "\"/a\\\\\"b\\\\`c\\\\$d\""},
             Row{"/a\\b", "\"/a\\\\\\\\b\""},
             Row{"/100%/z", "\"/100%%/z\""},
             Row{"/a\nb", std::nullopt},
             Row{"/a\tb", std::nullopt},
         })
        EXPECT_EQ(desktopExecArgument(row.path), row.argument) << row.path;
}

// The entry, as moved to a folder whose name needs every escape, is launched by GLib's own
// reader of desktop entries; the program it starts says where it ran from.
TEST(RetargetDesktopEntryTest, PointsTheEntryAtTheNewPlaceForARealLauncher)
{
    TempDir dir;
    const fs::path staged = dir.path() / "staged";
    const fs::path destination = dir.path() / "Jo's \"apps\" $HOME `x` \\ z";
    const fs::path ran = dir.path() / "ran";
    fs::create_directories(staged / "share" / "applications");
    // Exec and Icon name the stage folder and must change; the lines behind them must come through
    // as they are, even the last, which has no newline at its end.
    const std::string original
        = "[Desktop Entry]\nType=Application\nName=Zemblaro\nExec=\"/build/stage/bin/zemblaro\"\n"
          "Icon=/build/stage/share/icons/hicolor/scalable/apps/zemblaro.svg\n"
          "Categories=Utility;Development;\nStartupWMClass=zemblaro";
    writeFile(staged / installedDesktopEntryPath, original);
    // Sets the mode outright, whatever the umask made of it, so that the check after the rewrite
    // has a known start.
    fs::permissions(staged / installedDesktopEntryPath, static_cast<fs::perms>(0644), fs::perm_options::replace);

    ASSERT_EQ(retargetDesktopEntry(staged, destination), std::nullopt);
    const std::string entry = readFile(staged / installedDesktopEntryPath);
    // The newlines on both sides make this match the whole Exec line.
    EXPECT_NE(entry.find("\nExec=" + *desktopExecArgument((destination / "bin" / "zemblaro").string()) + "\n"),
              std::string::npos)
        << entry;
    // Icon is a string value and not a command line, so quotes, $ and backticks stay bare and just
    // the backslash is doubled.
    EXPECT_NE(entry.find("\nIcon=" + dir.path().string() + "/Jo's \"apps\" $HOME `x` \\\\ z/share/icons/"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nCategories=Utility;Development;\nStartupWMClass=zemblaro"), std::string::npos) << entry;

    struct stat st
    {};

    ASSERT_EQ(::stat((staged / installedDesktopEntryPath).c_str(), &st), 0);
    // st_mode also holds the file type, which the mask removes.
    EXPECT_EQ(st.st_mode & 0777, 0644U);

    // An entry that already names the place is left as it is; an install without one needs none.
    ASSERT_EQ(retargetDesktopEntry(staged, destination), std::nullopt);
    EXPECT_EQ(readFile(staged / installedDesktopEntryPath), entry);
    EXPECT_EQ(retargetDesktopEntry(dir.path() / "bare", destination), std::nullopt);
    // A missing entry is no error, and the call must not create the folder on its way.
    EXPECT_FALSE(fs::exists(dir.path() / "bare"));

    fs::create_directories(destination / "bin");
    // The script writes its own path, $0, into `ran`. That file lies outside `destination`, so the
    // apostrophe in the destination's name does not get into the single quotes.
    writeFile(destination / "bin" / "zemblaro", "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran.string() + "'\n");
    fs::permissions(destination / "bin" / "zemblaro", static_cast<fs::perms>(0755), fs::perm_options::replace);
    fs::create_directories(destination / "share" / "applications");
    fs::copy_file(staged / installedDesktopEntryPath, destination / installedDesktopEntryPath);
    const auto launched = testing::runProcess(
        {"gio", "launch", (destination / installedDesktopEntryPath).string()}, {{"DISPLAY", std::nullopt}}, "", 20s);
    // Skips when gio could not be started at all; a gio that runs and fails is a test failure
    // below.
    if (!launched.started)
        GTEST_SKIP() << "no gio here to launch the entry with";
    ASSERT_EQ(launched.exitCode, 0) << launched.output;
    // gio may return before the script is done, and the shell creates the file before printf fills
    // it, so the wait is for content and not just for the file.
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(ran) && !readFile(ran).empty(); }, 10s));
    // Equal just when the launcher's reader undid every escape in the Exec line.
    EXPECT_EQ(readFile(ran), (destination / "bin" / "zemblaro").string());
}

}  // namespace
}  // namespace zemblaro

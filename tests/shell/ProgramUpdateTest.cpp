#include "shell/ProgramInstall.h"
#include "support/Descriptors.h"
#include "support/FakeService.h"
#include "support/RunningProgram.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "account/ArchiveCheck.h"
#include "account/FakeReleaseServer.h"
#include "account/InstallFolder.h"
#include "account/TestArchive.h"
#include "account/TestSigner.h"
#include "core/Identifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

namespace fs = std::filesystem;

const fs::path kUpdateData = fs::path(ZEMBLARO_TEST_DATA) / "update";

// The window that has the focus, when it belongs to `pid`.
std::optional<std::string> activeWindowOf(pid_t pid, const std::map<std::string, std::optional<std::string>>& toolEnv)
{
    auto active = runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s);
    if (!active.finished || active.exitCode != 0)
        return std::nullopt;
    const std::string id = active.output.substr(0, active.output.find('\n'));
    auto owner = runProcess({"xdotool", "getwindowpid", id}, toolEnv, "", 2s);
    if (!owner.finished || std::atoi(owner.output.c_str()) != pid)
        return std::nullopt;
    return id;
}

// The whole road a user takes: the program installed into a folder of its own, a newer release
// offered at launch, "Update Now", and the program quits; the install script swaps the folder and
// starts the new program from it.
TEST(ProgramUpdate, ASignedReleaseReplacesTheInstallAndTheNewProgramStartsFromIt)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    const fs::path opt = home.path() / "opt" / "zemblaro";
    const fs::path menus = home.path() / "share";
    const auto installed = installInto(opt, menus, {"--component", "update-test"});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    ASSERT_EQ(whyNotReplaceable(opt), std::nullopt);
    const auto oldSize = fs::file_size(opt / "bin" / "zemblaro");

    // The release: a self-contained install whose program notes where it was started from and
    // then writes down the descriptors it was started with, with a desktop entry that still names
    // the folder it was built in.
    const fs::path launched = home.path() / "launched";
    const fs::path listed = home.path() / "descriptors";
    const std::vector<ArchiveEntry> release = {
        folder("zemblaro/"),
        file("zemblaro/zemblaro-install.txt", "# Release 99.0\nbin/zemblaro\nshare/applications/zemblaro.desktop\n"),
        folder("zemblaro/bin/"),
        file("zemblaro/bin/zemblaro",
             "#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + launched.string() + "'\nexec '" ZEMBLARO_DESCRIPTOR_LISTER "' '"
                 + listed.string() + "'\n",
             0755),
        folder("zemblaro/share/"),
        folder("zemblaro/share/applications/"),
        file("zemblaro/share/applications/zemblaro.desktop",
             "[Desktop Entry]\nType=Application\nName=Zemblaro\nExec=\"/build/stage/bin/zemblaro\"\n"),
    };
    const fs::path zip = home.path() / "release.zip";
    writeZip(zip, release);
    const std::string digest = *sha256Hex(zip);
    FakeReleaseServer downloads(FakeReleaseServer::Identity{
        kUpdateData / "server.pem", kUpdateData / "server-key.pem", kUpdateData / "test-ca.pem"});
    downloads.set("/zemblaro-99.0.zip", {200, readFile(zip), {}, true});
    TestSigner signer(kUpdateData / "update-signing-key.pem");

    // The release check is held until the log-in sheet is out of the way: the prompt is modal.
    FakeService service;
    service.hold("GET", "/v1/apps/releases/latest");
    service.setLatestRelease({{"version", "99.0"},
                              {"url", downloads.url("/zemblaro-99.0.zip")},
                              {"sha256", digest},
                              {"signature", signer.sign(digest)},
                              {"size", fs::file_size(zip)}});
    const std::map<std::string, std::string> env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"TMPDIR", (home.path() / "tmp").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    // What an earlier launch left behind (a refused archive, half an unpack): this launch sweeps it.
    const fs::path stale = home.path() / "tmp" / ("ZemblaroUpdate-" + newIdentifier());
    writeFile(stale / "unzipped" / "zemblaro" / "bin" / "zemblaro", "old");
    const std::map<std::string, std::optional<std::string>> toolEnv = {{"DISPLAY", server.display()}};
    // Started holding descriptors it was given without close-on-exec, as a careless launcher or a
    // library would leave them: they must not reach the install script or the new program.
    std::map<std::string, std::optional<std::string>> programEnv(env.begin(), env.end());
    ChildProcess program(
        {"bash", "-c", "exec 7</dev/null 12<>/dev/null; exec \"$0\"", (opt / "bin" / "zemblaro").string()},
        programEnv,
        (home.path() / "printed.txt").string());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(skipLoginSheet(program.pid(), toolEnv));
    std::optional<std::string> mainWindow;
    ASSERT_TRUE(waitUntil([&] { return (mainWindow = activeWindowOf(program.pid(), toolEnv)).has_value(); }, 15s));

    service.release("GET", "/v1/apps/releases/latest");
    std::optional<std::string> prompt;
    ASSERT_TRUE(waitUntil(
        [&] {
            prompt = activeWindowOf(program.pid(), toolEnv);
            return prompt && *prompt != *mainWindow;
        },
        15s))
        << "no update prompt";
    saveScreen(server.display(), ZEMBLARO_SCREENSHOT_DIR, "program-update-prompt.png");
    // "Update Now" is the prompt's default button.
    runProcess({"xdotool", "key", "--clearmodifiers", "Return"}, toolEnv, "", 5s);

    const auto status = program.waitForExit(60s);
    ASSERT_TRUE(status) << "the program did not quit after staging";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(downloads.requests().size(), 1U);

    // The new program ran from the swapped folder; the old copy, its backup, the staging folder
    // and the script are gone.
    const std::string expected = opt.string() + "/bin/zemblaro\n";
    ASSERT_TRUE(waitUntil([&] { return readFile(launched) == expected; }, 30s)) << readFile(launched);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(listed); }, 10s));
    EXPECT_EQ(listedDescriptors(listed), "0 1 2") << readFile(listed);
    EXPECT_LT(fs::file_size(opt / "bin" / "zemblaro"), oldSize);
    EXPECT_EQ(readFile(opt / "bin" / "zemblaro").substr(0, 9), "#!/bin/sh");
    EXPECT_TRUE(waitUntil(
        [&] {
            return !holdsEntryStartingWith(home.path() / "tmp", "ZemblaroUpdate-")
                && !holdsEntryStartingWith(home.path() / "tmp", "ZemblaroInstall-");
        },
        10s));
    EXPECT_FALSE(fs::exists(stale));
    std::vector<std::string> besideTheInstall;
    for (const auto& e : fs::directory_iterator(home.path() / "opt"))
        besideTheInstall.push_back(e.path().filename().string());
    EXPECT_EQ(besideTheInstall, std::vector<std::string>{"zemblaro"});
    // Its desktop entry names the program where it now is, and the next update may replace it.
    EXPECT_NE(readFile(opt / "share" / "applications" / "zemblaro.desktop")
                  .find("\nExec=\"" + opt.string() + "/bin/zemblaro\"\n"),
              std::string::npos);
    EXPECT_EQ(whyNotReplaceable(opt), std::nullopt);
}

// What `cmake --install` leaves: a marked, self-contained install in an empty folder, with its
// desktop entry linked where menus look; no marker in a folder shared with other files.
TEST(ProgramInstall, AnEmptyFolderBecomesAnInstallTheUpdateCanReplace)
{
    TempDir home;
    const fs::path opt = home.path() / "Jo's \"apps\"" / "zemblaro";
    const fs::path menus = home.path() / "share";
    const auto first = installInto(opt, menus);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(readFile(opt / installMarkerName).substr(0, 1), "#");
    for (const char* line : {"\nbin/zemblaro\n",
                             "\nshare/applications/zemblaro.desktop\n",
                             "\nshare/icons/hicolor/scalable/apps/zemblaro.svg\n"})
        EXPECT_NE(readFile(opt / installMarkerName).find(line), std::string::npos) << line;
    EXPECT_EQ(whyNotReplaceable(opt, {home.path() / "data", home.path() / "config"}), std::nullopt);
    const std::string entry = readFile(opt / installedDesktopEntryPath);
    EXPECT_NE(entry.find("\nExec=" + *desktopExecArgument((opt / installedProgramPath).string()) + "\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=" + (opt / installedIconPath).string() + "\n"), std::string::npos) << entry;
    const fs::path link = menus / "applications" / "zemblaro.desktop";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), opt / installedDesktopEntryPath);

    // Again over itself: still its own, and a file the earlier install had but this one has not
    // goes (it would otherwise keep the next update out). A desktop entry of the user's own where
    // the link goes is not overwritten.
    addListedFile(opt, "share/doc/old-notes.txt", "old");
    fs::remove(link);
    writeFile(link, "[Desktop Entry]\nName=Mine\n");
    const auto again = installInto(opt, menus);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_FALSE(fs::exists(opt / "share" / "doc" / "old-notes.txt"));
    EXPECT_EQ(readFile(opt / installMarkerName).find("old-notes"), std::string::npos);
    EXPECT_EQ(whyNotReplaceable(opt), std::nullopt);
    EXPECT_EQ(readFile(link), "[Desktop Entry]\nName=Mine\n");

    // A prefix that holds someone else's files gets no marker and is never replaced.
    const fs::path shared = home.path() / "local";
    writeFile(shared / "bin" / "other-tool", "x");
    const auto sharedInstall = installInto(shared, menus);
    ASSERT_EQ(sharedInstall.exitCode, 0) << sharedInstall.output;
    EXPECT_TRUE(fs::exists(shared / "bin" / "zemblaro"));
    EXPECT_FALSE(fs::exists(shared / installMarkerName));
    EXPECT_TRUE(whyNotReplaceable(shared));
}

}  // namespace

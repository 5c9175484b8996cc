/*
 * Runs the update installer end to end against a local fake release server, real folders and a
 * real install script in a process of its own. The fixture lays out an old install and a matching
 * signed release, and a test then alters one part of that set-up and calls install or
 * downloadAndStage. Success shows in a marker file that the relaunched copy writes, failure in the
 * message, an untouched old install and a clean temporary folder. Later tests cover the sweeps of
 * stale files, inherited descriptors and file modes, and the last one checks the release query
 * over HTTP.
 */
#include "account/UpdateInstaller.h"

#include "support/Descriptors.h"
#include "support/FakeService.h"
#include "support/ScopedUmask.h"
#include "support/ScratchMount.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "account/ArchiveCheck.h"
#include "account/FakeReleaseServer.h"
#include "account/HttpsFetch.h"
#include "account/InstallScript.h"
#include "account/TestArchive.h"
#include "account/TestSigner.h"
#include "account/UpdateStaging.h"
#include "core/Identifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveEntry;
using testing::FakeReleaseServer;
using testing::FakeService;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;

// Polls because the file is written by another process at a time the test can't know. On a timeout
// the last content read is returned, not an error, so callers compare it again and a failure shows
// what was there.
std::string waitForContent(const fs::path& file, const std::string& expected)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string content;
    while (std::chrono::steady_clock::now() < deadline) {
        content = readFile(file);
        // The whole text must match, so a file caught half written, "new" without its line end for
        // instance, is simply read again.
        if (content == expected)
            break;
        std::this_thread::sleep_for(20ms);
    }
    return content;
}

// A release served by the fake server as a signed archive, and a running copy to replace.
class UpdateInstallerRun : public ::testing::Test
{
public:
    // Both installs get the same marker path, so the marker's text tells which copy was started. A
    // test that needs another archive calls serve again, which replaces the server's answer and
    // the release together.
    void SetUp() override
    {
        marker = dir.path() / "launched";
        testing::unpackEntries(testing::appEntries("old", marker), dir.path() / "apps");
        dest = dir.path() / "apps" / "zemblaro";
        // Only the old install has this file. Its presence later means the old folder is still in
        // place, its absence that the folder was replaced and not merely copied over.
        testing::addListedFile(dest, "version.txt", "old");
        settings.temporaryFolder = dir.path() / "tmp";
        settings.installFolder = dest;
        settings.trustedCertificates = server.certificate().string();
        // Gives the installer the id of a process that has already ended, so the install script
        // has nothing to wait for. The child leaves through _exit, which skips the exit handlers
        // and buffered output it copied from the test process.
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        // Without this the child would stay a zombie, and its id would still look like a live
        // process.
        waitpid(pid, nullptr, 0);
        settings.processId = pid;
        serve(testing::appEntries("new", marker));
    }

    // Serves the entries as the archive, with a digest and a signature that match it.
    void serve(const std::vector<ArchiveEntry>& entries, std::vector<std::string> headers = {})
    {
        const fs::path zip = dir.path() / "release.zip";
        testing::writeZip(zip, entries);
        serveFile(zip, std::move(headers));
    }

    // Serves the bytes as the archive, signed as they are.
    void serveBytes(const std::string& bytes)
    {
        const fs::path zip = dir.path() / "release.zip";
        zemblaro::testing::writeFile(zip, bytes);
        serveFile(zip);
    }

    // Keeps the archive, its size, digest and signature in step. The signature covers the text of
    // the hex digest, not the archive's bytes, so a test that changes one field afterwards breaks
    // just the check that depends on it.
    void serveFile(const fs::path& zip, std::vector<std::string> headers = {})
    {
        archive = readFile(zip);
        const std::string digest = *sha256Hex(zip);
        // The last field makes the server announce the body's length; one row of the failure table
        // turns it off.
        server.set("/Zemblaro.zip", {200, archive, std::move(headers), true});
        release.version = "9.0";
        release.url = server.url("/Zemblaro.zip");
        release.size = static_cast<std::int64_t>(archive.size());
        release.sha256 = digest;
        release.signature = signer.sign(digest);
    }

    // Matches on the prefix alone, so a half-written script, which has the same name plus a
    // suffix, counts as well.
    bool scriptWritten() const
    {
        return testing::holdsEntryStartingWith(settings.temporaryFolder, std::string(scriptPrefix));
    }

    bool stagingLeft() const
    {
        return testing::holdsEntryStartingWith(settings.temporaryFolder, std::string(stagingPrefix));
    }

    // Must stay ahead of the server, which is built from this path. Members are destroyed in
    // reverse order, so the folder also outlives the server.
    TempDir dir;
    FakeReleaseServer server{dir.path()};
    testing::TestSigner signer;
    UpdateSettings settings;
    ReleaseInfo release;
    std::string archive;
    fs::path marker, dest;
};

TEST_F(UpdateInstallerRun, InstallsASignedArchiveAndRelaunches)
{
    // An upper-case announced digest matches, and an https redirect is followed.
    for (char& c : release.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The target is copied into the header before release.url is pointed at the redirect; the
    // other way round the redirect would lead to itself.
    server.set("/latest.zip", {302, "", {"Location: " + release.url}, true});
    release.url = server.url("/latest.zip");

    UpdateInstaller installer(settings, signer.publicKey());
    std::vector<double> fractions;
    const auto error = installer.install(release, [&](double f) { fractions.push_back(f); });
    // The streamed text is evaluated only when the assertion fails, so the empty optional of a
    // successful install is not dereferenced.
    ASSERT_EQ(error, std::nullopt) << *error;

    // A successful install returns with the swap still to come from the script, so the result has
    // to be waited for.
    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "new");
    EXPECT_FALSE(fs::exists(dest / "version.txt"));
    // Fatal on purpose: calling back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    const fs::path staging = installer.stagingFolder();
    EXPECT_TRUE(staging.filename().string().starts_with(stagingPrefix));
    // 36 is the length of a UUID in text form, 32 hex digits and 4 hyphens.
    EXPECT_EQ(staging.filename().string().size(), stagingPrefix.size() + 36);
    // The script removes the staging folder and itself after a swap.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The marker only proves that the new copy ran, not that the clean-up is over, so both
    // leftovers are polled for.
    while ((fs::exists(staging) || scriptWritten()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(scriptWritten());
}

// Calls downloadAndStage directly, which leaves the staged files in place for inspection instead
// of handing them on to a swap.
TEST_F(UpdateInstallerRun, StagesPrivatelyUnderTheFixedNames)
{
    UpdateInstaller installer(settings, signer.publicKey());
    std::string error;
    const auto app = installer.downloadAndStage(release, nullptr, error);
    ASSERT_TRUE(app) << error;
    const fs::path staging = installer.stagingFolder();
    EXPECT_EQ(*app, staging / "unzipped" / "zemblaro");
    EXPECT_EQ(readFile(staging / "Zemblaro.zip"), archive);

    struct stat st
    {};

    ASSERT_EQ(::stat(staging.c_str(), &st), 0);
    // The mask drops the file type bits, leaving owner, group and other permissions: 0700 shuts
    // out everyone but the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

// Each row spoils one thing in a set-up that would otherwise install, and the loop puts everything
// back before the next row. A new row that changes anything beyond the settings, the release and
// the served archive must have its change undone at the end of the loop.
TEST_F(UpdateInstallerRun, EveryFailureGivesItsMessageAndChangesNothing)
{
    // Holds a key pair of its own, so what it signs is a well-formed signature that the
    // installer's public key doesn't match.
    testing::TestSigner stranger;

    struct Row
    {
        const char* what;
        // Receives the fixture when the row runs, not when the table is built, so it works on the
        // release that the loop has just served afresh.
        std::function<void(UpdateInstallerRun&)> arrange;
        std::string message;  // a prefix of the expected message
    };

    const std::string download(downloadFailedPrefix);
    // A line of 200 KB in short components; random ones, so that the archive holding it is not
    // refused as a compression bomb first.
    std::string longLine;
    // The fixed seed gives the same line in each run, so a failure can be repeated.
    std::mt19937 random(11);
    // Each round adds 3 characters, such as "kk/". The limit is 204800, so the loop stops after
    // 68267 rounds at 204801 characters.
    while (longLine.size() < 200 * 1024)
        longLine += std::string(2, static_cast<char>('a' + random() % 26)) + "/";
    // Ends the path in a file name rather than a slash, and closes the line so that it is one
    // complete entry of the list.
    longLine += "a\n";
    // An install with a file of zeros: a compression bomb, signed like any release.
    auto bomb = [&](std::size_t zeros) {
        auto entries = testing::appEntries("new", marker);
        // Entry 1 is the install list. Naming the file there rules out a refusal for an unlisted
        // file, which leaves the compression as the reason.
        entries[1].content += "lib/zeros\n";
        entries.push_back(testing::file("zemblaro/lib/zeros", std::string(zeros, '\0')));
        return entries;
    };
    // Some rows capture locals of this test by reference. That holds because the table is used
    // only inside this function, while those locals exist.
    const std::vector<Row> rows = {
        {"wrong digest",
         [](UpdateInstallerRun& t) { t.release.sha256 = std::string(64, '0'); },
         std::string(integrityFailedText)},
        {"digest with a trailing space",
         [](UpdateInstallerRun& t) { t.release.sha256 += " "; },
         std::string(integrityFailedText)},
        {"signed by another key",
         [&](UpdateInstallerRun& t) { t.release.signature = stranger.sign(t.release.sha256); },
         std::string(signatureFailedText)},
        {"unsigned", [](UpdateInstallerRun& t) { t.release.signature.clear(); }, std::string(signatureFailedText)},
        {"body over the announced size",
         [](UpdateInstallerRun& t) { t.release.size -= 1; },
         download + "The file is larger than announced."},
        {"body over the cap without an announced size",
         [](UpdateInstallerRun& t) {
             // A size of 0 means that none was announced, so the limit of 100 bytes set next is
             // the one that has to stop the download.
             t.release.size = 0;
             t.settings.maxArchiveBytes = 100;
         },
         download + "The file is larger than announced."},
        {"unannounced length over the announced size",
         [](UpdateInstallerRun& t) {
             // With the length left out of the response, the excess can only be noticed while the
             // body is arriving.
             t.server.set("/Zemblaro.zip", {200, t.archive, {}, false});
             t.release.size = 100;
         },
         download + "The file is larger than announced."},
        {"missing archive",
         [](UpdateInstallerRun& t) { t.release.url = t.server.url("/nothing.zip"); },
         download + "The server answered with status 404."},
        {"plain http address", [](UpdateInstallerRun& t) { t.release.url.replace(0, 5, "http"); }, download},
        {"redirect to plain http",
         [](UpdateInstallerRun& t) {
             std::string plain = t.release.url;
             plain.replace(0, 5, "http");
             t.server.set("/moved.zip", {302, "", {"Location: " + plain}, true});
             t.release.url = t.server.url("/moved.zip");
         },
         download},
        {"unusable address", [](UpdateInstallerRun& t) { t.release.url = "::"; }, download},
        {"hostile archive",
         [](UpdateInstallerRun& t) {
             // The link points out of the unpacked folder. The expected message is the unpacking
             // one, so the refusal has to come before anything looks for an install inside.
             t.serve({testing::folder("Zemblaro.app/"), testing::link("Zemblaro.app/l", "/etc")});
         },
         std::string(unpackFailedText)},
        {"two top-level entries",
         [](UpdateInstallerRun& t) {
             t.serve({testing::folder("Zemblaro.app/"), testing::folder("Other.app/")});
         },
         std::string(unpackFailedText)},
        {"install folder without its program",
         [](UpdateInstallerRun& t) {
             // The list and the files agree with each other here; what is missing is bin/zemblaro,
             // so a consistent list alone must not be enough.
             t.serve({testing::folder("zemblaro/"),
                      testing::file("zemblaro/zemblaro-install.txt", "readme\n"),
                      testing::file("zemblaro/readme", "x")});
         },
         std::string(noAppText)},
        {"install folder holding a file its list does not name",
         [&](UpdateInstallerRun& t) {
             auto entries = testing::appEntries("new", t.marker);
             // Added to the archive but not to the list in entry 1, unlike the file in the bomb
             // above.
             entries.push_back(testing::file("zemblaro/lib/stray.txt", "x"));
             t.serve(entries);
         },
         std::string(noAppText)},
        {"folder without the install marker (an old application folder)",
         [](UpdateInstallerRun& t) {
             t.serve({testing::folder("Zemblaro.app/"), testing::file("Zemblaro.app/zemblaro", "x", 0755)});
         },
         std::string(noAppText)},
        {"running copy that is not in an install folder",
         [](UpdateInstallerRun& t) { t.settings.installFolder = t.dest.parent_path(); },
         std::string(notReplaceableText)},
        {"running copy in a folder that holds more than its install",
         [](UpdateInstallerRun& t) { zemblaro::testing::writeFile(t.dest / "notes.txt", "mine"); },
         std::string(notReplaceableText)},
        {"running copy in a folder that holds the data folder",
         [](UpdateInstallerRun& t) { t.settings.keptFolders = {t.dest / "lib"}; },
         std::string(notReplaceableText)},
        {"truncated archive, signed as it is",
         [](UpdateInstallerRun& t) { t.serveBytes(t.archive.substr(0, t.archive.size() / 2)); },
         std::string(unpackFailedText)},
        {"compression bomb",
         [&](UpdateInstallerRun& t) { t.serve(bomb(8 * 1024 * 1024)); },
         std::string(unpackFailedText)},
        {"compression bomb that declares 1 byte for each file",
         [&](UpdateInstallerRun& t) {
             // The sizes are rewritten after the zip is made, and serveFile then takes the digest
             // of the altered bytes, so digest and signature still match. Calling serve here would
             // write a new zip with the true sizes. The refusal thus can't rest on what the
             // archive declares.
             const fs::path zip = t.dir.path() / "bomb.zip";
             testing::writeZip(zip, bomb(8 * 1024 * 1024));
             testing::understateSizes(zip, 1);
             t.serveFile(zip);
         },
         std::string(unpackFailedText)},
        {"archive over the fixed ceiling",
         [](UpdateInstallerRun& t) { t.settings.maxUnpackedBytes = 64; },
         std::string(unpackFailedText)},
        {"archive whose install list has a line of 200 KB",
         [&](UpdateInstallerRun& t) {
             auto entries = testing::appEntries("new", t.marker);
             // The archive unpacks normally and the list is what gets refused, hence the message
             // about a missing app and not the one about unpacking.
             entries[1].content += longLine;
             t.serve(entries);
         },
         std::string(noAppText)},
        {"running copy whose install list has a line of 200 KB",
         [&](UpdateInstallerRun& t) {
             // This time the long line goes into the list of the old install on disk, which the
             // loop restores from its saved text.
             zemblaro::testing::writeFile(t.dest / "zemblaro-install.txt",
                                          readFile(t.dest / "zemblaro-install.txt") + longLine);
         },
         std::string(notReplaceableText)},
        {"no install folder at the top",
         [](UpdateInstallerRun& t) {
             // The inner folder is a complete install with a list and a program, so its depth, one
             // folder too low, is the only thing wrong.
             t.serve({testing::folder("release/"),
                      testing::folder("release/zemblaro/"),
                      testing::file("release/zemblaro/zemblaro-install.txt", "bin/zemblaro\n"),
                      testing::file("release/zemblaro/bin/zemblaro", "x", 0755)});
         },
         std::string(noAppText)},
    };
    // Read before any row runs, because one of them appends to this file.
    const std::string listed = readFile(dest / "zemblaro-install.txt");
    for (const Row& row : rows) {
        // Undoes what the previous row did to the release and to the server's answer at
        // /Zemblaro.zip.
        serve(testing::appEntries("new", marker));
        const UpdateSettings saved = settings;
        row.arrange(*this);
        UpdateInstaller installer(settings, signer.publicKey());
        const auto error = installer.install(release, nullptr);
        settings = saved;
        ASSERT_TRUE(error) << row.what;
        EXPECT_TRUE(error->starts_with(row.message)) << row.what << ": " << *error;
        // Several rows expect just the download prefix. This makes sure that a reason follows it.
        EXPECT_GT(error->size(), download.size()) << row.what;
        EXPECT_EQ(readFile(dest / "version.txt"), "old") << row.what;
        EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "old") << row.what;
        EXPECT_FALSE(scriptWritten()) << row.what;
        // The installer is still in scope, so a failed install must have removed its staging
        // itself and not left that to the destructor.
        EXPECT_FALSE(stagingLeft()) << row.what;
        // Removing a file that isn't there is no error, so this suits the rows that didn't write
        // one. Left behind, the file would make the old install irreplaceable for each later row.
        fs::remove(dest / "notes.txt");
        zemblaro::testing::writeFile(dest / "zemblaro-install.txt", listed);
    }
    // Checked once after all the rows: a marker would mean that one of them had started a copy,
    // old or new.
    EXPECT_FALSE(fs::exists(marker));
}

// A temporary folder too small for the archive is not downloaded into; one too small for what
// the archive unpacks to, and a compression bomb, are refused before they fill it. Whatever was
// downloaded goes with the staging folder.
TEST_F(UpdateInstallerRun, RefusesWhatTheTemporaryFolderHasNoRoomFor)
{
    // The rows below are sized for a mount of 4 MiB, so changing this figure means changing them
    // too.
    testing::ScratchMount mount(4 * 1024);
    SKIP_WITHOUT_SCRATCH_MOUNT(mount);
    settings.temporaryFolder = mount.path();
    std::mt19937 random(7);
    // Random bytes hardly compress, so the archive comes out about as large as the noise put into
    // it. The zeros used beside it shrink to almost nothing.
    auto noise = [&](std::size_t bytes) {
        std::string text(bytes, '\0');
        for (char& c : text)
            c = static_cast<char>(random());
        return text;
    };
    auto with = [&](std::vector<ArchiveEntry> more) {
        auto entries = testing::appEntries("new", marker);
        for (ArchiveEntry& e : more) {
            // Lists the path relative to the install folder, so "zemblaro/lib/noise" is added as
            // "lib/noise". This must come before the entry is moved from, which leaves its path
            // unspecified.
            entries[1].content += e.path.substr(std::string("zemblaro/").size()) + "\n";
            entries.push_back(std::move(e));
        }
        return entries;
    };

    struct Row
    {
        const char* what;
        std::vector<ArchiveEntry> entries;
        std::string message;
        // Whether the server should have seen a request: false where the announced size alone
        // already rules the download out.
        bool fetched;
    };

    // The first archive, about 5 MiB, can't fit at all. The second is about 1.5 MiB to download
    // but 4.5 MiB unpacked, so it passes the first check and fails the next. The third is tiny to
    // download and unpacks to 64 MiB.
    const std::vector<Row> rows = {
        {"an archive larger than the free space",
         with({testing::file("zemblaro/lib/noise", noise(5 * 1024 * 1024))}),
         std::string(downloadFailedPrefix) + "There is not enough free space in " + mount.path().string(),
         false},
        {"an archive that unpacks to more than the free space",
         with({testing::file("zemblaro/lib/noise", noise(1536 * 1024)),
               testing::file("zemblaro/lib/zeros", std::string(3 * 1024 * 1024, '\0'))}),
         std::string(unpackFailedText),
         true},
        {"a compression bomb",
         with({testing::file("zemblaro/lib/zeros", std::string(64 * 1024 * 1024, '\0'))}),
         std::string(unpackFailedText),
         true},
    };
    for (const Row& row : rows) {
        serve(row.entries);
        // The server keeps its requests from one row to the next, so a row is judged by the
        // increase and not by the total.
        const std::size_t before = server.requests().size();
        UpdateInstaller installer(settings, signer.publicKey());
        const auto error = installer.install(release, nullptr);
        ASSERT_TRUE(error) << row.what;
        EXPECT_TRUE(error->starts_with(row.message)) << row.what << ": " << *error;
        EXPECT_EQ(server.requests().size() > before, row.fetched) << row.what;
        EXPECT_FALSE(stagingLeft()) << row.what;
        // Equal figures mean the mount is empty again: neither the download nor a partly unpacked
        // file still takes up room.
        EXPECT_EQ(fs::space(mount.path()).available, fs::space(mount.path()).capacity) << row.what;
        EXPECT_EQ(readFile(dest / "version.txt"), "old") << row.what;
    }
}

// A random UUID in lower case: a name the program never makes.
std::string lowerIdentifier()
{
    // Only the case of the letters changes, so the result has the right length and shape, and a
    // match that ignored case would wrongly accept it.
    std::string id = newIdentifier();
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

// Only folders of this user named as stagings and locked by nobody go; what they hold goes as
// it is, links included, never what a link points to.
TEST_F(UpdateInstallerRun, TheSweepRemovesOnlyStaleStagingsOfThisUser)
{
    const fs::path tmp = settings.temporaryFolder;
    // Has to outlive the first sweep, since its hold on the staging folder is what should keep
    // that folder there.
    UpdateInstaller installer(settings, signer.publicKey());
    std::string error;
    ASSERT_TRUE(installer.downloadAndStage(release, nullptr, error)) << error;
    const fs::path live = installer.stagingFolder();

    // Only makes up a fresh name on each call; the caller decides whether a folder, a file or a
    // link goes there.
    auto staging = [&] {
        return tmp / (std::string(stagingPrefix) + newIdentifier());
    };
    const fs::path outside = dir.path() / "outside";
    zemblaro::testing::writeFile(outside / "keep.txt", "mine");

    const fs::path stale = staging();
    zemblaro::testing::writeFile(stale / "Zemblaro.zip", "x");
    fs::create_directories(stale / "unzipped" / "zemblaro");
    // One link to a folder and one to a file, both leading outside. A removal that followed either
    // would destroy keep.txt, which is read back after the sweep.
    fs::create_symlink(outside, stale / "unzipped" / "zemblaro" / "outside");
    fs::create_symlink(outside / "keep.txt", stale / "unzipped" / "keep.txt");

    const fs::path locked = staging();
    fs::create_directories(locked);
    const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file description, not to the process, so the sweep conflicts
    // with it even though it runs in this same process. A shared lock is enough to refuse an
    // exclusive one.
    ASSERT_EQ(::flock(lock, LOCK_SH), 0);

    const fs::path linked = staging();
    fs::create_symlink(outside, linked);
    const fs::path file = staging();
    zemblaro::testing::writeFile(file, "x");
    // Near misses of a staging name: an identifier in the wrong case, text after it, an identifier
    // that is too short, and text before the prefix.
    std::vector<fs::path> otherNames = {tmp / (std::string(stagingPrefix) + lowerIdentifier()),
                                        fs::path(staging().string() + ".old"),
                                        tmp / (std::string(stagingPrefix) + "1"),
                                        tmp / ("Old" + std::string(stagingPrefix) + newIdentifier())};
    for (const fs::path& p : otherNames)
        fs::create_directories(p / "inside");
    // Root may hand a folder to someone else; another user's staging is theirs to remove.
    const fs::path theirs = staging();
    fs::create_directories(theirs);
    const bool hasOtherUser = ::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0;

    EXPECT_EQ(sweepStaleStagings(tmp), 1U);
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    EXPECT_EQ(readFile(outside / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(live / "unzipped" / "zemblaro"));
    EXPECT_TRUE(fs::is_directory(locked));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_regular_file(file));
    for (const fs::path& p : otherNames)
        EXPECT_TRUE(fs::exists(p / "inside")) << p;
    if (hasOtherUser) {
        EXPECT_TRUE(fs::is_directory(theirs));
    }

    // Once nobody holds them, the locked folder and the dropped update's go.
    ::close(lock);
    // Removes the live folder by itself, so the sweep that follows finds one folder to take, the
    // one whose lock was just closed.
    installer.discardStaging();
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(sweepStaleStagings(tmp), 1U);
    EXPECT_FALSE(fs::exists(locked));
}

// Scripts that no update runs any more go: one whose staging folder is gone or held by nobody,
// whole or half written. A script whose staging an update holds stays, and so does whatever is
// not a script file of this user's, a link named as one included (never what it points to).
TEST_F(UpdateInstallerRun, TheSweepRemovesOnlyInstallScriptsNoUpdateRuns)
{
    const fs::path tmp = settings.temporaryFolder;
    UpdateInstaller installer(settings, signer.publicKey());
    std::string error;
    ASSERT_TRUE(installer.downloadAndStage(release, nullptr, error)) << error;
    // A script carries the identifier of its staging folder in its name. That is how the sweep can
    // tell which staging to look at before it removes a script.
    const fs::path live = tmp / installScriptName(installer.stagingFolder());
    const fs::path liveHalf = live.string() + std::string(partSuffix);

    auto script = [&](const std::string& id, std::string_view suffix = scriptSuffix) {
        return tmp / (std::string(scriptPrefix) + id + std::string(suffix));
    };
    const std::string unlocked = newIdentifier();
    // The folder exists but nobody locks it, so a mere check for existence would wrongly spare the
    // script that belongs to it.
    fs::create_directories(tmp / (std::string(stagingPrefix) + unlocked));
    const std::vector<fs::path> stale = {
        script(newIdentifier()),
        script(newIdentifier(), std::string(scriptSuffix) + std::string(partSuffix)),
        script(unlocked),
    };
    const fs::path outside = dir.path() / "outside.sh";
    zemblaro::testing::writeFile(outside, "mine");
    // This link and the folder after it have perfect script names, so only their file type can
    // save them.
    const fs::path linked = script(newIdentifier());
    fs::create_symlink(outside, linked);
    const fs::path folder = script(newIdentifier());
    fs::create_directories(folder);
    const std::vector<fs::path> otherNames = {script(lowerIdentifier()),
                                              script(newIdentifier(), ".sh.old"),
                                              script("1"),
                                              tmp / ("Old" + script(newIdentifier()).filename().string())};
    for (const fs::path& p : stale)
        zemblaro::testing::writeFile(p, "#!/bin/bash\n");
    for (const fs::path& p : otherNames)
        zemblaro::testing::writeFile(p, "#!/bin/bash\n");
    zemblaro::testing::writeFile(live, "#!/bin/bash\n");
    // Stands for a script caught in the middle of being written; the held staging must protect
    // this name as well as the finished one.
    zemblaro::testing::writeFile(liveHalf, "#!/bin/ba");

    EXPECT_EQ(sweepStaleInstallScripts(tmp), stale.size());
    for (const fs::path& p : stale)
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(liveHalf));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(readFile(outside), "mine");
    EXPECT_TRUE(fs::is_directory(folder));
    for (const fs::path& p : otherNames)
        EXPECT_TRUE(fs::exists(p)) << p;

    // Once the update is dropped, its scripts go too.
    installer.discardStaging();
    // The two are the live script and its half-written twin. Nothing about the files has changed
    // since the first sweep, only the hold on their staging has gone.
    EXPECT_EQ(sweepStaleInstallScripts(tmp), 2U);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_FALSE(fs::exists(liveHalf));
}

// The install script, waiting for the program to end, holds the staging folder it copies from:
// a sweep by another copy's launch meanwhile leaves it, and the swap then removes it.
TEST_F(UpdateInstallerRun, TheInstallScriptKeepsItsStagingThroughASweep)
{
    // Plays the running program. As long as it lives the script keeps waiting, which gives the
    // sweep a moment before the swap to run in.
    testing::ChildProcess sleeper({"sleep", "60"}, {});
    ASSERT_TRUE(sleeper.started());
    settings.processId = sleeper.pid();
    settings.waitTicks = 600;
    // Declared outside the block so that the path is still known once the installer is gone.
    fs::path staging;
    {
        UpdateInstaller installer(settings, signer.publicKey());
        const auto error = installer.install(release, nullptr);
        staging = installer.stagingFolder();
        ASSERT_EQ(error, std::nullopt) << *error;
    }
    // The installer has ended as the program would; only the script holds the folder now.
    EXPECT_EQ(sweepStaleStagings(settings.temporaryFolder), 0U);
    EXPECT_TRUE(fs::exists(staging / "unzipped" / "zemblaro" / "bin" / "zemblaro"));

    // Ends the wait, and with it lets the swap, the relaunch and the clean-up begin.
    sleeper.stop();
    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    EXPECT_TRUE(testing::waitUntil([&] { return !fs::exists(staging) && !scriptWritten(); }, 10s));
}

// The install script this user runs from `temporaryFolder`: its process and its file. The script
// leads a session of its own; the shells it forks for its commands do not.
std::optional<std::pair<pid_t, fs::path>> runningScript(const fs::path& temporaryFolder)
{
    // The kernel separates the arguments in cmdline with zero bytes, so the text to match is the
    // shell, a zero byte and the start of the script's path. The zero byte is added as a counted
    // string because a plain literal would end at it.
    const std::string prefix = "/bin/bash" + std::string(1, '\0') + (temporaryFolder / scriptPrefix).string();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names made of digits are processes; this passes over entries such as "self" and
        // also makes the later std::stol valid.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string command = readFile(it->path() / "cmdline");
        const std::string stat = readFile(it->path() / "stat");
        // The second field of stat is the command's name in brackets, which may itself hold spaces
        // and brackets. In "42 (a) b) S 1 42 42" only the last ") " ends it, and two characters
        // further on stands the state.
        const auto afterName = stat.rfind(") ");
        if (!command.starts_with(prefix) || afterName == std::string::npos)
            continue;
        char state = 0;
        long parent = 0, group = 0, session = 0;
        // A session whose number equals the process id marks the leader. The path returned starts
        // after the first zero byte of the command line, and c_str() cuts it off at the next one,
        // dropping any further arguments.
        if (std::sscanf(stat.c_str() + afterName + 2, "%c %ld %ld %ld", &state, &parent, &group, &session) == 4
            && session == std::stol(name))
            return std::pair{static_cast<pid_t>(session), fs::path(command.substr(prefix.find('\0') + 1).c_str())};
    }
    return std::nullopt;
}

// The files, pipes and sockets a process holds, by device and inode: what tells a descriptor it
// handed on from one its child opened itself.
std::set<std::pair<dev_t, ino_t>> openFilesOf(const std::string& process)
{
    std::set<std::pair<dev_t, ino_t>> files;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + process + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st
        {};

        // Follows the link to the open file itself, so pipes and sockets, whose link text is no
        // real path, are identified too.
        if (::stat(it->path().c_str(), &st) == 0)
            files.emplace(st.st_dev, st.st_ino);
    }
    return files;
}

// What this process holds without close-on-exec stays here: the install script gets the staging
// folder's lock beside the standard descriptors and nothing of this process's else (bash adds the
// one it reads the script through, and the pipes of its own command substitutions), and the new
// copy it starts gets the standard descriptors alone.
TEST_F(UpdateInstallerRun, TheScriptAndTheNewCopyInheritNoDescriptorOfTheProgram)
{
    testing::InheritableDescriptors held;
    ASSERT_TRUE(held.valid());
    const fs::path listed = dir.path() / "descriptors";
    // Replaces the archive from SetUp with one whose program also writes its open descriptors to
    // the given file.
    serve(testing::listingAppEntries("new", marker, listed));
    // The program the script waits for.
    testing::ChildProcess sleeper({"sleep", "60"}, {});
    ASSERT_TRUE(sleeper.started());
    settings.processId = sleeper.pid();
    settings.waitTicks = 600;
    fs::path staging;
    {
        UpdateInstaller installer(settings, signer.publicKey());
        const auto error = installer.install(release, nullptr);
        ASSERT_EQ(error, std::nullopt) << *error;
        staging = installer.stagingFolder();
    }

    std::optional<std::pair<pid_t, fs::path>> script;
    // The script starts on its own time, so it is looked for repeatedly. The assignment inside the
    // condition keeps the match that ended the wait.
    ASSERT_TRUE(testing::waitUntil([&] { return (script = runningScript(settings.temporaryFolder)).has_value(); }));
    EXPECT_EQ(script->second.filename().string(), installScriptName(staging));
    // Taken while the inheritable descriptors are still open; otherwise a leaked one would not be
    // recognised as this process's.
    const auto ours = openFilesOf("self");
    std::vector<int> standard;
    std::string others;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(script->first) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        const int fd = std::stoi(it->path().filename().string());
        // Kept apart from the loop's own error code, so that one unreadable link doesn't end the
        // walk early and hide the descriptors after it.
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(it->path(), unreadable);

        struct stat st
        {};

        const bool handedOn = ::stat(it->path().c_str(), &st) == 0 && ours.count({st.st_dev, st.st_ino}) > 0;
        // Sorts each descriptor into one of four cases: a standard one, the lock, which must lead
        // to the staging folder, one to ignore because it is the script file or was opened by bash
        // itself, and one handed on by this process. The last kind is collected as text so that a
        // failure names it.
        if (fd <= 2)
            standard.push_back(fd);
        else if (fd == stagingLockDescriptor)
            EXPECT_EQ(target, staging);
        else if (target != script->second && handedOn)
            others += std::to_string(fd) + " " + target.string() + "\n";
    }
    // A directory walk has no fixed order.
    std::sort(standard.begin(), standard.end());
    EXPECT_EQ(standard, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(others, "");

    sleeper.stop();
    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    // The marker and the listing are separate files, so seeing the first doesn't mean the second
    // is there yet.
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(listed); }, 10s));
    EXPECT_EQ(testing::listedDescriptors(listed), "0 1 2") << readFile(listed);
}

// Under the umask of a desktop user with a private group (002) the install holds nothing that
// its group or others may write, the folders the archive holds only as parts of its paths
// included; the rest keeps the modes the archive gives.
TEST_F(UpdateInstallerRun, AnUpdateUnpackedUnderAGroupUmaskInstallsNothingGroupWritable)
{
    // The file is group-writable in the archive itself, and its parent folders have no entries of
    // their own. Made under umask 002 such folders would get 0777 less 002, that is 0775, which
    // the group may write.
    auto entries = testing::appEntries("new", marker);
    entries[1].content += "share/doc/zemblaro/README\n";
    entries.push_back(testing::file("zemblaro/share/doc/zemblaro/README", "read me", 0664));
    serve(entries);
    {
        // A child process inherits the umask, so the install script starts under 002 as well.
        testing::ScopedUmask umask(002);
        UpdateInstaller installer(settings, signer.publicKey());
        const auto error = installer.install(release, nullptr);
        ASSERT_EQ(error, std::nullopt) << *error;
        EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    }
    ASSERT_TRUE(fs::is_regular_file(dest / "share" / "doc" / "zemblaro" / "README"));
    std::vector<fs::path> paths{dest};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec))
        paths.push_back(it->path());
    // Guards against a walk that stopped early on an error, where the checks below would pass for
    // lack of anything to check.
    EXPECT_GE(paths.size(), 10U);
    for (const fs::path& path : paths) {
        struct stat st
        {};

        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // Links are left out because Linux reports their mode as 0777, which would fail the test
        // without meaning anything.
        if (!S_ISLNK(st.st_mode)) {
            // 022 holds the write bits of group and others: 0755 leaves 0, while 0775 would leave
            // 020.
            EXPECT_EQ(st.st_mode & 022, 0U) << path << " is " << std::oct << (st.st_mode & 07777);
        }
    }

    struct stat st
    {};

    ASSERT_EQ(::stat((dest / "bin" / "zemblaro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    ASSERT_EQ(::stat((dest / "share" / "doc").c_str(), &st), 0);
    // The archive gives no mode for this folder, so 0755 is what the installer itself has to
    // settle on despite the umask.
    EXPECT_EQ(st.st_mode & 07777, 0755U);
}

TEST_F(UpdateInstallerRun, ABuildWithoutAKeyRefusesBeforeFetching)
{
    UpdateInstaller installer(settings, std::nullopt);
    const auto error = installer.install(release, nullptr);
    // An empty optional never equals a string, so this also fails if the install goes through.
    EXPECT_EQ(error, std::string(noUpdateKeyText));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(readFile(dest / "version.txt"), "old");
}

TEST(ReleaseCheckOverHttpTest, SendsNoAuthorizationAndOffersOrLogs)
{
    FakeService service;
    service.setLatestRelease({{"version", "2.0"}, {"url", "https://x/a.zip"}, {"sha256", "ab"}, {"size", 10}});
    HttpClient http(updateTimeouts);
    ServiceReleaseTransport transport(http);
    std::optional<ReleaseInfo> offered;
    // The address ends in a slash here and not in the second call. Both must reach the same path,
    // which the count of two requests below confirms.
    EXPECT_EQ(
        checkForRelease(transport, service.baseAddress() + "/", "1.9", [&](const ReleaseInfo& r) { offered = r; }),
        CheckOutcome::Offered);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->version, "2.0");
    EXPECT_EQ(offered->size, 10);
    // Asking as 2.0 about release 2.0 offers nothing, so no callback is needed.
    EXPECT_EQ(checkForRelease(transport, service.baseAddress(), "2.0", nullptr), CheckOutcome::UpToDate);
    const auto requests = service.requestsTo("GET", "/v1/apps/releases/latest");
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests)
        EXPECT_FALSE(request.header("authorization")) << *request.header("authorization");
}

}  // namespace
}  // namespace zemblaro

/*
 * Runs the launch-time update check from announcement to relaunch against a fake service and a
 * fake download server. The fixture lays out an old install and a signed newer archive in a
 * temporary folder, then each test announces a release and starts a check. Results arrive through
 * the main queue, so a test has to drain it before it looks at what the UI callbacks recorded. The
 * swap of the install is done by a separate script after "quit", which is why its effects are
 * polled for on disk instead.
 */
#include "account/UpdateService.h"

#include "support/FakeService.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "account/FakeReleaseServer.h"
#include "account/ServiceAddress.h"
#include "account/TestArchive.h"
#include "account/TestSigner.h"
#include "core/Identifier.h"
#include "core/MainQueue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeReleaseServer;
using testing::FakeService;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;

// Runs the main queue until `done` holds or the deadline passes.
bool drainUntil(const std::function<bool()>& done)
{
    // The condition is tested before the first drain, so one that already holds costs no sleep.
    // The last drain delivers what was still queued, and the condition is asked again after it, so
    // the answer reflects the final state even at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MainQueue::drain();
        std::this_thread::sleep_for(10ms);
    }
    MainQueue::drain();
    return done();
}

// Holds one old install, one newer archive and the record of what the UI was told. The service
// address is process-wide state, so it is saved in SetUp and put back in TearDown.
class UpdateServiceRun : public ::testing::Test
{
public:
    void SetUp() override
    {
        marker = dir.path() / "launched";
        testing::unpackEntries(testing::appEntries("old", marker), dir.path() / "apps");
        dest = dir.path() / "apps" / "zemblaro";
        // Put into the old install alone: while it still reads "old", the install has not been
        // swapped.
        testing::addListedFile(dest, "version.txt", "old");
        settings.temporaryFolder = dir.path() / "tmp";
        settings.installFolder = dest;
        settings.trustedCertificates = server.certificate().string();
        previousAddress = ServiceAddress::baseAddress();
        ServiceAddress::setBaseAddress(fake.baseAddress() + "/");
        // The install script waits for this process to end. The child exits at once through _exit,
        // which skips the exit handlers and buffered output inherited from the test, and waitpid
        // reaps it; unreaped, it would stay a zombie and its id would still look alive.
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        waitpid(pid, nullptr, 0);
        settings.processId = pid;

        const fs::path zip = dir.path() / "release.zip";
        testing::writeZip(zip, testing::appEntries("new", marker));
        server.set("/Zemblaro.zip", {200, readFile(zip), {}, true});
        digest = *sha256Hex(zip);
    }

    void TearDown() override { ServiceAddress::setBaseAddress(previousAddress); }

    // The signature covers the archive's real digest whatever `sha256` says. Passing another value
    // therefore gives a release whose announced checksum does not match the download.
    void announce(const std::string& version, const std::string& sha256)
    {
        nlohmann::json release = {{"version", version},
                                  {"url", server.url("/Zemblaro.zip")},
                                  {"sha256", sha256},
                                  {"signature", signer.sign(digest)},
                                  {"notes", "Faster."}};
        fake.setLatestRelease({{"resultCode", 0}, {"resultData", release}});
    }

    // Leaves mayQuit and closeProgress unset; a test that needs them adds them. The callbacks
    // append to the fixture's own vectors, and progress goes to `fractions` so that the number of
    // progress calls does not disturb comparisons of `events`.
    UpdateUi recordingUi(bool accept)
    {
        UpdateUi ui;
        ui.prompt = [this, accept](const ReleaseInfo& release, const std::string& running) {
            events.push_back("prompt " + release.version + " over " + running);
            return accept;
        };
        ui.openProgress = [this] {
            events.push_back("open");
        };
        ui.setProgress = [this](double f) {
            fractions.push_back(f);
        };
        ui.showInstalling = [this] {
            events.push_back("installing");
        };
        ui.showError = [this](const std::string& m) {
            events.push_back("error " + m);
        };
        ui.quit = [this] {
            events.push_back("quit");
        };
        return ui;
    }

    // Looks at the last event alone. A declined or unneeded update never reaches one of these, so
    // such tests wait for inFlight() to turn false instead.
    bool ended() const
    {
        return !events.empty()
            && (events.back() == "quit" || events.back() == "close" || events.back().starts_with("error"));
    }

    bool scriptWritten() const
    {
        return testing::holdsEntryStartingWith(settings.temporaryFolder, std::string(scriptPrefix));
    }

    bool stagingLeft() const
    {
        return testing::holdsEntryStartingWith(settings.temporaryFolder, std::string(stagingPrefix));
    }

    TempDir dir;
    // Declared after `dir` because it is built from that folder's path; members are initialised in
    // declaration order and destroyed in reverse.
    FakeReleaseServer server{dir.path()};
    FakeService fake;
    std::string previousAddress;
    testing::TestSigner signer;
    UpdateSettings settings;
    std::string digest;
    fs::path marker, dest;
    std::vector<std::string> events;
    std::vector<double> fractions;
};

TEST_F(UpdateServiceRun, AcceptedPromptDownloadsInstallsAndQuits)
{
    announce("99.0", digest);
    UpdateService updates(recordingUi(true), nullptr, settings, signer.publicKey());
    updates.checkOnLaunch();
    // Still in flight here because the main queue has not been drained since the call.
    EXPECT_TRUE(updates.inFlight());
    ASSERT_TRUE(drainUntil([&] { return ended(); }));
    const std::vector<std::string> expected = {"prompt 99.0 over " + runningVersion(), "open", "installing", "quit"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(updates.inFlight());
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // The script waits for this "program" (already gone), swaps and relaunches.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // No draining is needed here: the script runs in its own process, and the marker file is the
    // sign that the new copy was launched.
    while (readFile(marker) != "new\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readFile(marker), "new\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "new");
}

TEST_F(UpdateServiceRun, AFailedInstallReportsItsMessageAndDoesNotQuit)
{
    // As long as a SHA-256 in hex, but not the archive's digest, so the check fails after the
    // download and "installing" is never recorded.
    announce("99.0", std::string(64, 'a'));
    UpdateService updates(recordingUi(true), nullptr, settings, signer.publicKey());
    updates.checkOnLaunch();
    ASSERT_TRUE(drainUntil([&] { return ended(); }));
    // An ASSERT, since the lines below index up to events[2].
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[1], "open");
    EXPECT_EQ(events[2], "error " + std::string(integrityFailedText));
    EXPECT_EQ(readFile(dest / "version.txt"), "old");
}

// Unsaved changes are asked about once the update is ready and before anything is swapped; a
// "no" keeps the running copy as it is, and a failed download never asks.
TEST_F(UpdateServiceRun, AsksBeforeQuittingOnlyOnceTheUpdateIsReady)
{
    struct Row
    {
        const char* what;
        std::string announced;
        bool mayQuit;
        std::vector<std::string> expected;
    };

    const std::string prompt = "prompt 99.0 over " + runningVersion();
    // The order matters: the first row expects the old install untouched, and the second replaces
    // it for good. The third checks just the events and the staging folder, so it can run on the
    // swapped install.
    const std::vector<Row> rows = {
        {"the user keeps working", digest, false, {prompt, "open", "installing", "may quit?", "close"}},
        {"the user lets it quit", digest, true, {prompt, "open", "installing", "may quit?", "quit"}},
        {"a failed download",
         std::string(64, 'a'),
         true,
         {prompt, "open", "error " + std::string(integrityFailedText)}},
    };
    for (const Row& row : rows) {
        // Without this, the "close" or "quit" of the row before would make ended() true before the
        // new check had done anything.
        events.clear();
        fractions.clear();
        announce("99.0", row.announced);
        UpdateUi ui = recordingUi(true);
        ui.mayQuit = [this, &row] {
            events.push_back("may quit?");
            return row.mayQuit;
        };
        ui.closeProgress = [this] {
            events.push_back("close");
        };
        UpdateService updates(ui, nullptr, settings, signer.publicKey());
        updates.checkOnLaunch();
        ASSERT_TRUE(drainUntil([&] { return ended(); })) << row.what;
        EXPECT_EQ(events, row.expected) << row.what;
        if (!row.mayQuit) {
            EXPECT_FALSE(fractions.empty()) << row.what;
            EXPECT_FALSE(scriptWritten()) << row.what;
            EXPECT_EQ(readFile(dest / "version.txt"), "old") << row.what;
        }
        if (row.mayQuit && row.announced == digest) {
            // The script swaps the install and removes the staging folder; the next row's check
            // of the install must not meet it halfway.
            EXPECT_TRUE(testing::waitUntil([&] { return readFile(marker) == "new\n"; }, 10s)) << row.what;
            // The marker shows the launch, not that the clean-up has finished, so the removal gets
            // a wait of its own.
            EXPECT_TRUE(testing::waitUntil([&] { return !stagingLeft() && !scriptWritten(); }, 10s)) << row.what;
        } else {
            // Kept working or failed: the staged update is dropped with its folder.
            EXPECT_FALSE(stagingLeft()) << row.what;
        }
    }
    EXPECT_EQ(readFile(marker), "new\n");
}

// What earlier launches left goes at the next launch, whether or not a release is offered; what
// is not a stale staging or install script of this user's stays.
TEST_F(UpdateServiceRun, ALaunchSweepsTheStagingEarlierLaunchesLeft)
{
    // The prefix alone does not make a folder stale: this one ends in a generated identifier and
    // goes, while the one ending in "mine" stays.
    const fs::path stale = settings.temporaryFolder / (std::string(stagingPrefix) + newIdentifier());
    zemblaro::testing::writeFile(stale / "unzipped" / "zemblaro" / "bin" / "zemblaro", "x");
    const fs::path notOurs = settings.temporaryFolder / (std::string(stagingPrefix) + "mine");
    fs::create_directories(notOurs);
    // The script of that update, and one a copy that ended left half written.
    const fs::path script = settings.temporaryFolder / installScriptName(stale);
    zemblaro::testing::writeFile(script, "#!/bin/bash\n");
    const fs::path half = settings.temporaryFolder
        / (std::string(scriptPrefix) + newIdentifier() + std::string(scriptSuffix) + std::string(partSuffix));
    zemblaro::testing::writeFile(half, "#!/bin/ba");
    const fs::path mine = settings.temporaryFolder / (std::string(scriptPrefix) + "mine.sh");
    zemblaro::testing::writeFile(mine, "#!/bin/bash\n");
    // Makes sure the folder was there, so that its absence later proves a removal.
    ASSERT_TRUE(fs::exists(stale / "unzipped"));
    // Offering the running version means no prompt, which shows that the sweep does not depend on
    // an update being found.
    announce(runningVersion(), digest);
    UpdateService updates(recordingUi(true), nullptr, settings, signer.publicKey());
    updates.checkOnLaunch();
    ASSERT_TRUE(drainUntil([&] { return !updates.inFlight(); }));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_FALSE(fs::exists(script));
    EXPECT_FALSE(fs::exists(half));
    EXPECT_TRUE(fs::exists(mine));
}

TEST_F(UpdateServiceRun, DeclinedOrCurrentReleasesInstallNothing)
{
    announce("99.0", digest);
    {
        // Its own scope ends the first service before the second one is built.
        UpdateService updates(recordingUi(false), nullptr, settings, signer.publicKey());
        updates.checkOnLaunch();
        // A second call while the first check runs starts nothing.
        updates.checkOnLaunch();
        ASSERT_TRUE(drainUntil([&] { return !updates.inFlight(); }));
    }
    EXPECT_EQ(events, std::vector<std::string>{"prompt 99.0 over " + runningVersion()});

    events.clear();
    announce(runningVersion(), digest);
    // This UI would accept, so an empty event list shows that the prompt never came up.
    UpdateService updates(recordingUi(true), nullptr, settings, signer.publicKey());
    updates.checkOnLaunch();
    ASSERT_TRUE(drainUntil([&] { return !updates.inFlight(); }));
    EXPECT_TRUE(events.empty());
    std::size_t releaseRequests = 0;
    releaseRequests = fake.count("GET", "/v1/apps/releases/latest");
    // Three calls to checkOnLaunch but two requests: one from each service, with the repeated call
    // on the first adding none.
    EXPECT_EQ(releaseRequests, 2U);
    EXPECT_EQ(readFile(dest / "version.txt"), "old");
}

}  // namespace
}  // namespace zemblaro

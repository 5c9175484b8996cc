#include "account/UpdateInstaller.h"

#include "support/FakeService.h"
#include "support/TempDir.h"

#include "account/ArchiveCheck.h"
#include "account/FakeReleaseServer.h"
#include "account/HttpsFetch.h"
#include "account/TestArchive.h"
#include "account/TestSigner.h"

#include <gtest/gtest.h>

#include <chrono>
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

std::string waitForContent(const fs::path& file, const std::string& expected)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string content;
    while (std::chrono::steady_clock::now() < deadline) {
        content = readFile(file);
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
    void SetUp() override
    {
        marker = dir.path() / "launched";
        testing::unpackEntries(testing::appEntries("old", marker), dir.path() / "apps");
        dest = dir.path() / "apps" / "zemblaro";
        testing::addListedFile(dest, "version.txt", "old");
        settings.temporaryFolder = dir.path() / "tmp";
        settings.installFolder = dest;
        settings.trustedCertificates = server.certificate().string();
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        waitpid(pid, nullptr, 0);
        settings.processId = pid;
        serve(testing::appEntries("new", marker));
    }

    // Serves the entries as the archive, with a digest and a signature that match it.
    void serve(const std::vector<ArchiveEntry>& entries, std::vector<std::string> headers = {})
    {
        const fs::path zip = dir.path() / "release.zip";
        testing::writeZip(zip, entries);
        archive = readFile(zip);
        const std::string digest = *sha256Hex(zip);
        server.set("/Zemblaro.zip", {200, archive, std::move(headers), true});
        release.version = "9.0";
        release.url = server.url("/Zemblaro.zip");
        release.size = static_cast<std::int64_t>(archive.size());
        release.sha256 = digest;
        release.signature = signer.sign(digest);
    }

    bool scriptWritten() const
    {
        return testing::holdsEntryStartingWith(settings.temporaryFolder, std::string(scriptPrefix));
    }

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
    server.set("/latest.zip", {302, "", {"Location: " + release.url}, true});
    release.url = server.url("/latest.zip");

    UpdateInstaller installer(settings, signer.publicKey());
    std::vector<double> fractions;
    const auto error = installer.install(release, [&](double f) { fractions.push_back(f); });
    ASSERT_EQ(error, std::nullopt) << *error;

    EXPECT_EQ(waitForContent(marker, "new\n"), "new\n");
    EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "new");
    EXPECT_FALSE(fs::exists(dest / "version.txt"));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    const fs::path staging = installer.stagingFolder();
    EXPECT_TRUE(staging.filename().string().starts_with(stagingPrefix));
    EXPECT_EQ(staging.filename().string().size(), stagingPrefix.size() + 36);
    // The script removes the staging folder and itself after a swap.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((fs::exists(staging) || scriptWritten()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(scriptWritten());
}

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
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

TEST_F(UpdateInstallerRun, EveryFailureGivesItsMessageAndChangesNothing)
{
    testing::TestSigner stranger;

    struct Row
    {
        const char* what;
        std::function<void(UpdateInstallerRun&)> arrange;
        std::string message;  // a prefix of the expected message
    };

    const std::string download(downloadFailedPrefix);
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
             t.release.size = 0;
             t.settings.maxArchiveBytes = 100;
         },
         download + "The file is larger than announced."},
        {"unannounced length over the announced size",
         [](UpdateInstallerRun& t) {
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
             t.serve({testing::folder("zemblaro/"),
                      testing::file("zemblaro/zemblaro-install.txt", "readme\n"),
                      testing::file("zemblaro/readme", "x")});
         },
         std::string(noAppText)},
        {"install folder holding a file its list does not name",
         [&](UpdateInstallerRun& t) {
             auto entries = testing::appEntries("new", t.marker);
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
        {"no install folder at the top",
         [](UpdateInstallerRun& t) {
             t.serve({testing::folder("release/"),
                      testing::folder("release/zemblaro/"),
                      testing::file("release/zemblaro/zemblaro-install.txt", "bin/zemblaro\n"),
                      testing::file("release/zemblaro/bin/zemblaro", "x", 0755)});
         },
         std::string(noAppText)},
    };
    for (const Row& row : rows) {
        serve(testing::appEntries("new", marker));
        const UpdateSettings saved = settings;
        row.arrange(*this);
        UpdateInstaller installer(settings, signer.publicKey());
        const auto error = installer.install(release, nullptr);
        settings = saved;
        ASSERT_TRUE(error) << row.what;
        EXPECT_TRUE(error->starts_with(row.message)) << row.what << ": " << *error;
        EXPECT_GT(error->size(), download.size()) << row.what;
        EXPECT_EQ(readFile(dest / "version.txt"), "old") << row.what;
        EXPECT_EQ(readFile(dest / "lib" / "data.txt"), "old") << row.what;
        EXPECT_FALSE(scriptWritten()) << row.what;
        fs::remove(dest / "notes.txt");
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateInstallerRun, ABuildWithoutAKeyRefusesBeforeFetching)
{
    UpdateInstaller installer(settings, std::nullopt);
    const auto error = installer.install(release, nullptr);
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
    EXPECT_EQ(
        checkForRelease(transport, service.baseAddress() + "/", "1.9", [&](const ReleaseInfo& r) { offered = r; }),
        CheckOutcome::Offered);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->version, "2.0");
    EXPECT_EQ(offered->size, 10);
    EXPECT_EQ(checkForRelease(transport, service.baseAddress(), "2.0", nullptr), CheckOutcome::UpToDate);
    const auto requests = service.requestsTo("GET", "/v1/apps/releases/latest");
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests)
        EXPECT_FALSE(request.header("authorization")) << *request.header("authorization");
}

}  // namespace
}  // namespace zemblaro

/*
 * Checks how a typed address becomes a URL, which program is chosen to open it, and how programs
 * are really started. The BrowserOpener tests use a fake launcher, so no browser runs: they
 * compare the argument vectors it recorded and the lines logged. Those lines are read back from
 * the process-wide logger, which each ActiveTabLog borrows and gives back. The
 * PosixProcessLauncher tests start real programs and wait for the files these leave, since a
 * successful launch says nothing about when the program finishes.
 */
#include "platform/BrowserOpener.h"

#include "support/Descriptors.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/AppLogger.h"
#include "platform/fake/FakeProcessLauncher.h"
#include "platform/x11/PosixProcessLauncher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace zemblaro;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zemblaro::testing::TempDir;

namespace {

using Argv = std::vector<std::string>;

// Captures the lines logged without a key (they go to the active Runner tab).
class ActiveTabLog
{
public:
    // The empty sink swallows the output, while activating the key and capturing under it makes
    // lines logged without a key readable through messages(). Create this before the code whose
    // lines are wanted.
    ActiveTabLog()
    {
        AppLogger::shared().setSink([](const std::string&) {});
        AppLogger::shared().activate(m_key);
        AppLogger::shared().setCapturing(m_key, true);
    }

    // The logger outlives the test, so both the captured lines and the sink have to be undone here
    // or they would carry over into later tests.
    ~ActiveTabLog()
    {
        AppLogger::shared().remove(m_key);
        AppLogger::shared().setSink(nullptr);
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        // The prefix is 11 characters: "[12:34:56]" is ten and the space is one. A shorter line
        // would make substr throw.
        for (const auto& line : AppLogger::shared().lines(m_key))
            out.push_back(line.substr(11));  // after "[HH:mm:ss] "
        return out;
    }

private:
    // A new number for each instance gives each its own key, such as "browser-opener-test-1", so a
    // loop that makes one per round never counts an earlier round's lines.
    std::string m_key = "browser-opener-test-" + std::to_string(++s_count);
    static inline int s_count = 0;
};

}  // namespace

TEST(BrowserOpener, NormalisesAddressesAndRefusesWhatIsNotHttp)
{
    // Exactly one of url and line is set in a row: an accepted address logs nothing, a refused one
    // gives no URL and one line. Accepted addresses are trimmed, but the line repeats the input as
    // typed, hence the extra spaces before "file:". "localhost:8080/x" must not be read as having
    // the scheme "localhost", and "%41" stays as it is while the Korean text becomes its
    // percent-encoded UTF-8 bytes.
    struct Case
    {
        std::string address;
        std::optional<std::string> url;
        std::optional<std::string> line;
    } cases[] = {
        {"example.com/path?q=1", "https://example.com/path?q=1", std::nullopt},
        {"  http://example.com \n", "http://example.com", std::nullopt},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM", std::nullopt},
        {"localhost:8080/x", "https://localhost:8080/x", std::nullopt},
        {"https://a.b/%41", "https://a.b/%41", std::nullopt},
        {"google.com/search?q=날씨", "https://google.com/search?q=%EB%82%A0%EC%94%A8", std::nullopt},
        {"   ", std::nullopt, "⚠️ URL is empty"},
        {"", std::nullopt, "⚠️ URL is empty"},
        {"ftp://example.com", std::nullopt, "⚠️ Invalid URL: ftp://example.com"},
        {"  file:///etc/passwd", std::nullopt, "⚠️ Invalid URL:   file:///etc/passwd"},
        {" exa mple.com", std::nullopt, "⚠️ Invalid URL:  exa mple.com"},
        {"https://a.b/%zz", std::nullopt, "⚠️ Invalid URL: https://a.b/%zz"},
        {"https://a.b/\"; rm -rf ~", std::nullopt, "⚠️ Invalid URL: https://a.b/\"; rm -rf ~"},
    };

    for (const auto& c : cases) {
        ActiveTabLog log;
        EXPECT_EQ(BrowserOpener::normalizedURL(c.address), c.url) << c.address;
        if (c.line)
            EXPECT_THAT(log.messages(), ElementsAre(*c.line)) << c.address;
        else
            EXPECT_THAT(log.messages(), IsEmpty()) << c.address;
    }
}

TEST(BrowserOpener, StartsTheChosenBrowserWithAnArgumentVector)
{
    ActiveTabLog log;
    FakeProcessLauncher launcher;
    launcher.install("google-chrome-stable", "/opt/google/chrome/google-chrome");
    launcher.install("microsoft-edge", "/usr/bin/microsoft-edge");
    // With no application folders to search, only the programs installed in the fake launcher can
    // be found.
    BrowserOpener opener(launcher, {});

    opener.open("example.com/a b", BrowserChoice::chrome);  // refused: nothing starts
    // The "$(id)" must arrive unchanged within a single argument; nothing may expand it.
    opener.open("example.com/$(id)", BrowserChoice::chrome);
    opener.open("https://x.org", BrowserChoice::edge);
    opener.open("x.org", BrowserChoice::defaultBrowser);
    // Four calls give three launches. Named browsers start by the path they were found at, the
    // default one through xdg-open, which needed no install here.
    EXPECT_THAT(launcher.launches(),
                ElementsAre(Argv{"/opt/google/chrome/google-chrome", "https://example.com/$(id)"},
                            Argv{"/usr/bin/microsoft-edge", "https://x.org"},
                            Argv{"xdg-open", "https://x.org"}));
    EXPECT_THAT(log.messages(), ElementsAre("⚠️ Invalid URL: example.com/a b"));
}

TEST(BrowserOpener, AMissingBrowserFallsBackToTheDefaultOne)
{
    // Chromium is another browser: it does not stand in for Google Chrome.
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "applications");
    for (const char* entry : {"chromium.desktop", "chromium-browser.desktop", "org.chromium.Chromium.desktop"})
        zemblaro::testing::writeFile(dir.path() / "applications" / entry, "[Desktop Entry]\nExec=chromium %u\n");

    // Chromium is offered both as desktop entries and as programs, so standing in by either route
    // would show up as a launch other than xdg-open.
    for (BrowserChoice browser : {BrowserChoice::edge, BrowserChoice::safari, BrowserChoice::chrome}) {
        ActiveTabLog log;
        FakeProcessLauncher launcher;
        launcher.install("chromium", "/usr/bin/chromium");
        launcher.install("chromium-browser", "/usr/bin/chromium-browser");
        BrowserOpener opener(launcher, {dir.path() / "applications"});
        opener.open("x.org", browser);
        EXPECT_THAT(launcher.launches(), ElementsAre(Argv{"xdg-open", "https://x.org"}));
        EXPECT_THAT(
            log.messages(),
            ElementsAre("⚠️ " + BrowserOpener::browserName(browser) + " not installed — using default browser"));
    }
    EXPECT_EQ(BrowserOpener::browserName(BrowserChoice::edge), "Microsoft Edge");
    EXPECT_EQ(BrowserOpener::browserName(BrowserChoice::defaultBrowser), "Default Browser");
}

TEST(BrowserOpener, LogsAFailedStartOfANamedBrowserOnly)
{
    ActiveTabLog log;
    FakeProcessLauncher launcher;
    launcher.install("google-chrome", "/usr/bin/google-chrome");
    launcher.failLaunches("/usr/bin/google-chrome", "Permission denied");
    // Both starts fail, yet only the named browser's failure is expected in the log.
    launcher.failLaunches("xdg-open", "No such file or directory");
    BrowserOpener opener(launcher, {});
    opener.open("x.org", BrowserChoice::chrome);
    opener.open("x.org", BrowserChoice::defaultBrowser);
    EXPECT_THAT(log.messages(), ElementsAre("⚠️ Failed to open Google Chrome: Permission denied"));
}

TEST(BrowserOpener, StartsABrowserFromItsDesktopEntry)
{
    TempDir dir;
    const auto apps = dir.path() / "applications";
    std::filesystem::create_directories(apps);
    // The quotes around "--command=edge" go, %U becomes the address, the "@@" markers pass
    // through, and the Exec of the action group must not replace the main one.
    zemblaro::testing::writeFile(
        apps / "com.microsoft.Edge.desktop",
        "[Desktop Entry]\nName=Edge\n"
        "Exec=/usr/bin/flatpak run --branch=stable \"--command=edge\" com.microsoft.Edge @@u %U @@\n"
        "[Desktop Action new-window]\nExec=ignored %u\n");
    // Four backslashes reach the file. Unescaping the entry's string leaves two, unescaping the
    // quoted argument leaves one, and "%%" becomes "%".
    zemblaro::testing::writeFile(apps / "google-chrome.desktop",
                                 "[Desktop Entry]\nExec=google-chrome --profile=\"a b\\\\\\\\c\" 100%%\n");
    zemblaro::testing::writeFile(apps / "chromium.desktop", "[Desktop Entry]\nExec=chromium %u\nHidden=true\n");

    FakeProcessLauncher launcher;
    launcher.install("/usr/bin/flatpak", "/usr/bin/flatpak");
    launcher.install("google-chrome", "/usr/local/bin/google-chrome");
    // The first folder does not exist; the search has to go on to the next.
    BrowserOpener opener(launcher, {dir.path() / "missing", apps});

    EXPECT_EQ(opener.browserCommand(BrowserChoice::edge, "https://x.org"),
              (Argv{"/usr/bin/flatpak",
                    "run",
                    "--branch=stable",
                    "--command=edge",
                    "com.microsoft.Edge",
                    "@@u",
                    "https://x.org",
                    "@@"}));
    // Without a field code the address goes last. The executable is found on PATH first.
    EXPECT_EQ(opener.desktopEntryCommand(apps / "google-chrome.desktop", "https://x.org"),
              (Argv{"/usr/local/bin/google-chrome", "--profile=a b\\c", "100%", "https://x.org"}));
    // An entry marked Hidden counts as absent, even with a usable Exec line.
    EXPECT_EQ(opener.desktopEntryCommand(apps / "chromium.desktop", "https://x.org"), std::nullopt);
    // An unclosed quote refuses the whole command instead of starting part of it.
    zemblaro::testing::writeFile(apps / "broken.desktop", "[Desktop Entry]\nExec=\"unterminated %u\n");
    EXPECT_EQ(opener.desktopEntryCommand(apps / "broken.desktop", "https://x.org"), std::nullopt);
}

TEST(PosixProcessLauncher, StartsProgramsWithoutAShell)
{
    TempDir dir;
    // A shell would split this name at the semicolon and run a second touch. Passed as one
    // argument, it is just an odd file name.
    const auto marker = dir.path() / "marker; touch injected";
    PosixProcessLauncher launcher;
    ASSERT_TRUE(launcher.findExecutable("touch").has_value());
    EXPECT_EQ(launcher.findExecutable("no-such-program-here"), std::nullopt);
    EXPECT_EQ(launcher.launch({"touch", marker.string()}), std::nullopt);
    // Launching does not wait for touch to finish, so the file is polled for every 5 ms, for at
    // most five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "injected"));
    // A relative "injected" would land in the working directory, not beside the marker, so both
    // places are checked.
    EXPECT_FALSE(std::filesystem::exists("injected"));

    // A failed start comes back as text that begins with the program's name; success is nullopt.
    const auto failure = launcher.launch({"no-such-program-here", "x"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_THAT(*failure, ::testing::StartsWith("no-such-program-here: "));
}

// What this process holds without close-on-exec (a file, a pipe, a socket, as a library or the
// process that started this one may leave them) stays here: the program starts with the standard
// descriptors alone.
TEST(PosixProcessLauncher, ALaunchedProgramInheritsOnlyTheStandardDescriptors)
{
    TempDir dir;
    // These must be open before the launch and stay open through it, otherwise there would be
    // nothing to inherit and the test would prove nothing.
    zemblaro::testing::InheritableDescriptors held;
    ASSERT_TRUE(held.valid());
    const auto listed = dir.path() / "descriptors";
    PosixProcessLauncher launcher;
    ASSERT_EQ(launcher.launch({ZEMBLARO_DESCRIPTOR_LISTER, listed.string()}), std::nullopt);
    ASSERT_TRUE(
        zemblaro::testing::waitUntil([&] { return std::filesystem::exists(listed); }, std::chrono::seconds(10)));
    EXPECT_EQ(zemblaro::testing::listedDescriptors(listed), "0 1 2") << zemblaro::testing::readFile(listed);
}

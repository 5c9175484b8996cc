// Typed text under several keyboard layouts, read back from a real terminal: xterm runs `cat`
// into a file, so what arrives is what the terminal made of the key events, dead keys included.
#include "core/Preferences.h"
#include "engine/InputSynth.h"
#include "platform/x11/X11InputPoster.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "EngineDoubles.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zemblaro::testing {
namespace {

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// xterm running `cat > file` on `display`, in a process group of its own that ends with it.
class TerminalCat
{
public:
    TerminalCat(const std::string& display, const std::filesystem::path& file)
        : m_ready(file.string() + ".ready")
    {
        // Everything the child needs is made before fork: only exec calls follow it there.
        std::vector<std::string> env = {"DISPLAY=" + display, "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
        std::vector<std::string> args
            = {"xterm", "-u8", "-e", "sh", "-c", ": > \"$0.ready\"; exec cat > \"$0\"", file.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            // Quiet: xterm warns about fonts Xvfb lacks, which matters nothing here.
            int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            close_range(STDERR_FILENO + 1, ~0U, 0);
            execve("/usr/bin/xterm", argv.data(), envp.data());
            _exit(127);
        }
    }

    ~TerminalCat()
    {
        if (m_pid <= 0)
            return;
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    // `cat` runs and some window of the terminal has the keyboard focus.
    bool waitReady(Display* probe) const
    {
        return waitUntil(
            [&] {
                if (!std::filesystem::exists(m_ready))
                    return false;
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(probe, &focus, &revert);
                return focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(probe);
            },
            std::chrono::seconds(10));
    }

private:
    std::filesystem::path m_ready;
    pid_t m_pid = -1;
};

TEST(TypingIntoATerminal, ArrivesByteForByteUnderEveryLayoutAndGroup)
{
    XvfbServer server(1024, 768, true);
    ASSERT_TRUE(server.valid());
    Display* probe = XOpenDisplay(server.display().c_str());
    ASSERT_NE(probe, nullptr);

    // ASCII punctuation (dead keys in some layouts, third level in others), letters that move
    // between layouts, accented letters, Hangul and emoji.
    const std::string text = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ Zy 09 Mq äöüß ÄÖÜ éèêàçñ É 한국어 😀👍";

    struct Case
    {
        std::string layouts;
        int group;  // the group made active, as a user switching layouts would
    } cases[] = {
        {"us", 0},
        {"de", 0},
        {"fr", 0},
        {"us,de", 1},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.layouts + " group " + std::to_string(c.group));
        auto layout = runProcess(
            {"setxkbmap", "-display", server.display(), "-layout", c.layouts}, {}, {}, std::chrono::seconds(10));
        ASSERT_TRUE(layout.finished && layout.exitCode == 0) << layout.output;
        XkbLockGroup(probe, XkbUseCoreKbd, static_cast<unsigned int>(c.group));
        ASSERT_TRUE(waitUntil([&] {
            XkbStateRec state{};
            return XkbGetState(probe, XkbUseCoreKbd, &state) == Success && state.group == c.group;
        }));

        TempDir dir;
        const auto file = dir.path() / "typed.txt";
        TerminalCat terminal(server.display(), file);
        ASSERT_TRUE(terminal.waitReady(probe));

        auto poster = std::make_shared<X11InputPoster>(server.display());
        ASSERT_TRUE(poster->valid());
        NoPauses sleeper;
        Preferences preferences(dir.path() / "preferences.json");
        InputSynth synth{{poster, sleeper, preferences, [] { return 0.5; }, {}}};
        // The terminal may drop the first keys it gets while it starts: empty lines until one
        // comes through, then the text.
        bool through = false;
        for (int i = 0; i < 40 && !through; ++i) {
            synth.typeText("\n");
            through = waitUntil([&] { return !fileText(file).empty(); }, std::chrono::milliseconds(250));
        }
        ASSERT_TRUE(through);
        synth.typeText(text + "\n");

        auto typed = [&] {
            std::string got = fileText(file);
            return got.substr(std::min(got.find_first_not_of('\n'), got.size()));
        };
        const std::string expected = text + "\n";
        EXPECT_TRUE(waitUntil([&] { return typed() == expected; }, std::chrono::seconds(10))) << "typed: " << typed();
    }
    XCloseDisplay(probe);
}

}  // namespace
}  // namespace zemblaro::testing

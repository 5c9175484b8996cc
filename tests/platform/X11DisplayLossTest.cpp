#include "platform/InputEvent.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"
#include "platform/x11/X11PowerAssertions.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/X11SessionChecks.h"
#include "platform/x11/X11WindowSystem.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "support/Xvfb.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zemblaro;
using zemblaro::testing::UnansweredDisplay;
using zemblaro::testing::waitUntil;
using zemblaro::testing::XvfbServer;

namespace {

// Every connection the backends hold, open on one server. The server is declared first, so that it
// would outlive them in a test that does not end it itself.
struct Backends
{
    explicit Backends(XvfbServer& s)
        : server(s)
        , observer(std::make_shared<X11InputObserver>(s.display()))
        , poster(std::make_shared<X11InputPoster>(s.display()))
        , screen(std::make_shared<X11ScreenSource>(s.display().c_str()))
        , windows(std::make_shared<X11WindowSystem>(s.display()))
        , power(std::make_shared<X11PowerAssertions>(s.display()))
        , checks(std::make_shared<X11SessionChecks>(s.display()))
    {}

    XvfbServer& server;
    std::shared_ptr<X11InputObserver> observer;
    std::shared_ptr<X11InputPoster> poster;
    std::shared_ptr<X11ScreenSource> screen;
    std::shared_ptr<X11WindowSystem> windows;
    std::shared_ptr<X11PowerAssertions> power;
    std::shared_ptr<X11SessionChecks> checks;
};

}  // namespace

// A server that goes away never ends the process: the observer's thread ends and says so, the
// notice comes once per registration, and every later call answers its failure at once, on any
// thread, whichever thread found the connection lost.
TEST(LostDisplay, EndsTheObserversThreadAndFailsEveryCallAsAValue)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    Backends b(server);
    ASSERT_TRUE(b.observer->valid());
    ASSERT_TRUE(b.poster->valid());
    ASSERT_TRUE(b.screen->available());
    std::atomic<int> handled{0};
    auto observation = b.observer->observe([&](const ObservedInput&) {
        ++handled;
        return InputDisposition::pass;
    });
    ASSERT_TRUE(observation);
    std::atomic<int> notices{0};
    Disposable notice = b.checks->whenDisplayLost([&] { ++notices; });
    const auto held = b.power->createNoDisplaySleep("Zemblaro automation in progress");
    ASSERT_NE(held.id, 0u);
    ASSERT_FALSE(b.screen->capture({0, 0, 8, 8}, false).image.empty());

    server.kill();

    EXPECT_TRUE(waitUntil([&] { return b.observer->displayLost(); }));
    EXPECT_FALSE(b.observer->valid());
    EXPECT_FALSE(b.observer->observe([](const ObservedInput&) { return InputDisposition::pass; }));
    EXPECT_FALSE(b.observer->holdKey(53));
    b.observer->holdClicks().dispose();

    // The capture finds its connection lost on a thread of its own; the calls after it, on this
    // thread, answer at once instead of waiting for that thread's hold on the connection.
    auto found = std::async(std::launch::async, [&] { return b.screen->capture({0, 0, 8, 8}, false); });
    ASSERT_EQ(found.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(found.get().image.empty());
    const SourceCapture capture = b.screen->capture({0, 0, 8, 8}, false);
    EXPECT_TRUE(capture.image.empty());
    EXPECT_EQ(capture.error, "the X display was lost");
    EXPECT_FALSE(b.screen->available());
    EXPECT_TRUE(b.screen->monitors().empty());
    EXPECT_EQ(b.screen->rootSize(), (std::pair{0, 0}));

    InputEvent press;
    press.type = InputEventType::leftMouseDown;
    press.location = {10, 10};
    b.poster->post(press);
    EXPECT_FALSE(b.poster->pointerLocation());
    EXPECT_FALSE(b.windows->frontmostApplication());
    EXPECT_FALSE(b.windows->elementAt(10, 10));
    b.power->release(held.id);

    EXPECT_TRUE(waitUntil([&] { return notices.load() > 0; }));
    notice.dispose();
    EXPECT_EQ(notices.load(), 1) << "one notice per registration, however many connections were lost";
    observation->dispose();
    // Closing every lost connection here, on the main thread, ends the test normally.
}

namespace {

// A server that answers the connection's setup (one 640x480 screen of depth 24) and goes before
// anything else: the display is lost while XOpenDisplay still makes its own first requests.
class ServerThatGoesAfterSetup
{
public:
    ServerThatGoesAfterSetup()
        : m_thread([this] { serve(); })
    {}

    ~ServerThatGoesAfterSetup()
    {
        shutdown(m_name.socket(), SHUT_RDWR);
        m_thread.join();
    }

    const std::string& display() const { return m_name.display(); }

private:
    void serve()
    {
        const int client = accept(m_name.socket(), nullptr, nullptr);
        if (client < 0)
            return;
        // The client's setup: 12 bytes, then its authorisation name and data, each padded to 4.
        unsigned char prefix[12];
        if (recv(client, prefix, sizeof prefix, MSG_WAITALL) == sizeof prefix) {
            const auto pad = [](unsigned n) {
                return (n + 3) & ~3u;
            };
            const unsigned rest = pad(prefix[6] | prefix[7] << 8) + pad(prefix[8] | prefix[9] << 8);
            std::vector<unsigned char> ignored(rest);
            if (rest == 0 || recv(client, ignored.data(), rest, MSG_WAITALL) == static_cast<ssize_t>(rest)) {
                const std::vector<unsigned char> reply = setupReply();
                [[maybe_unused]] auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        close(client);
    }

    static std::vector<unsigned char> setupReply()
    {
        std::vector<unsigned char> body;
        auto u8 = [&](unsigned v) {
            body.push_back(static_cast<unsigned char>(v));
        };
        auto u16 = [&](unsigned v) {
            u8(v & 0xff);
            u8(v >> 8 & 0xff);
        };
        auto u32 = [&](unsigned v) {
            u16(v & 0xffff);
            u16(v >> 16);
        };
        u32(1);           // release
        u32(0x00200000);  // resource id base
        u32(0x001fffff);  // resource id mask
        u32(0);           // motion buffer
        u16(4);           // vendor length
        u16(65535);       // maximum request length
        u8(1);            // screens
        u8(1);            // pixmap formats
        u8(0);            // image byte order: LSB first
        u8(0);            // bitmap bit order
        u8(32);           // scanline unit
        u8(32);           // scanline pad
        u8(8);            // min keycode
        u8(255);          // max keycode
        u32(0);
        for (char c : std::string("Test"))
            u8(static_cast<unsigned char>(c));
        u8(24), u8(32), u8(32), u32(0), u8(0);  // format: depth 24, 32 bits per pixel, pad 32
        u32(0x100);                             // root window
        u32(0x20);                              // default colormap
        u32(0xffffff), u32(0);                  // white, black
        u32(0);                                 // current input masks
        u16(640), u16(480), u16(169), u16(127);
        u16(1), u16(1);  // installed maps
        u32(0x21);       // root visual
        u8(0), u8(0), u8(24), u8(1);
        u8(24), u8(0), u16(1), u32(0);  // depth 24, one visual
        u32(0x21), u8(4), u8(8), u16(256), u32(0xff0000), u32(0xff00), u32(0xff), u32(0);
        std::vector<unsigned char> reply{1, 0, 11, 0, 0, 0, static_cast<unsigned char>(body.size() / 4), 0};
        reply.insert(reply.end(), body.begin(), body.end());
        return reply;
    }

    UnansweredDisplay m_name{true};
    std::thread m_thread;
};

}  // namespace

// Xlib makes requests inside XOpenDisplay, before any handler of the connection's own is in
// place; a server lost then leaves the connection unopened and the process running.
TEST(LostDisplay, AServerThatGoesWhileAConnectionOpensEndsNothing)
{
    ServerThatGoesAfterSetup server;
    ASSERT_FALSE(server.display().empty());
    X11ScreenSource screen(server.display().c_str());
    EXPECT_FALSE(screen.available());
    EXPECT_TRUE(screen.capture({0, 0, 8, 8}, false).image.empty());
}

#include "platform/x11/X11InputObserver.h"

#include "platform/x11/OwnEventLedger.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeyMap.h"

#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zemblaro {

namespace {

using Ledger = x11::OwnEventLedger;

// The buttons grabbed while clicks are held: left and right. handleRaw() skips raw presses of
// these same two numbers, so the two places must change together.
constexpr int heldButtons[] = {1, 3};

// Filled from one XQueryPointer reply, so position and modifier mask belong to the same moment.
struct PointerState
{
    Point location{};
    unsigned int mask = 0;
};

}  // namespace

struct X11InputObserver::Impl
{
    explicit Impl(const std::string& name)
        : connection(name.empty() ? nullptr : name.c_str())
    {
        if (!connection.valid())
            return;
        Display* d = connection.display();
        int event = 0;
        int error = 0;
        if (!XQueryExtension(d, "XInputExtension", &xiOpcode, &event, &error))
            return;
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
            return;
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        keyTable = std::make_unique<x11::KeyCodeTable>(d);
        readModifierMap();
        int minKeycode = 0;
        int maxKeycode = 0;
        XDisplayKeycodes(d, &minKeycode, &maxKeycode);
        for (int code = maxKeycode; code >= minKeycode; --code) {
            int virtualCode = keyTable->virtualKeyCode(static_cast<unsigned int>(code));
            if (virtualCode >= 0)
                xKeycodes[virtualCode] = static_cast<unsigned int>(code);  // the lowest keycode wins
        }
        // Before selecting: an own event delivered from now on must find its note.
        displayName = DisplayString(d);
        Ledger::shared().addObserver(displayName);
        noted = true;
        readDevices();

        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask hierarchy{XIAllDevices, static_cast<int>(sizeof hierarchyBits), hierarchyBits};
        XISelectEvents(d, DefaultRootWindow(d), &hierarchy, 1);
        XSync(d, False);
        // The keys down already, read once the selection is in place: a press or release queued
        // meanwhile comes again from the stream, and adding or taking a key twice changes nothing.
        char keys[32] = {};
        XQueryKeymap(d, keys);
        for (unsigned int code = 0; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8)))
                keysDown.insert(code);
        }
        usable = true;
        thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    // A stop request alone would not end the poll in run(), which has no timeout, so the pipe is
    // written as well. The pipe and the connection may go only after the join, since the thread
    // uses both until it ends.
    ~Impl()
    {
        if (thread.joinable()) {
            thread.request_stop();
            wake();
            thread.join();
        }
        if (noted)
            Ledger::shared().removeObserver(displayName);
        for (int fd : wakePipe) {
            if (fd >= 0)
                close(fd);
        }
    }

    void wake()
    {
        char byte = 1;
        // The byte's value means nothing. The result can be ignored because a full pipe already
        // holds a wake-up that has not been read.
        [[maybe_unused]] auto written = write(wakePipe[1], &byte, 1);
    }

    // Rebuilds the device lists from scratch, at the start and again whenever the device hierarchy
    // changes. The server names its XTest devices with "XTEST" in them, for example "Virtual core
    // XTEST pointer", and classify() relies on their ids.
    void readDevices()
    {
        xtestDevices.clear();
        masterPointers.clear();
        masterKeyboards.clear();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(connection.display(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].name && std::strstr(devices[i].name, "XTEST"))
                xtestDevices.insert(devices[i].deviceid);
            if (devices[i].use == XIMasterPointer)
                masterPointers.push_back(devices[i].deviceid);
            if (devices[i].use == XIMasterKeyboard)
                masterKeyboards.push_back(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
    }

    // Which modifier bit each keycode sets, as the server maps them now.
    void readModifierMap()
    {
        modifierBits.clear();
        XModifierKeymap* map = XGetModifierMapping(connection.display());
        if (!map)
            return;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                if (code != 0)
                    modifierBits[code] |= 1u << modifier;
            }
        }
        XFreeModifiermap(map);
    }

    // The modifiers held at the event being handled, from the keys the event stream has pressed
    // and not released. The server's state read now (XQueryPointer) would be the state after
    // every event still queued: a Shift already let go under load. Lock and the other toggles
    // are left out; they name no modifier flag.
    unsigned int heldModifierMask() const
    {
        unsigned int mask = 0;
        for (unsigned int code : keysDown) {
            auto bits = modifierBits.find(code);
            if (bits != modifierBits.end())
                mask |= bits->second;
        }
        return mask & ~LockMask;
    }

    PointerState pointer()
    {
        Display* d = connection.display();
        PointerState state;
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        // The call answers False when the pointer is on another screen; the location then stays at
        // its default.
        if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &state.mask))
            state.location = {static_cast<double>(rootX), static_cast<double>(rootY)};
        return state;
    }

    // Marks an input as this process's own if a note for it is waiting. Input from other devices
    // is turned away first, so that a real key press cannot use up the note of a posted one. A
    // match removes the note, so call this once for each event.
    void classify(ObservedInput& input, int sourceId, Ledger::Kind kind, unsigned int detail)
    {
        if (!xtestDevices.count(sourceId))
            return;
        if (auto userData = Ledger::shared().pop(displayName, kind, detail)) {
            input.fromThisProcess = true;
            input.userData = *userData;
        }
    }

    // Fills in type and button and answers true, or answers false for the wheel buttons and leaves
    // the input's type and button untouched.
    static bool buttonInput(ObservedInput& input, unsigned int button, bool press)
    {
        switch (button) {
        case 1:
            input.type = press ? InputEventType::leftMouseDown : InputEventType::leftMouseUp;
            input.mouseButton = leftMouseButton;
            return true;
        case 3:
            input.type = press ? InputEventType::rightMouseDown : InputEventType::rightMouseUp;
            input.mouseButton = rightMouseButton;
            return true;
        case 2:
            input.type = press ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
            input.mouseButton = centerMouseButton;
            return true;
        case 4:
        case 5:
        case 6:
        case 7:
            return false;  // wheel clicks: scroll events, made by the caller
        default:
            input.type = press ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
            // Numbers continue past the wheel: X button 8 becomes 3 and 9 becomes 4.
            input.mouseButton = static_cast<int>(button) - 5;
            return true;
        }
    }

    // Lets the event handlers skip the round trip of pointer() when nobody would receive the
    // result. The argument picks which interest to ask about: motion if true, scrolling if false.
    bool wantsAny(bool motion)
    {
        std::lock_guard lock(mutex);
        for (auto& [id, interest] : interests) {
            if (motion ? interest.pointerMotion : interest.scrollWheel)
                return true;
        }
        return false;
    }

    // Calls the interested handlers and answers whether at least one wants the input swallowed;
    // the others still run after that. Interests filter only motion and scrolling, so keys and
    // buttons go to every handler. The list is copied under the mutex and the calls are made
    // without it, and the shared pointers keep a handler alive even if it is disposed in the
    // meantime.
    bool dispatch(const ObservedInput& input)
    {
        const bool motion = input.type == InputEventType::mouseMoved || input.type == InputEventType::leftMouseDragged
            || input.type == InputEventType::rightMouseDragged;
        const bool scroll = input.type == InputEventType::scrollWheel;
        std::vector<std::shared_ptr<Handler>> current;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, handler] : handlers) {
                const InputInterest& interest = interests[id];
                if ((motion && !interest.pointerMotion) || (scroll && !interest.scrollWheel))
                    continue;
                current.push_back(handler);
            }
        }
        bool swallow = false;
        // Held across all the calls, so that a Disposable on another thread can wait for a running
        // handler by taking the same mutex.
        std::lock_guard dispatching(dispatchMutex);
        for (auto& handler : current) {
            {
                // Looking up by address is sound because current still owns the handler, so a
                // newly observed one cannot have been given the same address.
                std::lock_guard lock(mutex);
                if (!handlerIds.count(handler.get()))
                    continue;  // disposed while an earlier handler ran
            }
            if ((*handler)(input) == InputDisposition::swallow)
                swallow = true;
        }
        return swallow;
    }

    void handleRaw(XIRawEvent* raw)
    {
        const bool isButton = raw->evtype == XI_RawButtonPress || raw->evtype == XI_RawButtonRelease;
        const bool press = raw->evtype == XI_RawButtonPress || raw->evtype == XI_RawKeyPress;
        const auto detail = static_cast<unsigned int>(raw->detail);
        if (!isButton) {
            if (press)
                keysDown.insert(detail);
            else
                keysDown.erase(detail);
        }
        if (isButton && press && grabbed && (detail == 1 || detail == 3))
            return;  // the grabbed press comes again as a device event and is handled there
        if (!isButton && press && keysGrabbed.count(detail))
            return;  // likewise for a held key
        ObservedInput input;
        if (isButton) {
            classify(input, raw->sourceid, press ? Ledger::Kind::buttonPress : Ledger::Kind::buttonRelease, detail);
            if (!buttonInput(input, detail, press)) {
                // A wheel click: its press is the scroll, its release nothing.
                if (!press || !wantsAny(false))
                    return;
                input.type = InputEventType::scrollWheel;
                input.scrollLinesY = detail == 4 ? linesPerWheelClick : detail == 5 ? -linesPerWheelClick : 0;
                input.scrollLinesX = detail == 6 ? linesPerWheelClick : detail == 7 ? -linesPerWheelClick : 0;
            }
        } else {
            classify(input, raw->sourceid, press ? Ledger::Kind::keyPress : Ledger::Kind::keyRelease, detail);
            if (keyTableStale) {
                keyTable = std::make_unique<x11::KeyCodeTable>(connection.display());
                keyTableStale = false;
            }
            input.keyCode = keyTable->virtualKeyCode(detail);
            input.type = x11::isModifierKeyCode(input.keyCode) ? InputEventType::flagsChanged
                : press                                        ? InputEventType::keyDown
                                                               : InputEventType::keyUp;
        }
        input.location = pointer().location;
        input.flags = x11::modifierFlagsForState(heldModifierMask());
        dispatch(input);
    }

    void handleMotion()
    {
        if (!wantsAny(true))
            return;
        PointerState state = pointer();
        ObservedInput input;
        input.type = (state.mask & Button1Mask) ? InputEventType::leftMouseDragged
            : (state.mask & Button3Mask)        ? InputEventType::rightMouseDragged
                                                : InputEventType::mouseMoved;
        input.mouseButton
            = (state.mask & Button3Mask) && !(state.mask & Button1Mask) ? rightMouseButton : leftMouseButton;
        input.location = state.location;
        input.flags = x11::modifierFlagsForState(heldModifierMask());
        dispatch(input);
    }

    // The synchronous grab freezes the keyboard at this press until XIAllowEvents is called, so
    // any new path through here must still reach that call. Slow handlers hold up typing for the
    // same reason. The flush sends the decision at once instead of leaving it in Xlib's buffer.
    void handleGrabbedKey(XIDeviceEvent* event)
    {
        ObservedInput input;
        const auto detail = static_cast<unsigned int>(event->detail);
        classify(input, event->sourceid, Ledger::Kind::keyPress, detail);
        input.keyCode = keyTable->virtualKeyCode(detail);
        input.type = InputEventType::keyDown;
        input.location = {event->root_x, event->root_y};
        input.flags = x11::modifierFlagsForState(static_cast<unsigned int>(event->mods.effective));
        bool swallow = dispatch(input);
        XIAllowEvents(connection.display(), event->deviceid, swallow ? XIAsyncDevice : XIReplayDevice, CurrentTime);
        XFlush(connection.display());
    }

    void updateKeyGrabs()
    {
        std::set<unsigned int> wanted;
        {
            std::lock_guard lock(mutex);
            for (auto& [code, count] : keyHolds) {
                if (count > 0 && !suspended)
                    wanted.insert(code);
            }
        }
        Display* d = connection.display();
        std::set<unsigned int> failed;
        for (unsigned int code : wanted) {
            if (keysGrabbed.count(code))
                continue;
            bool ok = !masterKeyboards.empty();
            {
                x11::ErrorTrap trap(d);
                for (int device : masterKeyboards) {
                    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
                    XISetMask(bits, XI_KeyPress);
                    XISetMask(bits, XI_KeyRelease);
                    XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
                    XIGrabModifiers inout{static_cast<int>(XIAnyModifier), 0};
                    if (XIGrabKeycode(d,
                                      device,
                                      static_cast<int>(code),
                                      DefaultRootWindow(d),
                                      XIGrabModeSync,
                                      XIGrabModeAsync,
                                      False,
                                      &mask,
                                      1,
                                      &inout)
                        != 0)
                        ok = false;
                }
                if (trap.failed())
                    ok = false;
            }
            if (!ok) {
                ungrabKey(code);
                failed.insert(code);
            } else {
                keysGrabbed.insert(code);
            }
        }
        for (auto it = keysGrabbed.begin(); it != keysGrabbed.end();) {
            if (wanted.count(*it)) {
                ++it;
                continue;
            }
            ungrabKey(*it);
            it = keysGrabbed.erase(it);
        }
        std::lock_guard lock(mutex);
        keysApplied = keysGrabbed;
        for (unsigned int code : failed)
            keysFailed.insert(code);
        applied.notify_all();
    }

    // Also used after a partial grab, so some devices may hold no grab for this key; the trap
    // takes any error that comes of it.
    void ungrabKey(unsigned int code)
    {
        Display* d = connection.display();
        x11::ErrorTrap trap(d);
        for (int device : masterKeyboards) {
            XIGrabModifiers inout{static_cast<int>(XIAnyModifier), 0};
            XIUngrabKeycode(d, device, static_cast<int>(code), DefaultRootWindow(d), 1, &inout);
        }
        XSync(d, False);
    }

    // Button events are not selected anywhere, so they arrive only through the grab on buttons 1
    // and 3. buttonInput() therefore answers true here and its result is not needed. The pointer
    // stays frozen until XIAllowEvents is called.
    void handleGrabbedPress(XIDeviceEvent* event)
    {
        ObservedInput input;
        const auto detail = static_cast<unsigned int>(event->detail);
        classify(input, event->sourceid, Ledger::Kind::buttonPress, detail);
        buttonInput(input, detail, true);
        input.location = {event->root_x, event->root_y};
        input.flags = x11::modifierFlagsForState(static_cast<unsigned int>(event->mods.effective));
        bool swallow = dispatch(input);
        // Replay hands the press on to the window below as if there were no grab; async keeps
        // the grab until the release, so neither reaches any application.
        XIAllowEvents(connection.display(), event->deviceid, swallow ? XIAsyncDevice : XIReplayDevice, CurrentTime);
        XFlush(connection.display());
    }

    void updateGrab()
    {
        bool wanted = false;
        {
            std::lock_guard lock(mutex);
            wanted = holds > 0 && !suspended;
        }
        if (wanted == grabbed) {
            std::lock_guard lock(mutex);
            grabApplied = grabbed;
            applied.notify_all();
            return;
        }
        Display* d = connection.display();
        XIGrabModifiers modifiers{static_cast<int>(XIAnyModifier), 0};
        x11::ErrorTrap trap(d);
        for (int device : masterPointers) {
            for (int button : heldButtons) {
                if (wanted) {
                    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
                    XISetMask(bits, XI_ButtonPress);
                    XISetMask(bits, XI_ButtonRelease);
                    XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
                    XIGrabModifiers inout = modifiers;
                    XIGrabButton(d,
                                 device,
                                 button,
                                 DefaultRootWindow(d),
                                 0,
                                 XIGrabModeSync,
                                 XIGrabModeAsync,
                                 False,
                                 &mask,
                                 1,
                                 &inout);
                } else {
                    XIGrabModifiers inout = modifiers;
                    XIUngrabButton(d, device, button, DefaultRootWindow(d), 1, &inout);
                }
            }
        }
        bool failed = trap.failed();
        grabbed = wanted && !failed;
        std::lock_guard lock(mutex);
        grabApplied = wanted;
        applied.notify_all();
    }

    void run(std::stop_token stop)
    {
        threadId = std::this_thread::get_id();
        Display* d = connection.display();
        const int xfd = ConnectionNumber(d);
        while (!stop.stop_requested()) {
            updateGrab();
            updateKeyGrabs();
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == MappingNotify) {
                    // A new layout, or a spare key remapped for typing: read the keys again
                    // before the next key event, not for every notice of a typed text.
                    XRefreshKeyboardMapping(&event.xmapping);
                    keyTableStale = true;
                    if (event.xmapping.request == MappingModifier)
                        readModifierMap();
                    continue;
                }
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(d, cookie))
                    continue;
                switch (cookie->evtype) {
                case XI_RawKeyPress:
                case XI_RawKeyRelease:
                case XI_RawButtonPress:
                case XI_RawButtonRelease:
                    handleRaw(static_cast<XIRawEvent*>(cookie->data));
                    break;
                case XI_RawMotion:
                    handleMotion();
                    break;
                case XI_ButtonPress:
                    handleGrabbedPress(static_cast<XIDeviceEvent*>(cookie->data));
                    break;
                case XI_KeyPress:
                    handleGrabbedKey(static_cast<XIDeviceEvent*>(cookie->data));
                    break;
                case XI_HierarchyChanged:
                    readDevices();
                    break;
                default:
                    break;
                }
                XFreeEventData(d, cookie);
            }
            // A lost server ends the loop: its socket would wake the poll at once, for ever.
            if (connection.lost())
                break;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            poll(fds, 2, -1);
            char buffer[64];
            while (read(wakePipe[0], buffer, sizeof buffer) > 0) {}
        }
        if (connection.lost()) {
            // Nothing is grabbed on a server that is gone; whoever waits for a grab hears now.
            std::lock_guard lock(mutex);
            ended = true;
            applied.notify_all();
            return;
        }
        {
            std::lock_guard lock(mutex);
            holds = 0;
            keyHolds.clear();
        }
        updateGrab();
        updateKeyGrabs();
        XSync(d, False);
    }

    x11::Connection connection;
    std::string displayName;
    int xiOpcode = 0;
    int wakePipe[2] = {-1, -1};
    bool usable = false;
    bool noted = false;
    std::unique_ptr<x11::KeyCodeTable> keyTable;
    bool keyTableStale = false;
    // Observer thread only.
    std::set<int> xtestDevices;
    std::vector<int> masterPointers;
    std::vector<int> masterKeyboards;
    bool grabbed = false;
    std::set<unsigned int> keysGrabbed;
    std::map<int, unsigned int> xKeycodes;              // virtual key code -> X keycode; set before the thread
    std::set<unsigned int> keysDown;                    // X keycodes pressed and not released, by the event stream
    std::map<unsigned int, unsigned int> modifierBits;  // X keycode -> the modifier bits it sets

    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    std::map<const Handler*, std::uint64_t> handlerIds;
    std::map<std::uint64_t, InputInterest> interests;
    std::map<unsigned int, int> keyHolds;
    std::set<unsigned int> keysApplied;
    std::set<unsigned int> keysFailed;
    std::uint64_t nextId = 1;
    int holds = 0;
    bool suspended = false;  // the process is stopping or stopped: no grabs
    bool grabApplied = false;
    bool ended = false;  // the thread has ended on a lost server
    std::condition_variable applied;

    std::mutex dispatchMutex;
    // Atomic because other threads compare themselves with it. Until run() sets it, it holds the
    // id of no thread, so a caller counts as being elsewhere.
    std::atomic<std::thread::id> threadId;
    std::jthread thread;
};

X11InputObserver::X11InputObserver(const std::string& display)
    : m_impl(std::make_shared<Impl>(display))
{}

X11InputObserver::~X11InputObserver() = default;

bool X11InputObserver::valid() const
{
    // usable is written only in the constructor, so it needs no lock; the loss of the server can
    // come later and is asked for each time.
    return m_impl->usable && !m_impl->connection.lost();
}

bool X11InputObserver::displayLost() const
{
    return m_impl->connection.lost();
}

// Registers the handler under a new id and answers a Disposable that removes it, or nothing if the
// observer is not valid. The Disposable holds only a weak pointer, so it does not keep the
// observer alive and does nothing once that is gone. After disposal from another thread returns,
// the handler is neither running nor called again.
std::optional<Disposable> X11InputObserver::observe(Handler handler, InputInterest interest)
{
    if (!valid())
        return std::nullopt;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        id = m_impl->nextId++;
        auto shared = std::make_shared<Handler>(std::move(handler));
        m_impl->handlerIds[shared.get()] = id;
        m_impl->interests[id] = interest;
        m_impl->handlers[id] = std::move(shared);
    }
    std::weak_ptr<Impl> weak = m_impl;
    return Disposable([weak, id] {
        auto impl = weak.lock();
        if (!impl)
            return;
        {
            std::lock_guard lock(impl->mutex);
            auto it = impl->handlers.find(id);
            if (it != impl->handlers.end()) {
                impl->handlerIds.erase(it->second.get());
                impl->handlers.erase(it);
                impl->interests.erase(id);
            }
        }
        // Wait out a call in progress, unless this is that call disposing itself.
        if (std::this_thread::get_id() != impl->threadId.load()) {
            std::lock_guard wait(impl->dispatchMutex);
        }
    });
}

// Holds are counted: of two holders, the first to leave brings the count from 2 to 1 and the grab
// stays. An invalid observer gives a Disposable that does nothing, so unlike with holdKey() the
// caller cannot tell from the result.
Disposable X11InputObserver::holdClicks()
{
    if (!valid())
        return Disposable([] {});
    auto change = [](const std::shared_ptr<Impl>& impl, int delta) {
        std::unique_lock lock(impl->mutex);
        impl->holds += delta;
        bool wanted = impl->holds > 0;
        impl->wake();
        // The grab is in place (or gone) before this returns, except on the observer's thread.
        if (std::this_thread::get_id() != impl->threadId.load())
            impl->applied.wait_for(
                lock, std::chrono::seconds(1), [&] { return impl->grabApplied == wanted || impl->ended; });
    };
    change(m_impl, 1);
    std::weak_ptr<Impl> weak = m_impl;
    return Disposable([weak, change] {
        if (auto impl = weak.lock())
            change(impl, -1);
    });
}

// Holds one key, given as a virtual key code, and answers nothing if the code has no X keycode or
// the grab did not come about. On the observer's thread the grab cannot be awaited, so there a
// Disposable is returned before the outcome is known.
std::optional<Disposable> X11InputObserver::holdKey(int keyCode)
{
    if (!valid())
        return std::nullopt;
    auto found = m_impl->xKeycodes.find(keyCode);
    if (found == m_impl->xKeycodes.end())
        return std::nullopt;
    const unsigned int code = found->second;
    const bool onObserverThread = std::this_thread::get_id() == m_impl->threadId.load();
    {
        std::unique_lock lock(m_impl->mutex);
        // Forgets an earlier failure of this key; otherwise the wait below would end at once on
        // the old result.
        m_impl->keysFailed.erase(code);
        ++m_impl->keyHolds[code];
        m_impl->wake();
        if (!onObserverThread) {
            auto& impl = m_impl;
            bool settled = impl->applied.wait_for(lock, std::chrono::seconds(1), [&] {
                return impl->keysApplied.count(code) || impl->keysFailed.count(code) || impl->ended;
            });
            // Gives up after a failure, a lost server or a second without an answer. The count is
            // taken back and the thread woken, so that it stops trying for this holder and
            // releases a grab that arrives late.
            if (!settled || impl->keysFailed.count(code) || impl->ended) {
                --impl->keyHolds[code];
                impl->wake();
                return std::nullopt;
            }
        }
    }
    std::weak_ptr<Impl> weak = m_impl;
    return Disposable([weak, code] {
        auto impl = weak.lock();
        if (!impl)
            return;
        std::unique_lock lock(impl->mutex);
        --impl->keyHolds[code];
        impl->wake();
        // Only the last holder waits for the release: going from 2 to 1 leaves the key grabbed for
        // the other, so waiting would just run into the timeout.
        if (std::this_thread::get_id() != impl->threadId.load() && impl->keyHolds[code] <= 0)
            impl->applied.wait_for(
                lock, std::chrono::seconds(1), [&] { return !impl->keysApplied.count(code) || impl->ended; });
    });
}

void X11InputObserver::suspendForStop()
{
    if (!valid())
        return;
    std::unique_lock lock(m_impl->mutex);
    m_impl->suspended = true;
    m_impl->wake();
    if (std::this_thread::get_id() != m_impl->threadId.load())
        m_impl->applied.wait_for(lock, std::chrono::seconds(1), [&] {
            return (!m_impl->grabApplied && m_impl->keysApplied.empty()) || m_impl->ended;
        });
}

void X11InputObserver::resumeAfterStop()
{
    std::unique_lock lock(m_impl->mutex);
    if (!std::exchange(m_impl->suspended, false))
        return;
    m_impl->wake();
    // The grabs are back in place before this returns, as a hold's are, except on the observer's
    // thread.
    if (std::this_thread::get_id() == m_impl->threadId.load())
        return;
    auto& impl = m_impl;
    impl->applied.wait_for(lock, std::chrono::seconds(1), [&] {
        if (impl->ended)
            return true;
        if (impl->grabApplied != (impl->holds > 0))
            return false;
        return std::all_of(impl->keyHolds.begin(), impl->keyHolds.end(), [&](const auto& hold) {
            return hold.second <= 0 || impl->keysApplied.count(hold.first) || impl->keysFailed.count(hold.first);
        });
    });
}

}  // namespace zemblaro

#include "platform/x11/X11InputObserver.h"

#include "platform/x11/OwnEventLedger.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeyMap.h"

#include <X11/extensions/XInput2.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zemblaro {

namespace {

using Ledger = x11::OwnEventLedger;

constexpr int heldButtons[] = {1, 3};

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
        readDevices();

        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask hierarchy{XIAllDevices, static_cast<int>(sizeof hierarchyBits), hierarchyBits};
        XISelectEvents(d, DefaultRootWindow(d), &hierarchy, 1);
        XSync(d, False);
        usable = true;
        thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    ~Impl()
    {
        if (thread.joinable()) {
            thread.request_stop();
            wake();
            thread.join();
        }
        for (int fd : wakePipe) {
            if (fd >= 0)
                close(fd);
        }
    }

    void wake()
    {
        char byte = 1;
        [[maybe_unused]] auto written = write(wakePipe[1], &byte, 1);
    }

    void readDevices()
    {
        xtestDevices.clear();
        masterPointers.clear();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(connection.display(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].name && std::strstr(devices[i].name, "XTEST"))
                xtestDevices.insert(devices[i].deviceid);
            if (devices[i].use == XIMasterPointer)
                masterPointers.push_back(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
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
        if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &state.mask))
            state.location = {static_cast<double>(rootX), static_cast<double>(rootY)};
        return state;
    }

    void classify(ObservedInput& input, int sourceId, Ledger::Kind kind, unsigned int detail)
    {
        if (!xtestDevices.count(sourceId))
            return;
        if (auto userData = Ledger::shared().pop(kind, detail)) {
            input.fromThisProcess = true;
            input.userData = *userData;
        }
    }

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
            return false;  // wheel clicks: not button presses
        default:
            input.type = press ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
            input.mouseButton = static_cast<int>(button) - 5;
            return true;
        }
    }

    bool dispatch(const ObservedInput& input)
    {
        std::vector<std::shared_ptr<Handler>> current;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, handler] : handlers)
                current.push_back(handler);
        }
        bool swallow = false;
        std::lock_guard dispatching(dispatchMutex);
        for (auto& handler : current) {
            {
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
        if (isButton && press && grabbed && (detail == 1 || detail == 3))
            return;  // the grabbed press comes again as a device event and is handled there
        ObservedInput input;
        if (isButton) {
            classify(input, raw->sourceid, press ? Ledger::Kind::buttonPress : Ledger::Kind::buttonRelease, detail);
            if (!buttonInput(input, detail, press))
                return;
        } else {
            classify(input, raw->sourceid, press ? Ledger::Kind::keyPress : Ledger::Kind::keyRelease, detail);
            input.keyCode = keyTable->virtualKeyCode(detail);
            input.type = x11::isModifierKeyCode(input.keyCode) ? InputEventType::flagsChanged
                : press                                        ? InputEventType::keyDown
                                                               : InputEventType::keyUp;
        }
        PointerState state = pointer();
        input.location = state.location;
        input.flags = x11::modifierFlagsForState(state.mask);
        dispatch(input);
    }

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
            wanted = holds > 0;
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
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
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
                case XI_ButtonPress:
                    handleGrabbedPress(static_cast<XIDeviceEvent*>(cookie->data));
                    break;
                case XI_HierarchyChanged:
                    readDevices();
                    break;
                default:
                    break;
                }
                XFreeEventData(d, cookie);
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            poll(fds, 2, -1);
            char buffer[64];
            while (read(wakePipe[0], buffer, sizeof buffer) > 0) {}
        }
        if (grabbed) {
            std::lock_guard lock(mutex);
            holds = 0;
        }
        updateGrab();
        XSync(d, False);
    }

    x11::Connection connection;
    int xiOpcode = 0;
    int wakePipe[2] = {-1, -1};
    bool usable = false;
    std::unique_ptr<x11::KeyCodeTable> keyTable;
    // Observer thread only.
    std::set<int> xtestDevices;
    std::vector<int> masterPointers;
    bool grabbed = false;

    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    std::map<const Handler*, std::uint64_t> handlerIds;
    std::uint64_t nextId = 1;
    int holds = 0;
    bool grabApplied = false;
    std::condition_variable applied;

    std::mutex dispatchMutex;
    std::atomic<std::thread::id> threadId;
    std::jthread thread;
};

X11InputObserver::X11InputObserver(const std::string& display)
    : m_impl(std::make_shared<Impl>(display))
{}

X11InputObserver::~X11InputObserver() = default;

bool X11InputObserver::valid() const
{
    return m_impl->usable;
}

std::optional<Disposable> X11InputObserver::observe(Handler handler)
{
    if (!m_impl->usable)
        return std::nullopt;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_impl->mutex);
        id = m_impl->nextId++;
        auto shared = std::make_shared<Handler>(std::move(handler));
        m_impl->handlerIds[shared.get()] = id;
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
            }
        }
        // Wait out a call in progress, unless this is that call disposing itself.
        if (std::this_thread::get_id() != impl->threadId.load()) {
            std::lock_guard wait(impl->dispatchMutex);
        }
    });
}

Disposable X11InputObserver::holdClicks()
{
    if (!m_impl->usable)
        return Disposable([] {});
    auto change = [](const std::shared_ptr<Impl>& impl, int delta) {
        std::unique_lock lock(impl->mutex);
        impl->holds += delta;
        bool wanted = impl->holds > 0;
        impl->wake();
        // The grab is in place (or gone) before this returns, except on the observer's thread.
        if (std::this_thread::get_id() != impl->threadId.load())
            impl->applied.wait_for(lock, std::chrono::seconds(1), [&] { return impl->grabApplied == wanted; });
    };
    change(m_impl, 1);
    std::weak_ptr<Impl> weak = m_impl;
    return Disposable([weak, change] {
        if (auto impl = weak.lock())
            change(impl, -1);
    });
}

}  // namespace zemblaro

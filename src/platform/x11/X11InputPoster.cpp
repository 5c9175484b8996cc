#include "platform/x11/X11InputPoster.h"

#include "core/Unicode.h"
#include "platform/x11/HeldInputRecord.h"
#include "platform/x11/OwnEventLedger.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11KeyMap.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace zemblaro {

namespace {

using Ledger = x11::OwnEventLedger;
using Clock = std::chrono::steady_clock;

// A remapped spare keycode stays mapped this long after its last use: a client reads the new
// mapping only when it handles the mapping notice, which may be after the key events arrived.
constexpr auto remapLinger = std::chrono::milliseconds(500);

struct KeyboardDescFree
{
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

using KeyboardDesc = std::unique_ptr<XkbDescRec, KeyboardDescFree>;

unsigned int xButton(int mouseButton)
{
    switch (mouseButton) {
    case leftMouseButton:
        return 1;
    case rightMouseButton:
        return 3;
    case centerMouseButton:
        return 2;
    default:
        return static_cast<unsigned int>(mouseButton + 5);  // 8, 9, ... past the wheel buttons
    }
}

}  // namespace

struct X11InputPoster::Impl
{
    struct Remap
    {
        KeyCode code;
        KeySym keysym;
        Clock::time_point lastUsed;
    };

    struct PendingCharacter
    {
        KeyCode code;
        bool pressedShift;
    };

    Impl(const std::string& name, const std::filesystem::path& recordFolder)
        : connection(name.empty() ? nullptr : name.c_str())
    {
        if (!connection.valid())
            return;
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        xtest = XTestQueryExtension(connection.display(), &eventBase, &errorBase, &major, &minor);
        displayName = DisplayString(connection.display());
        record.emplace(
            recordFolder, displayName, recordFolder.empty() ? std::string() : x11::serverIdentity(displayName));
        findSpareKeycodes();
        reaper = std::jthread([this](std::stop_token stop) { reap(stop); });
    }

    ~Impl()
    {
        if (reaper.joinable()) {
            reaper.request_stop();
            wake.notify_all();
            reaper.join();
        }
        // Keys held on a lost server were let go with it.
        if (!connection.valid())
            return;
        auto lock = connection.lock();
        // A stop let go of everything already; nothing may wait for a resume that never comes.
        if (suspended) {
            forgetHeld();
            suspended = false;
            resumed.notify_all();
        }
        releasePending();
        for (const auto& [code, modifiers] : chords) {
            fakeKey(code, false, 0);
            releaseModifiers(modifiers, 0);
        }
        // Whatever else is still down (a button a run let go of too late, a modifier key pressed by
        // its code) is released too: nothing the program pressed outlives it.
        for (const auto& [button, tag] : std::map(buttons))
            fakeButton(button, false, tag);
        for (const auto& [code, tag] : std::map(held))
            fakeKey(code, false, tag);
        restoreRemaps(true);
        XSync(display(), False);
        if (record)
            record->flush();
    }

    Display* display() const { return connection.display(); }

    void findSpareKeycodes()
    {
        auto lock = connection.lock();
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display(), &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display(), static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!map)
            return;
        // From the top: the highest codes are the least likely to exist on a real keyboard.
        for (int kc = maxCode; kc >= minCode; --kc) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && map[(kc - minCode) * perCode + i] == NoSymbol;
            if (empty)
                spares.push_back(static_cast<KeyCode>(kc));
            if (spares.size() >= 8)
                break;
        }
        XFree(map);
    }

    // A press is in the record before it goes out; a release leaves it at the reaper's next round.
    void fakeKey(KeyCode code, bool press, std::uint64_t userData)
    {
        if (press)
            record->pressKey(code);
        Ledger::shared().push(displayName, press ? Ledger::Kind::keyPress : Ledger::Kind::keyRelease, code, userData);
        XTestFakeKeyEvent(display(), code, press ? True : False, CurrentTime);
        if (press) {
            held[code] = userData;
        } else {
            held.erase(code);
            record->releaseKey(code);
        }
    }

    void fakeButton(unsigned int button, bool press, std::uint64_t userData)
    {
        if (press)
            record->pressButton(button);
        Ledger::shared().push(
            displayName, press ? Ledger::Kind::buttonPress : Ledger::Kind::buttonRelease, button, userData);
        XTestFakeButtonEvent(display(), button, press ? True : False, CurrentTime);
        if (press) {
            buttons[button] = userData;
        } else {
            buttons.erase(button);
            record->releaseButton(button);
        }
    }

    void moveTo(Point p)
    {
        XTestFakeMotionEvent(
            display(), -1, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)), CurrentTime);
    }

    // Button events carry their location; X presses where the pointer is, so it is moved there
    // first, unless it already is (a motion of zero length still reaches the clients).
    void moveToUnlessThere(Point p)
    {
        const std::optional<Point> at = queryPointer();
        if (at && at->x == static_cast<double>(std::lround(p.x)) && at->y == static_cast<double>(std::lround(p.y)))
            return;
        moveTo(p);
    }

    // X has no flags on an event: the modifier keys of `flags` not already down are pressed.
    // Answers the ones pressed, for releaseModifiers.
    std::vector<KeyCode> pressModifiers(ModifierFlags flags, std::uint64_t userData)
    {
        std::vector<KeyCode> pressed;
        for (KeySym keysym : x11::modifierKeysyms(flags)) {
            KeyCode code = XKeysymToKeycode(display(), keysym);
            if (code != 0 && !held.count(code)) {
                fakeKey(code, true, userData);
                pressed.push_back(code);
            }
        }
        return pressed;
    }

    void releaseModifiers(const std::vector<KeyCode>& pressed, std::uint64_t userData)
    {
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            fakeKey(*it, false, userData);
    }

    template <typename F> void withModifiers(ModifierFlags flags, std::uint64_t userData, F post)
    {
        auto pressed = pressModifiers(flags, userData);
        post();
        releaseModifiers(pressed, userData);
    }

    bool isSpare(KeyCode code) const
    {
        for (KeyCode spare : spares) {
            if (spare == code)
                return true;
        }
        return false;
    }

    // The key and shift level that type `scalar` in the keyboard group in use now (a key read in
    // the first group types something else once another layout is active), remapping a spare
    // keycode when no key of that group has it unshifted or shifted. Locked modifiers (Caps Lock)
    // count, as they do when X reads the key; modifiers merely held do not: they belong to the
    // chord being typed.
    std::optional<std::pair<KeyCode, bool>> keyForCharacter(char32_t scalar)
    {
        KeySym keysym = x11::keysymForCharacter(scalar);
        for (auto& remap : remaps) {
            if (remap.keysym == keysym) {
                remap.lastUsed = Clock::now();
                return std::pair{remap.code, false};
            }
        }
        XkbStateRec state{};
        if (XkbGetState(display(), XkbUseCoreKbd, &state) != Success)
            return remapSpare(keysym);
        // Read afresh: layouts and mappings change while the program runs.
        KeyboardDesc xkb(XkbGetMap(display(), XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        if (!xkb)
            return remapSpare(keysym);
        for (unsigned int level : {0u, static_cast<unsigned int>(ShiftMask)}) {
            const unsigned int mods = state.locked_mods | level;
            const unsigned int coreState = XkbBuildCoreState(mods, state.group);
            for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
                const auto code = static_cast<KeyCode>(kc);
                if (isSpare(code))
                    continue;
                unsigned int consumed = 0;
                KeySym typed = NoSymbol;
                if (XkbTranslateKeyCode(xkb.get(), code, coreState, &consumed, &typed) && typed == keysym)
                    return std::pair{code, level != 0 && !(state.locked_mods & ShiftMask)};
            }
        }
        return remapSpare(keysym);
    }

    std::optional<std::pair<KeyCode, bool>> remapSpare(KeySym keysym)
    {
        if (spares.empty())
            return std::nullopt;
        std::optional<KeyCode> code;
        for (KeyCode spare : spares) {
            bool used = false;
            for (const auto& remap : remaps)
                used = used || remap.code == spare;
            if (!used && !(pending && pending->code == spare)) {
                code = spare;
                break;
            }
        }
        if (!code) {
            // Every spare is mapped: take the one used longest ago, once its linger is over. A
            // client may read the new mapping before it looks up a key event it already received.
            auto oldest = remaps.end();
            for (auto it = remaps.begin(); it != remaps.end(); ++it) {
                if (pending && pending->code == it->code)
                    continue;
                if (oldest == remaps.end() || it->lastUsed < oldest->lastUsed)
                    oldest = it;
            }
            if (oldest == remaps.end())
                return std::nullopt;
            std::this_thread::sleep_until(oldest->lastUsed + remapLinger);
            code = oldest->code;
            remaps.erase(oldest);
        }
        // Spares hold no keysym: nothing is what goes back.
        record->remap(*code, static_cast<std::uint32_t>(keysym), {});
        // Both levels: a single letter keysym would otherwise type its lower case unshifted.
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display(), *code, 2, both, 1);
        XSync(display(), False);
        remaps.push_back({*code, keysym, Clock::now()});
        wake.notify_all();
        return std::pair{*code, false};
    }

    void restoreRemaps(bool all)
    {
        auto now = Clock::now();
        bool changed = false;
        for (auto it = remaps.begin(); it != remaps.end();) {
            bool inUse = pending && pending->code == it->code;
            if (!inUse && (all || now - it->lastUsed >= remapLinger)) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(display(), it->code, 2, none, 1);
                record->restore(it->code);
                it = remaps.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (changed) {
            XSync(display(), False);
            record->flush();
        }
    }

    void reap(std::stop_token stop)
    {
        std::mutex mutex;
        std::unique_lock wait(mutex);
        while (!stop.stop_requested()) {
            wake.wait_for(wait, stop, remapLinger / 2, [] { return false; });
            if (stop.stop_requested())
                break;
            // Between two posts: every request made so far has reached the server.
            auto lock = connection.lock();
            dropQueuedEvents();
            // A stop let go of the remaps already; those it presses again keep theirs.
            if (suspended)
                continue;
            if (!remaps.empty())
                restoreRemaps(false);
            record->flush();
        }
    }

    // Nothing reads this connection's events, yet the server sends it the core notice of every
    // keyboard mapping change, this poster's own remaps included, and Xlib queues them whenever it
    // reads a reply: a day of typing would keep millions. They go, and the connection's copy of
    // the core mapping follows the changes they announce. Reads only what is queued.
    void dropQueuedEvents()
    {
        while (XQLength(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    // The modifier keys of the keyboard mapping in use: they go up last and down first.
    std::set<KeyCode> modifierCodes()
    {
        std::set<KeyCode> codes;
        XModifierKeymap* map = XGetModifierMapping(display());
        if (!map)
            return codes;
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            if (map->modifiermap[i] != 0)
                codes.insert(map->modifiermap[i]);
        }
        XFreeModifiermap(map);
        return codes;
    }

    // The server's side of what is held, up or down, leaving this poster's own account of it
    // alone; the record follows the server. Keys go up before the modifiers they were typed with
    // and come down after them; buttons go up first and come down last.
    void sendHeld(bool down)
    {
        const std::set<KeyCode> modifiers = modifierCodes();
        std::vector<std::pair<KeyCode, std::uint64_t>> keys(held.begin(), held.end());
        std::stable_partition(
            keys.begin(), keys.end(), [&](const auto& key) { return (modifiers.count(key.first) != 0) == down; });
        auto sendKey = [&](KeyCode code, std::uint64_t tag) {
            if (down)
                record->pressKey(code);
            Ledger::shared().push(displayName, down ? Ledger::Kind::keyPress : Ledger::Kind::keyRelease, code, tag);
            XTestFakeKeyEvent(display(), code, down ? True : False, CurrentTime);
            if (!down)
                record->releaseKey(code);
        };
        auto sendButtons = [&] {
            for (const auto& [button, tag] : buttons) {
                if (down)
                    record->pressButton(button);
                Ledger::shared().push(
                    displayName, down ? Ledger::Kind::buttonPress : Ledger::Kind::buttonRelease, button, tag);
                XTestFakeButtonEvent(display(), button, down ? True : False, CurrentTime);
                if (!down)
                    record->releaseButton(button);
            }
        };
        if (!down)
            sendButtons();
        for (const auto& [code, tag] : keys)
            sendKey(code, tag);
        if (down) {
            if (!buttons.empty() && heldAt)
                moveTo(*heldAt);
            sendButtons();
        }
    }

    void mapRemaps(bool mapped)
    {
        for (const auto& remap : remaps) {
            if (mapped)
                record->remap(remap.code, static_cast<std::uint32_t>(remap.keysym), {});
            KeySym both[2] = {mapped ? remap.keysym : NoSymbol, mapped ? remap.keysym : NoSymbol};
            XChangeKeyboardMapping(display(), remap.code, 2, both, 1);
            if (!mapped)
                record->restore(remap.code);
        }
    }

    bool holdsNoKeysym(KeyCode code)
    {
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display(), code, 1, &perCode);
        if (!map)
            return false;
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && map[i] == NoSymbol;
        XFree(map);
        return empty;
    }

    bool holdsAnything() const { return !held.empty() || !buttons.empty() || !remaps.empty(); }

    bool suspend()
    {
        if (suspended)
            return false;
        suspended = true;
        const bool holding = holdsAnything();
        if (!holding)
            return false;
        heldAt = queryPointer();
        sendHeld(false);
        // The releases reach every client before the keys they came from change their meaning.
        XSync(display(), False);
        mapRemaps(false);
        XSync(display(), False);
        record->flush();
        return true;
    }

    void resume(bool pressAgain)
    {
        if (!suspended)
            return;
        if (pressAgain && holdsAnything()) {
            // The notes of the stop's releases may have aged past their lifetime meanwhile.
            Ledger::shared().renew(displayName);
            // A spare that another client mapped meanwhile is its own now: neither mapped nor
            // pressed again.
            std::erase_if(remaps, [this](const Remap& remap) {
                if (holdsNoKeysym(remap.code))
                    return false;
                held.erase(remap.code);
                if (pending && pending->code == remap.code)
                    pending.reset();
                return true;
            });
            mapRemaps(true);
            XSync(display(), False);
            sendHeld(true);
            XSync(display(), False);
        } else {
            forgetHeld();
        }
        heldAt.reset();
        suspended = false;
        resumed.notify_all();
    }

    // What was let go of at a stop, no longer held: later releases of it find nothing down, and
    // nothing of it is pressed again.
    void forgetHeld()
    {
        held.clear();
        buttons.clear();
        chords.clear();
        pending.reset();
        pendingModifiers.clear();
        remaps.clear();
    }

    std::optional<Point> queryPointer()
    {
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
            return std::nullopt;
        return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
    }

    void pressCharacter(char32_t scalar, std::uint64_t userData)
    {
        releasePendingKey();
        auto key = keyForCharacter(scalar);
        if (!key)
            return;
        KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
        bool pressShift = key->second && shift != 0 && !held.count(shift);
        if (pressShift)
            fakeKey(shift, true, userData);
        fakeKey(key->first, true, userData);
        pending = PendingCharacter{key->first, pressShift};
        pendingUserData = userData;
    }

    // The pending character's key, then the modifiers its event pressed.
    void releasePending()
    {
        releasePendingKey();
        releaseModifiers(pendingModifiers, pendingUserData);
        pendingModifiers.clear();
    }

    void releasePendingKey()
    {
        if (!pending)
            return;
        fakeKey(pending->code, false, pendingUserData);
        if (pending->pressedShift)
            fakeKey(XKeysymToKeycode(display(), XK_Shift_L), false, pendingUserData);
        for (auto& remap : remaps) {
            if (remap.code == pending->code)
                remap.lastUsed = Clock::now();
        }
        pending.reset();
    }

    void postKey(const InputEvent& event)
    {
        const bool down = event.type == InputEventType::keyDown;
        if (!event.text.empty()) {
            if (!down) {
                releasePending();
                return;
            }
            // The modifiers stay down until the key-up of the last character, so that both
            // of its key events read as one chord.
            releasePending();
            pendingModifiers = pressModifiers(event.flags, event.userData);
            pendingUserData = event.userData;
            for (char32_t scalar : unicode::codePoints(event.text))
                pressCharacter(scalar, event.userData);
            return;
        }
        auto keysym = x11::keysymForKeyCode(event.keyCode);
        if (!keysym)
            return;
        KeyCode code = XKeysymToKeycode(display(), *keysym);
        if (code == 0)
            return;
        if (x11::isModifierKeyCode(event.keyCode)) {
            fakeKey(code, down, event.userData);
            return;
        }
        // The modifiers pressed for a key stay down until its key-up: X reads the release with
        // the state of that moment, and a chord is a press and a release both with the modifiers.
        auto chord = chords.find(code);
        if (chord != chords.end() || !down) {
            // A key-down of a key still down ends that press first.
            fakeKey(code, false, event.userData);
            if (chord != chords.end()) {
                releaseModifiers(chord->second, event.userData);
                chords.erase(chord);
            }
        }
        if (!down)
            return;
        auto modifiers = pressModifiers(event.flags, event.userData);
        fakeKey(code, true, event.userData);
        chords.emplace(code, std::move(modifiers));
    }

    void postScroll(const InputEvent& event)
    {
        auto click = [&](unsigned int button) {
            fakeButton(button, true, event.userData);
            fakeButton(button, false, event.userData);
        };
        // One wheel click scrolls three lines in X clients, the size of one tick.
        if (event.wheel1 > 0)
            click(4);
        else if (event.wheel1 < 0)
            click(5);
        if (event.wheel2 > 0)
            click(6);
        else if (event.wheel2 < 0)
            click(7);
    }

    void post(const InputEvent& event)
    {
        switch (event.type) {
        case InputEventType::mouseMoved:
        case InputEventType::leftMouseDragged:
        case InputEventType::rightMouseDragged:
            moveTo(event.location);
            break;
        case InputEventType::leftMouseDown:
        case InputEventType::rightMouseDown:
        case InputEventType::otherMouseDown:
            moveToUnlessThere(event.location);
            withModifiers(
                event.flags, event.userData, [&] { fakeButton(xButton(event.mouseButton), true, event.userData); });
            break;
        case InputEventType::leftMouseUp:
        case InputEventType::rightMouseUp:
        case InputEventType::otherMouseUp:
            moveToUnlessThere(event.location);
            fakeButton(xButton(event.mouseButton), false, event.userData);
            break;
        case InputEventType::keyDown:
        case InputEventType::keyUp:
            postKey(event);
            break;
        case InputEventType::scrollWheel:
            postScroll(event);
            break;
        case InputEventType::flagsChanged:
            break;  // modifier keys are posted as key events of their codes
        }
        // Synced, so that events posted one after another reach every client in that order. The
        // releases leave the record at the reaper's next round, so that typing writes it seldom.
        XSync(display(), False);
    }

    x11::Connection connection;
    std::string displayName;
    bool xtest = false;
    // Held down, as far as this poster knows, each with the user data of its press.
    std::map<KeyCode, std::uint64_t> held;
    std::map<unsigned int, std::uint64_t> buttons;
    std::vector<KeyCode> spares;
    std::vector<Remap> remaps;
    std::optional<PendingCharacter> pending;
    std::vector<KeyCode> pendingModifiers;  // pressed for the pending character's event
    std::uint64_t pendingUserData = 0;
    std::map<KeyCode, std::vector<KeyCode>> chords;  // keys down by code, with their modifiers
    std::condition_variable_any wake;
    // Between a stop and its resume: posts wait on `resumed`, and `heldAt` is where the pointer
    // was, where the buttons go down again.
    bool suspended = false;
    std::condition_variable_any resumed;
    std::optional<Point> heldAt;
    // Made with the connection: only a valid connection posts anything.
    std::optional<x11::HeldInputRecord> record;
    std::jthread reaper;
};

X11InputPoster::X11InputPoster(const std::string& display, const std::filesystem::path& recordFolder)
    : m_impl(std::make_unique<Impl>(display, recordFolder))
{}

X11InputPoster::~X11InputPoster() = default;

bool X11InputPoster::valid() const
{
    return m_impl->connection.valid() && m_impl->xtest;
}

void X11InputPoster::post(const InputEvent& event)
{
    if (!valid())
        return;
    auto lock = m_impl->connection.lock();
    // A stop holds every post back until what it let go of is pressed again.
    m_impl->resumed.wait(lock, [this] { return !m_impl->suspended; });
    x11::ErrorTrap trap(m_impl->display());
    m_impl->post(event);
}

bool X11InputPoster::suspendForStop()
{
    if (!m_impl->connection.valid())
        return false;
    auto lock = m_impl->connection.lock();
    x11::ErrorTrap trap(m_impl->display());
    return m_impl->suspend();
}

void X11InputPoster::resumeAfterStop(bool pressAgain)
{
    auto lock = m_impl->connection.lock();
    if (!m_impl->connection.valid()) {
        // The server went meanwhile, and what was held with it.
        m_impl->suspended = false;
        m_impl->resumed.notify_all();
        return;
    }
    x11::ErrorTrap trap(m_impl->display());
    m_impl->resume(pressAgain);
}

std::optional<Point> X11InputPoster::pointerLocation()
{
    if (!m_impl->connection.valid())
        return std::nullopt;
    auto lock = m_impl->connection.lock();
    return m_impl->queryPointer();
}

std::size_t X11InputPoster::queuedEvents() const
{
    if (!m_impl->connection.valid())
        return 0;
    auto lock = m_impl->connection.lock();
    return static_cast<std::size_t>(XQLength(m_impl->display()));
}

}  // namespace zemblaro

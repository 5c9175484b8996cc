/*
 * Reports the user's mouse presses and key presses as they arrive from a shared input observer. A
 * listener counts as running while it holds a registration, which its mutex guards and whose
 * disposal ends the reports. Mouse presses go to one replaceable callback and can be swallowed,
 * while key presses are pushed to a relay and pass on unchanged.
 */
#include "engine/InputListeners.h"

#include <cstdio>

namespace zemblaro {

namespace {

void writeLine(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    // Flushed so that the line appears at once even when standard output is a buffered pipe.
    std::fflush(stdout);
}

}  // namespace

MouseListener::MouseListener(std::shared_ptr<InputObserver> observer)
    : m_observer(std::move(observer))
{}

MouseListener::~MouseListener()
{
    // The observer's handler holds a bare pointer to this object, so the registration must end
    // before the members go.
    stop();
}

void MouseListener::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_registration)
            return;
        std::optional<Disposable> registration;
        if (m_observer)
            registration = m_observer->observe([this](const ObservedInput& input) { return handle(input); });
        // A missing observer and a refused registration are treated alike: the listener stays
        // stopped.
        if (!registration) {
            writeLine(mouseListenerFailedLine);
            return;
        }
        m_registration = std::move(registration);
    }
    // updateHold takes m_mutex itself, so it is called after the block above has released it.
    updateHold();
    writeLine(mouseListenerStartedLine);
}

void MouseListener::stop()
{
    std::optional<Disposable> registration;
    {
        std::lock_guard lock(m_mutex);
        if (!m_registration)
            return;
        // Taking the registration out under the lock means that, of two simultaneous stops, one
        // disposes it and the other returns early.
        registration.swap(m_registration);
    }
    // Outside the lock: disposing waits for a handler call in progress, which takes the lock.
    registration->dispose();
    updateHold();
    writeLine(mouseListenerStoppedLine);
}

bool MouseListener::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_registration.has_value();
}

void MouseListener::setOnMouseDown(Callback callback)
{
    std::lock_guard lock(m_mutex);
    // Held by shared pointer so that a call in progress keeps its callback even if another
    // replaces it.
    m_onMouseDown = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
}

bool MouseListener::consumesAllClicks() const
{
    std::lock_guard lock(m_mutex);
    return m_consumesAllClicks;
}

void MouseListener::setConsumesAllClicks(bool consumes)
{
    {
        std::lock_guard lock(m_mutex);
        m_consumesAllClicks = consumes;
    }
    updateHold();
}

// Works from the current state, not from the caller's change, so overlapping calls still settle on
// the latest state. m_holdMutex admits one caller at a time and is taken before m_mutex.
void MouseListener::updateHold()
{
    // Clicks are held only while swallowing is wanted: holding costs every press a round trip.
    // Taking or ending a hold waits for the observer's thread, so it happens outside m_mutex.
    std::lock_guard holdLock(m_holdMutex);
    bool wanted = false;
    {
        std::lock_guard lock(m_mutex);
        wanted = m_registration && m_consumesAllClicks;
    }
    if (wanted && !m_hold && m_observer) {
        m_hold = m_observer->holdClicks();
    } else if (!wanted && m_hold) {
        m_hold->dispose();
        m_hold.reset();
    }
}

InputDisposition MouseListener::handle(const ObservedInput& input)
{
    if (input.type != InputEventType::leftMouseDown && input.type != InputEventType::rightMouseDown)
        return InputDisposition::pass;
    // Both conditions must hold: an untagged press from this process, or a tagged one from
    // another, is still reported.
    if (input.fromThisProcess && input.userData == ownEventTag)
        return InputDisposition::pass;
    std::shared_ptr<Callback> callback;
    bool consumes = false;
    {
        std::lock_guard lock(m_mutex);
        callback = m_onMouseDown;
        consumes = m_consumesAllClicks;
    }
    // Called with the lock released, so the callback may itself use methods that take it.
    if (callback)
        (*callback)(input.location, input.type);
    // Swallowing does not depend on a callback being set.
    return consumes ? InputDisposition::swallow : InputDisposition::pass;
}

GlobalKeyListener::GlobalKeyListener(std::shared_ptr<InputObserver> observer)
    : m_observer(std::move(observer))
{}

GlobalKeyListener::~GlobalKeyListener()
{
    std::optional<Disposable> registration;
    {
        std::lock_guard lock(m_mutex);
        registration.swap(m_registration);
    }
    if (registration)
        registration->dispose();
}

void GlobalKeyListener::start()
{
    std::lock_guard lock(m_mutex);
    if (m_registration)
        return;
    std::optional<Disposable> registration;
    if (m_observer) {
        registration = m_observer->observe([this](const ObservedInput& input) {
            // The program's own key presses and typed text are recognised by their process.
            if (input.type == InputEventType::keyDown && !input.fromThisProcess && input.keyCode >= 0)
                keyRelay.push(KeyPress{input.keyCode,
                                       input.flags.contains(ModifierFlags::shift()),
                                       input.flags.contains(ModifierFlags::option())});
            // Keys are only watched, so even a reported press goes on to its application.
            return InputDisposition::pass;
        });
    }
    if (!registration) {
        writeLine(keyListenerFailedLine);
        return;
    }
    m_registration = std::move(registration);
    writeLine(keyListenerStartedLine);
}

void GlobalKeyListener::stop()
{
    std::optional<Disposable> registration;
    {
        std::lock_guard lock(m_mutex);
        registration.swap(m_registration);
    }
    if (registration)
        registration->dispose();
    // Unlike the mouse listener's, this line is written even if nothing was registered.
    writeLine(keyListenerStoppedLine);
}

bool GlobalKeyListener::isListening() const
{
    std::lock_guard lock(m_mutex);
    return m_registration.has_value();
}

}  // namespace zemblaro

#pragma once

#include "support/TempDir.h"

#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "core/Preferences.h"
#include "engine/AutomationRunner.h"
#include "platform/fake/FakePowerAssertions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro::testing {

// One ordered record of what happened, shared by every double of a test.
class EventLog
{
public:
    void add(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Pauses nothing: for tests that look at the order of events, not their timing.
class NoPauses final : public Sleeper
{
public:
    bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

// Records every pause as "sleep <ms>" and returns at once; a hook may act during a pause (set a
// flag, request the stop) as if that happened while it waited.
class RecordingSleeper final : public Sleeper
{
public:
    explicit RecordingSleeper(EventLog& log)
        : m_log(log)
    {}

    std::function<void(std::chrono::milliseconds)> onSleep;

    bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return false;
        m_log.add("sleep " + std::to_string(duration.count()));
        if (onSleep)
            onSleep(duration);
        return !stop.stop_requested();
    }

private:
    EventLog& m_log;
};

class FakeListener final : public RunListener
{
public:
    FakeListener(EventLog& log, std::string name)
        : m_log(log)
        , m_name(std::move(name))
    {}

    void start() override { m_log.add(m_name + " start"); }

    void stop() override { m_log.add(m_name + " stop"); }

private:
    EventLog& m_log;
    std::string m_name;
};

class FakePointer final : public SyntheticPointer
{
public:
    explicit FakePointer(EventLog& log)
        : m_log(log)
    {}

    void forgetLastSyntheticMousePoint() override { m_log.add("pointer forget"); }

    void postOwnButtonUp(Button button, Point point) override
    {
        m_log.add(std::string("pointer up ") + (button == Button::right ? "right" : "left") + " "
                  + std::to_string(static_cast<int>(point.x)) + "," + std::to_string(static_cast<int>(point.y)));
    }

    void postOwnButtonDown(Button button, Point point) override
    {
        m_log.add(std::string("pointer down ") + (button == Button::right ? "right" : "left") + " "
                  + std::to_string(static_cast<int>(point.x)) + "," + std::to_string(static_cast<int>(point.y)));
    }

    void postOwnMove(std::optional<Button> heldButton, Point point) override
    {
        const char* kind = !heldButton ? "move" : (*heldButton == Button::right ? "drag right" : "drag left");
        m_log.add(std::string("pointer ") + kind + " " + std::to_string(static_cast<int>(point.x)) + ","
                  + std::to_string(static_cast<int>(point.y)));
    }

private:
    EventLog& m_log;
};

// The Runner tab's side of the run-slot protocol, as small as the runner needs: it holds a token
// or not, gives it up on release and answers a reacquire with a scripted answer.
class EditorDouble : public std::enable_shared_from_this<EditorDouble>
{
public:
    explicit EditorDouble(EventLog& log)
        : m_log(log)
    {}

    bool holdsSlot = true;
    bool grantOnReacquire = true;

    // Installs both callbacks holding the editor weakly, as the editor does before a run.
    void installOn(AutomationRunner& runner)
    {
        std::weak_ptr<EditorDouble> weak = shared_from_this();
        runner.releaseSlot = [weak] {
            if (auto self = weak.lock())
                self->yieldRunSlot();
        };
        runner.reacquireSlot = [weak](std::stop_token stop) {
            auto self = weak.lock();
            return self && self->reacquireRunSlot(stop);
        };
    }

    void yieldRunSlot()
    {
        m_log.add(holdsSlot ? "editor release" : "editor release (none held)");
        holdsSlot = false;
    }

    bool reacquireRunSlot(std::stop_token stop)
    {
        m_log.add("editor reacquire");
        if (holdsSlot)
            return true;
        if (stop.stop_requested() || !grantOnReacquire)
            return false;
        holdsSlot = true;
        return true;
    }

private:
    EventLog& m_log;
};

// Strips the "[HH:mm:ss] " stamp.
inline std::vector<std::string> messages(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.size() >= 11 && line[0] == '[' ? line.substr(11) : line);
    return out;
}

inline void quietSink(const std::string&) {}

// A runner on doubles: its own dispatcher, preferences file, notification centre, recording
// sleeper, fake listeners, fake power backend and fake pointer, all writing to one event log.
struct RunnerHarness
{
    RunnerHarness()
        : sleeper(events)
        , preferences(dir.path() / "preferences.json")
        , power(std::make_shared<FakePowerAssertions>())
        , pointer(std::make_shared<FakePointer>(events))
        , mouse(std::make_shared<FakeListener>(events, "mouse"))
        , keyboard(std::make_shared<FakeListener>(events, "keyboard"))
    {
        AppLogger::shared().setSink(quietSink);
        MainQueue::drain();
    }

    // Blocks the runner left on the main queue must not outlive the doubles they call.
    ~RunnerHarness() { MainQueue::drain(); }

    // A runner's services on these doubles, pausing on `pauses`.
    RunnerServices runnerServices(Sleeper& pauses)
    {
        return RunnerServices{.dispatcher = dispatcher,
                              .preferences = preferences,
                              .debugWindow = debugWindow,
                              .power = power,
                              .sleeper = pauses,
                              .notifications = center,
                              .pointer = pointer};
    }

    // The same on the recording sleeper.
    RunnerServices runnerServices() { return runnerServices(sleeper); }

    AutomationRunner& makeRunner()
    {
        RunnerServices services = runnerServices();
        services.hideApplication = [this] {
            events.add("hide application");
        };
        services.jitterDraw = [this] {
            std::lock_guard lock(drawMutex);
            if (draws.empty())
                return std::uint64_t{0};
            auto r = draws.front();
            draws.erase(draws.begin());
            return r;
        };
        runner = std::make_unique<AutomationRunner>(mouse, keyboard, std::move(services));
        return *runner;
    }

    // A handler that records "<handler> <action name>" and then runs `extra`.
    ActionHandler recorder(const std::string& label, std::function<void(const ActionContext&)> extra = {})
    {
        return [this, label, extra](const ActionContext& context) {
            std::string event = label + " " + context.action->name();
            if (!context.argument.empty())
                event += " [" + context.argument + "]";
            events.add(event);
            if (extra)
                extra(context);
        };
    }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    TempDir dir;
    EventLog events;
    RecordingSleeper sleeper;
    Preferences preferences;
    ActionDispatcher dispatcher;
    OCRDebugWindow debugWindow;
    NotificationCenter center;
    std::shared_ptr<FakePowerAssertions> power;
    std::shared_ptr<FakePointer> pointer;
    std::shared_ptr<FakeListener> mouse;
    std::shared_ptr<FakeListener> keyboard;
    std::mutex drawMutex;
    std::vector<std::uint64_t> draws;
    std::unique_ptr<AutomationRunner> runner;
};

inline AutoActionPtr makeAction(ActionType type, std::string name, ActionFields fields = {})
{
    return AutoAction::create(std::move(type), std::move(name), std::move(fields));
}

// Polls `condition` every millisecond until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

}  // namespace zemblaro::testing

#pragma once

#include "core/AutoAction.h"

#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

namespace zemblaro {

class AutomationRunner;

// What a handler gets for one action: the runner whose fields it reads and writes, the action,
// the run's stop token and, for the wait-until-time and open-browser kinds, the value the step
// hands over (the action's text, the address carried by the kind).
struct ActionContext
{
    AutomationRunner& runner;
    const AutoActionPtr& action;
    std::stop_token stopToken;
    std::string argument;

    // An interruptible pause on the runner's sleeper; throws CancellationError on a stop.
    void pause(std::chrono::milliseconds duration) const;
};

// A handler runs on the run's thread. It reports a failure by throwing (logged, the run goes on)
// and a stop by throwing CancellationError (the run ends).
using ActionHandler = std::function<void(const ActionContext&)>;

// The skip condition: (the action's expression as stored, the runner's key) -> skip the action.
// It runs synchronously on the run's thread and never throws by contract.
using SkipConditionEvaluator = std::function<bool(const std::string& expression, const std::string& runnerKey)>;

// Raised when an action's kind has no handler in this build; the run loop logs it like any
// other failure and goes on.
class HandlerUnavailableError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The handlers of the action kinds, registered by the folders that own them (the engine never
// includes them). Keyed by kind and, for the wait, OCR and image-match kinds, by mode; the
// address of the open-browser kind is not part of the key. Registrations usually happen once at
// start-up; lookups are safe from any thread at any time.
class ActionDispatcher
{
public:
    // Installs (or replaces) the handler of `type`'s kind and mode. Answers false, and installs
    // nothing, for the wait for Enter, which the step performs itself.
    bool registerHandler(const ActionType& type, ActionHandler handler);

    // The three entry points of the AI, puzzle and table-capture actions.
    void registerAIHandler(ActionHandler handler);
    void registerPuzzleHandler(ActionHandler handler);
    void registerTableCaptureHandler(ActionHandler handler);

    void setSkipConditionEvaluator(SkipConditionEvaluator evaluator);

    // Copies, empty when nothing is registered.
    ActionHandler handler(const ActionType& type) const;
    SkipConditionEvaluator skipConditionEvaluator() const;

    // The handler's name for messages ("runOCRSwitch", "runClick", ...).
    static std::string handlerName(const ActionType& type);

private:
    using Key = std::pair<int, int>;
    static Key keyOf(const ActionType& type);

    mutable std::shared_mutex m_mutex;
    std::map<Key, ActionHandler> m_handlers;
    SkipConditionEvaluator m_skipEvaluator;
};

}  // namespace zemblaro

#pragma once

#include "core/AppLogger.h"
#include "engine/ActionDispatcher.h"
#include "stores/VariableStore.h"

#include <memory>
#include <string>
#include <vector>

namespace zemblaro {

// Where a skip condition reads the user's variables.
class SkipConditionVariables
{
public:
    virtual ~SkipConditionVariables() = default;
    // Every variable in the store's order (each group's variables in place). Read afresh each call.
    virtual std::vector<Variable> allVariables() const = 0;
    // The text with its "{name}" placeholders expanded; what cannot be worked out stays as written.
    virtual std::string substitutePlaceholders(const std::string& text) const = 0;
};

// Evaluates an action's skip condition: a JavaScript expression that, when true, skips the
// action. Every evaluation runs in a context of its own with the variables as globals and
// `getVariable(name)`; nothing is kept between evaluations. Every failure answers false, so the
// action is performed: a syntax error, a thrown value or a condition that runs too long is logged
// as a warning line.
//
// Synchronous, on the caller's thread; several threads may evaluate at once.
class SkipConditionScript
{
public:
    static constexpr const char* errorPrefix = "⚠️ Skip condition error: ";
    // The CPU time a condition may take before it is cut off.
    static constexpr double defaultTimeLimitSeconds = 1.0;

    // Warning lines go to `logger`, which must outlive the evaluator.
    explicit SkipConditionScript(std::shared_ptr<const SkipConditionVariables> variables,
                                 double timeLimitSeconds = defaultTimeLimitSeconds,
                                 AppLogger& logger = AppLogger::shared());

    // True means that the action is skipped. Its warning lines go to the buffer of `runnerKey`,
    // or to the active Runner tab when the key is empty.
    bool evaluate(const std::string& expression, const std::string& runnerKey = {}) const;

    // The text of the line logged when a condition was cut off.
    static std::string timeLimitMessage(double seconds);

private:
    std::shared_ptr<const SkipConditionVariables> m_variables;
    double m_timeLimitSeconds;
    AppLogger& m_logger;
};

// The variables of `store` with its placeholder expansion. The store must outlive the result.
std::shared_ptr<const SkipConditionVariables> skipConditionVariables(const VariableStore& store);

// The seam the runner calls: skip conditions over the variables of `store`, which must outlive
// the evaluator. A blank condition answers false without starting an engine.
SkipConditionEvaluator skipConditionEvaluator(const VariableStore& store);

// True when `key` may become a global of a skip condition: not empty, first a letter, "_" or "$",
// then letters, number characters, "_" or "$" (letters and numbers in the Unicode sense).
bool isSkipConditionGlobalName(const std::string& key);

}  // namespace zemblaro

#include "script/SkipCondition.h"

#include "core/NumberText.h"
#include "core/Unicode.h"
#include "script/JavaScript.h"
#include "stores/Placeholders.h"

#include <optional>
#include <unicode/uchar.h>

namespace zemblaro {

namespace {

constexpr const char* getVariableName = "getVariable";

// Letters are the Alphabetic characters, numbers those with a numeric type (digits, "²", "Ⅻ").
bool isLetter(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool isNumberCharacter(char32_t c)
{
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

js::Value typedValue(js::Context& context, const Variable& variable)
{
    if (variable.type == VariableType::number) {
        if (auto number = parseDecimal(variable.value))
            return context.number(*number);
    }
    return context.string(variable.value);
}

void logLine(AppLogger& logger, const std::string& message, const std::string& runnerKey)
{
    if (runnerKey.empty())
        logger.log(message);
    else
        logger.log(message, runnerKey);
}

class StoreVariables final : public SkipConditionVariables
{
public:
    explicit StoreVariables(const VariableStore& store)
        : m_store(store)
    {}

    std::vector<Variable> allVariables() const override { return m_store.allVariables(); }

    std::string substitutePlaceholders(const std::string& text) const override
    {
        return zemblaro::substitutePlaceholders(text, m_store);
    }

private:
    const VariableStore& m_store;
};

// Making a context group costs most of an evaluation and leaves timers behind on the thread, so
// each evaluating thread keeps one; every evaluation still gets a global context of its own.
//
// A group lives for kEvaluationsPerGroup evaluations only: the engine's collector falls behind
// thousands of short-lived global contexts in one group, and a long run of conditions then grew
// by about a kilobyte per evaluation that never came back. Releasing the group frees its heap
// whole, and one group per thousand evaluations costs next to nothing.
constexpr int kEvaluationsPerGroup = 1000;

struct ThreadContextGroup
{
    std::optional<js::ContextGroup> group;
    int evaluations = 0;
};

ThreadContextGroup& threadContextGroupSlot()
{
    thread_local ThreadContextGroup slot;
    return slot;
}

js::ContextGroup* threadContextGroup()
{
    auto& slot = threadContextGroupSlot();
    if (slot.group && ++slot.evaluations > kEvaluationsPerGroup)
        slot.group.reset();
    if (!slot.group) {
        slot.group = js::ContextGroup::create();
        slot.evaluations = 1;
    }
    return slot.group ? &*slot.group : nullptr;
}

void dropThreadContextGroup()
{
    threadContextGroupSlot().group.reset();
}

}  // namespace

std::shared_ptr<const SkipConditionVariables> skipConditionVariables(const VariableStore& store)
{
    return std::make_shared<StoreVariables>(store);
}

SkipConditionEvaluator skipConditionEvaluator(const VariableStore& store)
{
    auto evaluator = std::make_shared<const SkipConditionScript>(skipConditionVariables(store));
    return [evaluator](const std::string& expression, const std::string& runnerKey) {
        return evaluator->evaluate(expression, runnerKey);
    };
}

bool isSkipConditionGlobalName(const std::string& key)
{
    if (key.empty() || !unicode::isValidUtf8(key))
        return false;
    bool first = true;
    // A character is judged by its first scalar, so a letter with combining marks stays a letter.
    for (const auto& cluster : unicode::graphemeClusters(key)) {
        auto scalars = unicode::codePoints(cluster);
        if (scalars.empty())
            return false;
        char32_t c = scalars.front();
        bool ok = isLetter(c) || c == U'_' || c == U'$' || (!first && isNumberCharacter(c));
        if (!ok)
            return false;
        first = false;
    }
    return true;
}

SkipConditionScript::SkipConditionScript(std::shared_ptr<const SkipConditionVariables> variables,
                                         double timeLimitSeconds,
                                         AppLogger& logger)
    : m_variables(std::move(variables))
    , m_timeLimitSeconds(timeLimitSeconds)
    , m_logger(logger)
{}

std::string SkipConditionScript::timeLimitMessage(double seconds)
{
    return std::string(errorPrefix) + "no result within " + compactString(seconds) + " s, cut off";
}

bool SkipConditionScript::evaluate(const std::string& expression, const std::string& runnerKey) const
{
    std::string trimmed = unicode::trimmed(expression);
    if (trimmed.empty())
        return false;
    std::string expanded = m_variables ? m_variables->substitutePlaceholders(trimmed) : trimmed;

    js::ContextGroup* group = threadContextGroup();
    if (!group)
        return false;
    auto context = js::Context::create(*group);
    if (!context)
        return false;
    // A condition that never ends must neither hang the run nor hold the run slot.
    group->setExecutionTimeLimit(m_timeLimitSeconds, [] { return true; });

    // A group whose script was cut off stays marked as such; the next evaluation gets a new one.
    struct DropCutOffGroup
    {
        js::ContextGroup* group;

        ~DropCutOffGroup()
        {
            if (group->executionWasTerminated())
                dropThreadContextGroup();
        }
    } dropCutOff{group};

    // The exception handler's work: set the error flag and log the engine's message.
    bool errorRaised = false;
    auto handleException = [&](const js::Value& exception) {
        errorRaised = true;
        if (group->executionWasTerminated()) {
            logLine(m_logger, timeLimitMessage(m_timeLimitSeconds), runnerKey);
            return;
        }
        auto text = exception.isEmpty() ? std::nullopt : exception.toString();
        logLine(m_logger, std::string(errorPrefix) + text.value_or("?"), runnerKey);
    };

    auto variables = m_variables;
    context->setGlobalFunction(getVariableName, [variables](js::Context& ctx, const std::vector<js::Value>& arguments) {
        // The name arrives as text; a value without a text form (a symbol) throws, as in any
        // conversion to a string, so the condition fails instead of reading null.
        js::Value conversionError;
        auto name = arguments.empty() ? ctx.undefined().toString() : arguments.front().toString(&conversionError);
        if (!name)
            return js::Completion::throwing(conversionError);
        if (!variables)
            return js::Completion::returning(ctx.null());
        auto all = variables->allVariables();
        // The last variable with the key wins; keys compare as the store compares them.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (canonicallyEqual(it->key, *name))
                return js::Completion::returning(typedValue(ctx, *it));
        }
        return js::Completion::returning(ctx.null());
    });
    if (m_variables) {
        for (const auto& variable : m_variables->allVariables()) {
            if (isSkipConditionGlobalName(variable.key))
                context->setGlobal(variable.key, typedValue(*context, variable));
        }
    }

    auto completion = context->evaluate("(" + expanded + ")");
    if (completion.threw) {
        handleException(completion.exception);
        return false;
    }
    if (completion.value.isEmpty() || errorRaised)
        return false;
    return completion.value.toBoolean();
}

}  // namespace zemblaro

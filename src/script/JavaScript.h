#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's opaque handle types, declared here so that users of this wrapper need no engine
// headers.
struct OpaqueJSContextGroup;
struct OpaqueJSContext;
struct OpaqueJSValue;

namespace zemblaro::js {

class Context;

// A JavaScript value, kept alive for as long as a handle to it exists. An empty handle stands for
// "no value" (an evaluation that failed). A handle also keeps its context alive.
//
// Use a value only on the thread that runs its context.
class Value
{
public:
    Value() = default;
    Value(const OpaqueJSContext* context, const OpaqueJSValue* value);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value other) noexcept;
    ~Value();

    bool isEmpty() const { return m_value == nullptr; }

    bool isUndefined() const;
    bool isNull() const;
    bool isBoolean() const;
    bool isNumber() const;
    bool isString() const;
    bool isObject() const;

    // JavaScript truthiness: false for false, 0, NaN, "", null, undefined (and an empty handle).
    bool toBoolean() const;
    // The value as a number (NaN when the conversion throws).
    double toNumber() const;
    // The value's string form as UTF-8; nothing for an empty handle or when the conversion throws,
    // in which case `exception`, when given, receives the thrown value.
    std::optional<std::string> toString(Value* exception = nullptr) const;

    // Object properties. Reading a missing property, or from a value that is no object, gives
    // undefined; a getter that throws gives an empty handle.
    Value property(std::string_view name) const;
    // False when the value is no object or setting threw.
    bool setProperty(std::string_view name, const Value& value) const;
    // The enumerable own property names of an object, in the engine's order; empty otherwise.
    std::vector<std::string> propertyNames() const;
    bool isArray() const;
    // The elements of an array (by its "length"); nothing for a value that is no array.
    std::optional<std::vector<Value>> arrayElements() const;

    const OpaqueJSValue* raw() const { return m_value; }

    OpaqueJSContext* context() const { return m_context; }

private:
    OpaqueJSContext* m_context = nullptr;
    const OpaqueJSValue* m_value = nullptr;
};

// The end of an evaluation or a host call: its value, or the thrown exception.
struct Completion
{
    Value value;
    Value exception;
    bool threw = false;

    static Completion returning(Value v) { return {std::move(v), {}, false}; }

    static Completion throwing(Value e) { return {{}, std::move(e), true}; }
};

// A host function: called with the calling context and the arguments; answers its result or a
// value to throw. A C++ exception that escapes it is thrown into JavaScript as an Error.
using HostFunction = std::function<Completion(Context& context, const std::vector<Value>& arguments)>;

// A group of contexts sharing one virtual machine, and the place of the execution time limit.
class ContextGroup
{
public:
    // Nothing when the engine cannot make one.
    static std::optional<ContextGroup> create();

    // Asks `shouldTerminate` each time the group's JavaScript has run `seconds` of CPU time; true
    // ends the running script with an uncatchable termination, false lets it go on and arms the
    // limit again. Host functions that block do not count: they wait on a cancellable condition.
    void setExecutionTimeLimit(double seconds, std::function<bool()> shouldTerminate);
    void clearExecutionTimeLimit();

    // True once the time limit ended a script of this group.
    bool executionWasTerminated() const;

    const OpaqueJSContextGroup* raw() const;

    struct State;

private:
    explicit ContextGroup(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}

    std::shared_ptr<State> m_state;
    friend class Context;
};

// A global JavaScript context. Copies share the same context.
class Context
{
public:
    // A new context in `group`; nothing when the engine cannot make one.
    static std::optional<Context> create(const ContextGroup& group);

    // A handle to the context of a host call.
    explicit Context(const OpaqueJSContext* context);

    Context(const Context& other);
    Context(Context&& other) noexcept;
    Context& operator=(Context other) noexcept;
    ~Context();

    // Evaluates a script; an exception (a syntax error included) comes back as a value.
    Completion evaluate(std::string_view source, std::string_view sourceName = {});

    Value globalObject() const;
    // Sets a property of the global object. False when setting threw.
    bool setGlobal(std::string_view name, const Value& value);
    void setGlobalFunction(std::string_view name, HostFunction function);

    // Calls `function` with `arguments` and the global object as `this`.
    Completion call(const Value& function, const std::vector<Value>& arguments);

    Value string(std::string_view text) const;
    Value number(double value) const;
    Value boolean(bool value) const;
    Value null() const;
    Value undefined() const;
    // A new Error object with `message`.
    Value error(std::string_view message) const;
    // A new empty object, and a new array of `elements`.
    Value object() const;
    Value array(const std::vector<Value>& elements) const;
    // The text JSON.stringify gives for `value`; nothing when it gives undefined or throws.
    std::optional<std::string> jsonText(const Value& value) const;

    OpaqueJSContext* raw() const { return m_context; }

private:
    Context(OpaqueJSContext* context, std::shared_ptr<ContextGroup::State> group);

    OpaqueJSContext* m_context = nullptr;
    // Keeps the time-limit callback's state alive while the context can run.
    std::shared_ptr<ContextGroup::State> m_group;
};

}  // namespace zemblaro::js

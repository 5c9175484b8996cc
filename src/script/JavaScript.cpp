/*
 * Wraps the JavaScriptCore C API in C++ handles that hold the engine's reference counts and
 * garbage-collection protection. Text crosses the border as UTF-8 outside and UTF-16 inside, and
 * engine exceptions come back as completions, empty handles or missing optionals. A script runs
 * through a context made in a group; when it calls a host function, the engine enters a C callback
 * that wraps the arguments, runs the stored C++ function and unwraps its completion. A time limit
 * set on the group calls back into state that the group and its contexts share, so that state
 * outlives the contexts created in it.
 */
#include "script/JavaScript.h"

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <unicode/ustring.h>
#include <utility>

// Exported by JavaScriptCore but missing from its public headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
// C linkage carries no parameter types, so a declaration that differs from the engine's own would
// still link and then misbehave at run time.
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group,
                                                   double limit,
                                                   JSShouldTerminateCallback callback,
                                                   void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace zemblaro::js {

namespace {

// Owns a JSStringRef.
class JSString
{
public:
    // Converts in two passes: the first has no buffer and only measures, the second writes.
    // Malformed bytes become U+FFFD instead of failing. The length is in UTF-16 units, so a
    // four-byte emoji gives 2.
    explicit JSString(std::string_view utf8)
    {
        std::u16string utf16;
        if (!utf8.empty()) {
            int32_t length = 0;
            UErrorCode status = U_ZERO_ERROR;
            u_strFromUTF8WithSub(
                nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
            utf16.resize(static_cast<std::size_t>(length));
            // Measuring without a buffer leaves an overflow error in the status, and ICU calls
            // return at once when handed a failed status. Without this reset the second pass would
            // write nothing.
            status = U_ZERO_ERROR;
            u_strFromUTF8WithSub(reinterpret_cast<UChar*>(utf16.data()),
                                 length,
                                 nullptr,
                                 utf8.data(),
                                 static_cast<int32_t>(utf8.size()),
                                 0xFFFD,
                                 nullptr,
                                 &status);
            // The buffer has no room for a terminating zero. ICU reports that as a warning, which
            // does not count as a failure here.
            if (U_FAILURE(status))
                utf16.clear();
        }
        m_string = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(utf16.data()), utf16.size());
    }

    ~JSString() { JSStringRelease(m_string); }

    // A copy would release the same string a second time in its destructor.
    JSString(const JSString&) = delete;
    JSString& operator=(const JSString&) = delete;

    JSStringRef get() const { return m_string; }

private:
    JSStringRef m_string;
};

// Borrows the string: callers that own it must still release it afterwards. As in the opposite
// direction, a measuring pass sets the size for the writing pass.
std::string toUtf8(JSStringRef string)
{
    const JSChar* chars = JSStringGetCharactersPtr(string);
    auto count = static_cast<int32_t>(JSStringGetLength(string));
    if (count == 0)
        return {};
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Lone surrogates become U+FFFD.
    u_strToUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const UChar*>(chars), count, 0xFFFD, nullptr, &status);
    std::string out(static_cast<std::size_t>(length), '\0');
    // Clears the overflow error of the measuring pass, which would otherwise make the second call
    // return without writing.
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(
        out.data(), length, nullptr, reinterpret_cast<const UChar*>(chars), count, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    return out;
}

// The class of host-function objects; their private data is a heap HostFunction.
JSValueRef callHost(JSContextRef ctx,
                    JSObjectRef function,
                    JSObjectRef,
                    size_t argumentCount,
                    const JSValueRef arguments[],
                    JSValueRef* exception)
{
    auto* host = static_cast<HostFunction*>(JSObjectGetPrivate(function));
    // Calling an empty std::function would throw, so a function object without a target answers
    // undefined instead.
    if (!host || !*host)
        return JSValueMakeUndefined(ctx);
    Context context(ctx);
    // C++ exceptions must not unwind through the engine's C frames, so both handlers below turn
    // them into JavaScript errors.
    try {
        std::vector<Value> args;
        args.reserve(argumentCount);
        // Each argument gets its own protected handle, so a host function may keep copies after
        // the call ends.
        for (size_t i = 0; i < argumentCount; ++i)
            args.emplace_back(ctx, arguments[i]);
        Completion result = (*host)(context, args);
        if (result.threw) {
            // A completion that threw without a value still has to throw, so undefined stands in
            // for the empty handle. A null exception would tell the engine that nothing was
            // thrown.
            if (exception)
                *exception = result.exception.isEmpty() ? JSValueMakeUndefined(ctx) : result.exception.raw();
            return JSValueMakeUndefined(ctx);
        }
        return result.value.isEmpty() ? JSValueMakeUndefined(ctx) : result.value.raw();
    } catch (const std::exception& e) {
        if (exception)
            *exception = context.error(e.what()).raw();
    } catch (...) {
        if (exception)
            *exception = context.error("host function failed").raw();
    }
    return JSValueMakeUndefined(ctx);
}

// Runs when the engine discards the function object, and ends the ownership that setGlobalFunction
// handed over. An object with no private data is harmless, as deleting null does nothing.
void finalizeHost(JSObjectRef object)
{
    delete static_cast<HostFunction*>(JSObjectGetPrivate(object));
}

JSClassRef hostFunctionClass()
{
    // Made once, on first use, and kept for the life of the process. The initialization of a local
    // static is thread-safe, so contexts on different threads can share the class.
    static JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "HostFunction";
        definition.callAsFunction = callHost;
        definition.finalize = finalizeHost;
        return JSClassCreate(&definition);
    }();
    return cls;
}

}  // namespace

// ---- Value

Value::Value(const OpaqueJSContext* context, const OpaqueJSValue* value)
{
    // Either pointer missing gives an empty handle, so the two members are set together or not at
    // all. The destructor and the copy constructor rely on this when they test just the context.
    if (!context || !value)
        return;
    // The global context is retained because the context passed to a callback may be valid just
    // for that call, while this handle can live longer.
    m_context = JSGlobalContextRetain(JSContextGetGlobalContext(context));
    m_value = value;
    // The collector does not see pointers stored in C++ heap objects, so without protection the
    // value could be collected while this handle still names it.
    JSValueProtect(m_context, m_value);
}

Value::Value(const Value& other)
    : m_context(other.m_context)
    , m_value(other.m_value)
{
    if (m_context) {
        JSGlobalContextRetain(m_context);
        // Protection is counted, so each copy adds one and its destructor takes one away.
        JSValueProtect(m_context, m_value);
    }
}

// Takes over the source's retain and protection without touching the counts. The source is left
// empty, so its destructor releases nothing.
Value::Value(Value&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr))
    , m_value(std::exchange(other.m_value, nullptr))
{}

// The parameter is already a copy or a moved value, so swapping is enough: the old value leaves
// with `other` and is released by its destructor. Self-assignment needs no special case.
Value& Value::operator=(Value other) noexcept
{
    std::swap(m_context, other.m_context);
    std::swap(m_value, other.m_value);
    return *this;
}

Value::~Value()
{
    if (m_context) {
        // Unprotecting needs a live context, and this handle may hold the last reference to it, so
        // the release comes second.
        JSValueUnprotect(m_context, m_value);
        JSGlobalContextRelease(m_context);
    }
}

// An empty handle answers false here and in the other type tests, so "not undefined" does not
// prove that there is a value.
bool Value::isUndefined() const
{
    return m_value && JSValueIsUndefined(m_context, m_value);
}

bool Value::isNull() const
{
    return m_value && JSValueIsNull(m_context, m_value);
}

bool Value::isBoolean() const
{
    return m_value && JSValueIsBoolean(m_context, m_value);
}

bool Value::isNumber() const
{
    return m_value && JSValueIsNumber(m_context, m_value);
}

bool Value::isString() const
{
    return m_value && JSValueIsString(m_context, m_value);
}

bool Value::isObject() const
{
    return m_value && JSValueIsObject(m_context, m_value);
}

bool Value::toBoolean() const
{
    return m_value && JSValueToBoolean(m_context, m_value);
}

double Value::toNumber() const
{
    if (!m_value)
        return std::nan("");
    JSValueRef exception = nullptr;
    // Converting an object can run its valueOf or toString, so script code may execute inside this
    // call. A Symbol throws and gives NaN.
    double n = JSValueToNumber(m_context, m_value, &exception);
    return exception ? std::nan("") : n;
}

std::optional<std::string> Value::toString(Value* exception) const
{
    if (!m_value)
        return std::nullopt;
    JSValueRef thrown = nullptr;
    JSStringRef string = JSValueToStringCopy(m_context, m_value, &thrown);
    if (thrown || !string) {
        if (string)
            JSStringRelease(string);
        // If the engine gave neither a string nor an exception, the caller's slot receives an
        // empty handle.
        if (exception)
            *exception = Value(m_context, thrown);
        return std::nullopt;
    }
    std::string text = toUtf8(string);
    JSStringRelease(string);
    return text;
}

Value Value::property(std::string_view name) const
{
    // Primitives are not boxed, so asking a string for its "length" gives undefined. An empty
    // handle has no context to make undefined in and stays empty.
    if (!isObject())
        return m_context ? Value(m_context, JSValueMakeUndefined(m_context)) : Value();
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    if (!object)
        return {};
    JSString key(name);
    JSValueRef exception = nullptr;
    // A getter or a proxy may run script here, so two reads of the same name can give different
    // results.
    JSValueRef result = JSObjectGetProperty(m_context, object, key.get(), &exception);
    if (exception || !result)
        return {};
    return Value(m_context, result);
}

bool Value::setProperty(std::string_view name, const Value& value) const
{
    if (!isObject())
        return false;
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    if (!object)
        return false;
    JSString key(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(m_context,
                        object,
                        key.get(),
                        value.isEmpty() ? JSValueMakeUndefined(m_context) : value.raw(),
                        kJSPropertyAttributeNone,
                        &exception);
    return exception == nullptr;
}

std::vector<std::string> Value::propertyNames() const
{
    std::vector<std::string> names;
    if (!isObject())
        return names;
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    if (!object)
        return names;
    JSPropertyNameArrayRef array = JSObjectCopyPropertyNames(m_context, object);
    const std::size_t count = JSPropertyNameArrayGetCount(array);
    names.reserve(count);
    // The array owns the names it returns, so they are converted before it is released and are not
    // released one by one.
    for (std::size_t i = 0; i < count; ++i)
        names.push_back(toUtf8(JSPropertyNameArrayGetNameAtIndex(array, i)));
    JSPropertyNameArrayRelease(array);
    return names;
}

bool Value::isArray() const
{
    return m_value && JSValueIsArray(m_context, m_value);
}

std::optional<std::vector<Value>> Value::arrayElements() const
{
    if (!isArray())
        return std::nullopt;
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    if (!object)
        return std::nullopt;
    const double length = property("length").toNumber();
    // An array of more elements than memory holds cannot exist; the bound only guards the cast.
    if (!(length >= 0) || length > 4294967295.0)
        return std::nullopt;
    std::vector<Value> elements;
    const auto count = static_cast<unsigned>(length);
    elements.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        JSValueRef exception = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(m_context, object, i, &exception);
        // One element that throws voids the whole result, so callers never get a shortened list. A
        // hole in the array reads as undefined and is kept.
        if (exception || !element)
            return std::nullopt;
        elements.emplace_back(m_context, element);
    }
    return elements;
}

// ---- ContextGroup

struct ContextGroup::State
{
    JSContextGroupRef group = nullptr;
    // Guards the two fields below, which the limit callback reads and setExecutionTimeLimit
    // writes. The termination flag is atomic and needs no lock.
    std::mutex mutex;
    double seconds = 0;
    std::function<bool()> shouldTerminate;
    std::atomic<bool> terminated{false};

    // Contexts hold their own references to the group, so it can outlive this release. The limit
    // is cleared first so that the engine keeps no pointer to this freed state.
    ~State()
    {
        if (group) {
            JSContextGroupClearExecutionTimeLimit(group);
            JSContextGroupRelease(group);
        }
    }

    static bool onLimit(JSContextRef, void* opaque)
    {
        auto* state = static_cast<State*>(opaque);
        std::function<bool()> ask;
        double seconds;
        {
            // The question is copied under the lock but asked outside it, so it may take its time
            // or set a new limit without deadlocking on this mutex.
            std::lock_guard lock(state->mutex);
            ask = state->shouldTerminate;
            seconds = state->seconds;
        }
        // Ending the script is the default: a missing question and one that throws both terminate
        // it, so a broken check cannot let a script run on.
        bool terminate = true;
        try {
            terminate = !ask || ask();
        } catch (...) {
            terminate = true;
        }
        if (terminate) {
            state->terminated = true;
            return true;
        }
        // The engine does not call again unless the limit is set anew.
        JSContextGroupSetExecutionTimeLimit(state->group, seconds, &State::onLimit, state);
        return false;
    }
};

std::optional<ContextGroup> ContextGroup::create()
{
    JSContextGroupRef group = JSContextGroupCreate();
    if (!group)
        return std::nullopt;
    auto state = std::make_shared<State>();
    // From here the state owns the group, and its destructor releases it once the last group or
    // context handle is gone.
    state->group = group;
    return ContextGroup(std::move(state));
}

void ContextGroup::setExecutionTimeLimit(double seconds, std::function<bool()> shouldTerminate)
{
    {
        // Stored before the limit is armed below, so a callback that fires soon after sees the new
        // question and interval.
        std::lock_guard lock(m_state->mutex);
        m_state->seconds = seconds;
        m_state->shouldTerminate = std::move(shouldTerminate);
    }
    JSContextGroupSetExecutionTimeLimit(m_state->group, seconds, &State::onLimit, m_state.get());
}

void ContextGroup::clearExecutionTimeLimit()
{
    // Only disarms the engine; the stored question and whatever it captured stay until they are
    // replaced or the state is destroyed.
    JSContextGroupClearExecutionTimeLimit(m_state->group);
}

bool ContextGroup::executionWasTerminated() const
{
    // Once set, the flag is not reset by a new limit, so it also reads true for later scripts of
    // the same group.
    return m_state->terminated;
}

const OpaqueJSContextGroup* ContextGroup::raw() const
{
    return m_state->group;
}

// ---- Context

Context::Context(OpaqueJSContext* context, std::shared_ptr<ContextGroup::State> group)
    : m_context(context)
    , m_group(std::move(group))
{}

std::optional<Context> Context::create(const ContextGroup& group)
{
    JSGlobalContextRef context = JSGlobalContextCreateInGroup(group.m_state->group, nullptr);
    if (!context)
        return std::nullopt;
    // The new context already carries one reference, and this constructor adopts it without
    // retaining. The public constructor, which borrows its argument, has to retain.
    return Context(context, group.m_state);
}

// Leaves the group state empty, so such a handle does not keep the limit callback's state alive.
// That is left to the context made by create.
Context::Context(const OpaqueJSContext* context)
    : m_context(context ? JSGlobalContextRetain(JSContextGetGlobalContext(context)) : nullptr)
{}

Context::Context(const Context& other)
    : m_context(other.m_context ? JSGlobalContextRetain(other.m_context) : nullptr)
    , m_group(other.m_group)
{}

Context::Context(Context&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr))
    , m_group(std::move(other.m_group))
{}

Context& Context::operator=(Context other) noexcept
{
    std::swap(m_context, other.m_context);
    std::swap(m_group, other.m_group);
    return *this;
}

// The body runs before the members are destroyed, so the context is released while its group state
// still exists.
Context::~Context()
{
    if (m_context)
        JSGlobalContextRelease(m_context);
}

Completion Context::evaluate(std::string_view source, std::string_view sourceName)
{
    JSString script(source);
    // Optional because a JSString cannot be reassigned; an unnamed script passes null for its
    // source instead of an empty string.
    std::optional<JSString> name;
    if (!sourceName.empty())
        name.emplace(sourceName);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(m_context, script.get(), nullptr, name ? name->get() : nullptr, 1, &exception);
    // A null result without an exception still counts as a throw, with an empty handle as the
    // thrown value. Callers should therefore test `threw`, not the exception.
    if (exception || !result)
        return Completion::throwing(Value(m_context, exception));
    return Completion::returning(Value(m_context, result));
}

Value Context::globalObject() const
{
    return Value(m_context, JSContextGetGlobalObject(m_context));
}

bool Context::setGlobal(std::string_view name, const Value& value)
{
    JSString property(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(m_context,
                        JSContextGetGlobalObject(m_context),
                        property.get(),
                        value.isEmpty() ? JSValueMakeUndefined(m_context) : value.raw(),
                        kJSPropertyAttributeNone,
                        &exception);
    return exception == nullptr;
}

void Context::setGlobalFunction(std::string_view name, HostFunction function)
{
    // The heap copy belongs to the JavaScript object from here on, and finalizeHost deletes it. A
    // script that overwrites the global name can make it collectable.
    JSObjectRef object = JSObjectMake(m_context, hostFunctionClass(), new HostFunction(std::move(function)));
    setGlobal(name, Value(m_context, object));
}

Completion Context::call(const Value& function, const std::vector<Value>& arguments)
{
    if (!function.isObject())
        return Completion::throwing(error("not a function"));
    JSObjectRef object = JSValueToObject(m_context, function.raw(), nullptr);
    // Being an object is not enough: a plain object or an array is refused here with the same
    // error as a number.
    if (!object || !JSObjectIsFunction(m_context, object))
        return Completion::throwing(error("not a function"));
    std::vector<JSValueRef> raw;
    raw.reserve(arguments.size());
    // These are borrowed pointers, kept alive by the handles in `arguments`, which outlast the
    // call. Empty handles are passed as undefined so that later arguments keep their positions.
    for (const auto& a : arguments)
        raw.push_back(a.isEmpty() ? JSValueMakeUndefined(m_context) : a.raw());
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectCallAsFunction(m_context, object, nullptr, raw.size(), raw.data(), &exception);
    if (exception || !result)
        return Completion::throwing(Value(m_context, exception));
    return Completion::returning(Value(m_context, result));
}

Value Context::string(std::string_view text) const
{
    JSString s(text);
    return Value(m_context, JSValueMakeString(m_context, s.get()));
}

Value Context::number(double value) const
{
    return Value(m_context, JSValueMakeNumber(m_context, value));
}

Value Context::boolean(bool value) const
{
    return Value(m_context, JSValueMakeBoolean(m_context, value));
}

Value Context::null() const
{
    return Value(m_context, JSValueMakeNull(m_context));
}

Value Context::undefined() const
{
    return Value(m_context, JSValueMakeUndefined(m_context));
}

Value Context::error(std::string_view message) const
{
    // The handle protects the message string while the engine allocates the error object around
    // it.
    Value text = string(message);
    JSValueRef argument = text.raw();
    JSObjectRef object = JSObjectMakeError(m_context, 1, &argument, nullptr);
    return Value(m_context, object);
}

Value Context::object() const
{
    return Value(m_context, JSObjectMake(m_context, nullptr, nullptr));
}

Value Context::array(const std::vector<Value>& elements) const
{
    std::vector<JSValueRef> raw;
    raw.reserve(elements.size());
    // Empty handles become undefined, so the array has as many elements as the vector and indexes
    // match.
    for (const auto& e : elements)
        raw.push_back(e.isEmpty() ? JSValueMakeUndefined(m_context) : e.raw());
    JSValueRef exception = nullptr;
    JSObjectRef array = JSObjectMakeArray(m_context, raw.size(), raw.data(), &exception);
    if (exception || !array)
        return {};
    return Value(m_context, array);
}

std::optional<std::string> Context::jsonText(const Value& value) const
{
    if (value.isEmpty())
        return std::nullopt;
    JSValueRef exception = nullptr;
    // An indent of 0 gives compact text such as {"a":1}. A function or undefined yields a null
    // string with no exception, hence the two tests below.
    JSStringRef text = JSValueCreateJSONString(m_context, value.raw(), 0, &exception);
    if (exception || !text) {
        if (text)
            JSStringRelease(text);
        return std::nullopt;
    }
    std::string out = toUtf8(text);
    JSStringRelease(text);
    return out;
}

}  // namespace zemblaro::js

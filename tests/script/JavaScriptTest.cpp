/*
 * Checks the C++ wrapper round a JavaScript engine: text and values in both directions,
 * exceptions, host functions, time limits, JSON and lifetimes. An evaluation returns a completion
 * with a value or an exception, so script errors arrive as data and not as C++ exceptions. A
 * context is made from a context group, and the time limit is set on the group.
 */
#include "script/JavaScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

using namespace zemblaro;

namespace {

// Gives a test its own group and context, so globals don't leak between tests. The member order
// matters: group must be initialised first because context is created from it.
struct Engine
{
    js::ContextGroup group = *js::ContextGroup::create();
    js::Context context = *js::Context::create(group);
};

TEST(JavaScript, ValuesAndTextRoundTrip)
{
    Engine e;
    // The doubled backslash leaves the escape to the JavaScript parser, which puts a NUL inside
    // the string.
    auto r = e.context.evaluate("'한글 ' + (1 + 2) + '\\u0000end'");
    ASSERT_FALSE(r.threw);
    EXPECT_TRUE(r.value.isString());
    // The length is needed because a plain literal would end at the NUL. Two Hangul syllables of 3
    // bytes, a space, '3', the NUL and 'end' make 6 + 1 + 1 + 1 + 3 = 12 bytes.
    EXPECT_EQ(r.value.toString(), std::string("한글 3\0end", 12));

    e.context.setGlobal("emoji", e.context.string("⚠️👍"));
    // JavaScript counts UTF-16 units: the sign and its variation selector take one each, the thumb
    // a surrogate pair, so 4.
    EXPECT_EQ(e.context.evaluate("emoji.length").value.toNumber(), 4);
    EXPECT_EQ(e.context.evaluate("emoji").value.toString(), "⚠️👍");
    // A lone surrogate has no UTF-8 form, so the replacement character U+FFFD comes out.
    EXPECT_EQ(e.context.evaluate("'\\ud800'").value.toString(), "\xEF\xBF\xBD") << "a lone surrogate";

    EXPECT_TRUE(e.context.evaluate("null").value.isNull());
    EXPECT_TRUE(e.context.evaluate("undefined").value.isUndefined());
    EXPECT_TRUE(e.context.evaluate("({})").value.isObject());
    EXPECT_TRUE(std::isnan(e.context.evaluate("'x'").value.toNumber()));
    // A default-made Value gives no string at all, which differs from an empty string.
    EXPECT_FALSE(js::Value().toString());
    EXPECT_FALSE(js::Value().toBoolean());
}

TEST(JavaScript, ExceptionsAreValues)
{
    Engine e;
    auto syntax = e.context.evaluate("(a; b)");
    EXPECT_TRUE(syntax.threw);
    EXPECT_TRUE(syntax.value.isEmpty());
    // Searching backwards from position 0 is a prefix test, as the wording after the error's name
    // is up to the engine.
    EXPECT_EQ(syntax.exception.toString().value_or("").rfind("SyntaxError", 0), 0u);

    auto thrown = e.context.evaluate("throw 42");
    ASSERT_TRUE(thrown.threw);
    EXPECT_EQ(thrown.exception.toNumber(), 42);
}

TEST(JavaScript, HostFunctionsReturnThrowAndFail)
{
    Engine e;
    e.context.setGlobalFunction("twice", [](js::Context& ctx, const std::vector<js::Value>& args) {
        return js::Completion::returning(ctx.number(args.empty() ? 0 : args[0].toNumber() * 2));
    });
    e.context.setGlobalFunction("refuse", [](js::Context& ctx, const std::vector<js::Value>&) {
        return js::Completion::throwing(ctx.string("__STOP__"));
    });
    e.context.setGlobalFunction("broken", [](js::Context&, const std::vector<js::Value>&) -> js::Completion {
        // A C++ exception from a host function is turned into a JavaScript Error with its message,
        // while the value thrown by refuse arrives as the bare string.
        throw std::runtime_error("no luck");
    });
    EXPECT_EQ(e.context.evaluate("twice(21)").value.toNumber(), 42);
    EXPECT_EQ(e.context.evaluate("twice()").value.toNumber(), 0);

    auto refused = e.context.evaluate("refuse(); 1");
    ASSERT_TRUE(refused.threw);
    EXPECT_EQ(refused.exception.toString(), "__STOP__");
    EXPECT_EQ(e.context.evaluate("try { refuse() } catch (x) { 'caught ' + x }").value.toString(), "caught __STOP__");

    auto broken = e.context.evaluate("broken()");
    ASSERT_TRUE(broken.threw);
    EXPECT_EQ(broken.exception.toString(), "Error: no luck");

    auto f = e.context.evaluate("(function (a, b) { return a + b })").value;
    auto sum = e.context.call(f, {e.context.number(1), e.context.string("x")});
    EXPECT_EQ(sum.value.toString(), "1x");
    // Calling something that is no function is reported in the completion as well.
    EXPECT_TRUE(e.context.call(e.context.number(1), {}).threw);
}

TEST(JavaScript, TimeLimitAsksAgainUntilTold)
{
    Engine e;
    std::atomic<int> asked{0};
    // Going on twice, then ending the loop: the limit is armed again from its callback.
    e.group.setExecutionTimeLimit(0.02, [&] { return ++asked >= 3; });
    // The callback's false lets the loop go on for another period and true ends it: calls one and
    // two give false, call three gives true.
    auto r = e.context.evaluate("for (;;) {}");
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(asked.load(), 3);
    EXPECT_TRUE(e.group.executionWasTerminated());

    // A script within the limit is not touched.
    auto group = *js::ContextGroup::create();
    auto context = *js::Context::create(group);
    // This callback would end the script the first time it was asked, so the full sum, 1000 * 999
    // / 2 = 499500, shows that it was not. A new group is used because the first already counts as
    // terminated.
    group.setExecutionTimeLimit(5, [] { return true; });
    EXPECT_EQ(context.evaluate("let s = 0; for (let i = 0; i < 1000; ++i) s += i; s").value.toNumber(), 499500);
    EXPECT_FALSE(group.executionWasTerminated());
}

TEST(JavaScript, ObjectsArraysAndJSON)
{
    Engine e;
    js::Value object = e.context.object();
    EXPECT_TRUE(object.setProperty("b", e.context.number(1)));
    EXPECT_TRUE(object.setProperty("a", e.context.array({e.context.string("x"), e.context.null()})));
    // Names keep the order of insertion and are not sorted; the JSON text follows the same order.
    EXPECT_EQ(object.propertyNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(e.context.jsonText(object), R"({"b":1,"a":["x",null]})");
    EXPECT_EQ(object.property("b").toNumber(), 1);
    EXPECT_TRUE(object.property("missing").isUndefined());

    auto elements = object.property("a").arrayElements();
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 2u);
    EXPECT_EQ((*elements)[0].toString(), "x");
    EXPECT_TRUE((*elements)[1].isNull());
    EXPECT_FALSE(object.arrayElements()) << "an object is no array";
    EXPECT_FALSE(e.context.number(3).setProperty("x", object));
    EXPECT_TRUE(e.context.number(3).propertyNames().empty());

    // No text comes back either for values without a JSON form, such as undefined and functions,
    // or when converting throws, as with a cycle or a failing getter.
    EXPECT_EQ(e.context.jsonText(e.context.undefined()), std::nullopt);
    EXPECT_EQ(e.context.jsonText(e.context.evaluate("(function () {})").value), std::nullopt);
    EXPECT_EQ(e.context.jsonText(e.context.evaluate("var c = {}; c.c = c; c").value), std::nullopt);
    EXPECT_EQ(e.context.jsonText(e.context.evaluate("({get x() { throw 1; }})").value), std::nullopt);
    // A getter that throws gives an empty Value, whereas a missing property gives undefined.
    EXPECT_TRUE(e.context.evaluate("({get x() { throw 1; }})").value.property("x").isEmpty());
}

TEST(JavaScript, ValuesKeepTheirContextAlive)
{
    // Outlives the engine made in the block below. Its toString method is script code that reads a
    // property, so the conversion after the block needs a living context.
    js::Value kept;
    {
        Engine e;
        kept = e.context.evaluate("({ name: 'kept', toString() { return this.name } })").value;
    }
    EXPECT_EQ(kept.toString(), "kept");
}

}  // namespace

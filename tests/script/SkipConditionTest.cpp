/*
 * Exercises the evaluator that decides from a JavaScript expression whether to skip: placeholders
 * are expanded into the source, variables become globals, and the truthiness of the result is the
 * answer. A failure or a cut-off answers false and logs one line. The first fixture feeds the
 * evaluator from an in-memory variable list and captures the log through the logger's sink; the
 * second derives from it and adds an evaluator over a real VariableStore. The captured lines are
 * global and guarded by a mutex, and SetUp clears them, so tests also call it between cases.
 */
#include "script/SkipCondition.h"

#include "support/TempDir.h"

#include "core/AppLogger.h"
#include "core/Identifier.h"
#include "stores/ImageStores.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace zemblaro;

namespace {

// Variables the test sets; placeholders expand "{key}" to the last value with that key.
class TestVariables final : public SkipConditionVariables
{
public:
    // Order matters and keys may repeat; the last entry of a key wins.
    std::vector<Variable> variables;
    // Counts calls of allVariables so that tests can tell how often the variables were read;
    // mutable because that method is const.
    mutable int reads = 0;

    std::vector<Variable> allVariables() const override
    {
        ++reads;
        return variables;
    }

    // Copies the text from left to right and replaces the placeholders found on the way. For
    // "{count} > 3" with count 5, open is 0 and close is 6, the key is the 5 characters between
    // them, and the result is "5 > 3". Inserted values are not scanned again.
    std::string substitutePlaceholders(const std::string& text) const override
    {
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            auto open = text.find('{', i);
            auto close = open == std::string::npos ? std::string::npos : text.find('}', open);
            // No opening brace, or one that is never closed: the rest is copied as it stands.
            if (close == std::string::npos) {
                out += text.substr(i);
                break;
            }
            out += text.substr(i, open - i);
            auto key = text.substr(open + 1, close - open - 1);
            const Variable* found = nullptr;
            // No break on a match, so that a later variable with the same key replaces an earlier
            // one.
            for (const auto& v : variables)
                if (v.key == key)
                    found = &v;
            out += found ? found->value : text.substr(open, close - open + 1);
            i = close + 1;
        }
        return out;
    }
};

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// Log sink of the fixture. The stamp is 11 characters long, 10 for [HH:mm:ss] and one space; a
// line no longer than that is kept whole.
void captureLine(const std::string& line)
{
    std::lock_guard lock(g_linesMutex);
    // Drop the "[HH:mm:ss] " stamp.
    g_lines.push_back(line.size() > 11 ? line.substr(11) : line);
}

class SkipConditionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppLogger::shared().setSink(&captureLine);
        std::lock_guard lock(g_linesMutex);
        g_lines.clear();
    }

    // The logger is shared, so the sink is taken out again before the next test.
    void TearDown() override { AppLogger::shared().setSink(nullptr); }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(g_linesMutex);
        return g_lines;
    }

    // Appends and never replaces, so setting a key twice leaves two variables with it.
    void set(const std::string& key, const std::string& value, VariableType type = VariableType::text)
    {
        variables->variables.push_back(variable(key, value, type));
    }

    static Variable variable(const std::string& key, const std::string& value, VariableType type)
    {
        Variable v;
        v.id = newIdentifier();
        v.key = key;
        v.value = value;
        v.type = type;
        return v;
    }

    bool eval(const std::string& expression) { return evaluator.evaluate(expression); }

    // Shared with the evaluator below, so changes made here reach it; declared first because the
    // evaluator is built from it.
    std::shared_ptr<TestVariables> variables = std::make_shared<TestVariables>();
    SkipConditionScript evaluator{variables};
};

const std::string prefix = "⚠️ Skip condition error: ";

TEST_F(SkipConditionTest, BlankExpressionAnswersFalseSilently)
{
    EXPECT_FALSE(eval(""));
    EXPECT_FALSE(eval("  \n\t \r\n "));
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(variables->reads, 0) << "no context is made";
}

TEST_F(SkipConditionTest, TruthTable)
{
    struct Case
    {
        const char* expression;
        bool skip;
    };

    // Braces alone are an empty object here, not a block, and objects are truthy even when empty.
    // '0' and 'false' are true because they are strings with content.
    const Case cases[] = {
        {"0", false},
        {"''", false},
        {"null", false},
        {"undefined", false},
        {"NaN", false},
        {"false", false},
        {"'0'", true},
        {"[]", true},
        {"{}", true},
        {"1", true},
        {"  true \n", true},
        {"'false'", true},
        {"-1", true},
        {"1 > 2", false},
        {"(2 > 1) && 'x'", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.expression), c.skip) << c.expression;
    EXPECT_TRUE(lines().empty());
}

TEST_F(SkipConditionTest, NumberVariablesAreTypedOnlyWhenTheWholeTextIsANumber)
{
    set("count", "5", VariableType::number);
    EXPECT_TRUE(eval("count > 3"));
    // The placeholder puts the text 5 into the source, so this runs as 5 > 3, without the global.
    EXPECT_TRUE(eval("{count} > 3"));
    EXPECT_TRUE(eval("count === 5"));
    EXPECT_TRUE(eval("getVariable('count') === 5"));

    variables->variables.clear();
    set("count", "5 ", VariableType::number);
    // The trailing space keeps the value a string, and a string is never strictly equal to 5.
    EXPECT_FALSE(eval("count === 5"));
    EXPECT_TRUE(eval("count === '5 '"));

    const std::pair<const char*, const char*> strings[] = {{"", "''"}, {" 5", "' 5'"}, {"5px", "'5px'"}};
    for (auto [value, literal] : strings) {
        variables->variables = {variable("n", value, VariableType::number)};
        EXPECT_TRUE(eval(std::string("n === ") + literal)) << value;
    }
    // Exponent form counts as a number, 2.5e1 being 25; the text and image types stay strings even
    // when the text is numeric.
    variables->variables = {variable("n", "2.5e1", VariableType::number),
                            variable("t", "7", VariableType::text),
                            variable("img", "IMG-1", VariableType::image)};
    EXPECT_TRUE(eval("n === 25"));
    EXPECT_TRUE(eval("t === '7'"));
    EXPECT_TRUE(eval("img === 'IMG-1'"));
    EXPECT_TRUE(lines().empty());
}

TEST_F(SkipConditionTest, TextPlaceholdersBecomeBareSource)
{
    set("mode", "fast");
    EXPECT_TRUE(eval("mode == 'fast'"));
    EXPECT_TRUE(lines().empty());
    // Becomes fast == 'fast', where the unquoted fast is an unknown name.
    EXPECT_FALSE(eval("{mode} == 'fast'"));
    auto logged = lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(prefix, 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find("ReferenceError"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("fast"), std::string::npos) << logged[0];

    // With a variable keyed fast the bare name resolves.
    set("fast", "fast");
    EXPECT_TRUE(eval("{mode} == 'fast'"));
}

TEST_F(SkipConditionTest, GlobalNamesFollowTheIdentifierRule)
{
    set("my-var", "x");
    set("1abc", "y");
    set("카운트", "3", VariableType::number);
    set("_a$1", "z");
    EXPECT_TRUE(eval("getVariable('my-var') == 'x'"));
    // Looked up through globalThis because my-var written bare would be a subtraction.
    EXPECT_TRUE(eval("typeof globalThis['my-var'] === 'undefined'"));
    EXPECT_TRUE(eval("typeof globalThis['1abc'] === 'undefined' && getVariable('1abc') === 'y'"));
    EXPECT_TRUE(eval("카운트 === 3"));
    EXPECT_TRUE(eval("_a$1 === 'z'"));
    EXPECT_TRUE(eval("getVariable('missing') === null"));

    // A digit or a superscript two may follow the first character but not be it. The last name is
    // a byte that is not valid UTF-8 by itself.
    const std::pair<const char*, bool> names[] = {
        {"a", true},
        {"_", true},
        {"$", true},
        {"a1", true},
        {"카운트", true},
        {"x²", true},
        {"é", true},
        {"", false},
        {"1a", false},
        {"a-b", false},
        {"a b", false},
        {"²x", false},
        {"a.b", false},
        {"\xff", false},
    };
    for (auto [name, ok] : names)
        EXPECT_EQ(isSkipConditionGlobalName(name), ok) << name;
}

TEST_F(SkipConditionTest, TheLastVariableOfAKeyWins)
{
    set("dup", "first");
    set("dup", "second");
    EXPECT_TRUE(eval("dup === 'second'"));
    EXPECT_TRUE(eval("getVariable('dup') === 'second'"));
}

TEST_F(SkipConditionTest, GetVariableReadsTheStoreOnEveryCall)
{
    set("a", "1", VariableType::number);
    int before = variables->reads;
    EXPECT_TRUE(eval("getVariable('a') + getVariable('a') === 2"));
    EXPECT_EQ(variables->reads - before, 3) << "once for the globals, once per call";
}

TEST_F(SkipConditionTest, VariablesReplaceBuiltInsAndTheFunction)
{
    set("Math", "hidden");
    EXPECT_TRUE(eval("Math === 'hidden'"));
    EXPECT_TRUE(lines().empty());

    variables->variables = {variable("getVariable", "v", VariableType::text), variable("x", "1", VariableType::text)};
    // getVariable is now the string v, and calling a string is a TypeError.
    EXPECT_FALSE(eval("getVariable('x')"));
    auto logged = lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(prefix + "TypeError", 0), 0u) << logged[0];
}

TEST_F(SkipConditionTest, EveryFailureLogsAndAnswersFalse)
{
    struct Case
    {
        const char* expression;
        const char* logged;  // expected to follow the prefix at the start
    };

    // The first two hold statements, which cannot stand inside parentheses. In {unknown} > 1 the
    // placeholder is left as written and reads as an object literal with a shorthand property,
    // which looks up the missing name unknown.
    const Case cases[] = {
        {"a; b", "SyntaxError"},
        {"while(1){}", "SyntaxError"},
        {"(function(){ throw 'boom' })()", "boom"},
        {"nope > 1", "ReferenceError"},
        {"(function(){ throw new Error('bad') })()", "Error: bad"},
        {"true // a comment swallows the closing parenthesis", "SyntaxError"},
        {"{unknown} > 1", "ReferenceError"},
        // A name without a text form fails instead of reading as a missing variable.
        {"getVariable(Symbol()) === null", "TypeError"},
        {"getVariable({ toString() { throw 'no name' } }) === null", "no name"},
    };
    for (const auto& c : cases) {
        // Clears the captured lines, so that the size check counts this case alone.
        SetUp();
        EXPECT_FALSE(eval(c.expression)) << c.expression;
        auto logged = lines();
        ASSERT_EQ(logged.size(), 1u) << c.expression;
        EXPECT_EQ(logged[0].rfind(prefix + c.logged, 0), 0u) << logged[0];
    }
    // A thrown value without a string form logs "?".
    SetUp();
    EXPECT_FALSE(eval("(function(){ throw { toString() { throw 1 } } })()"));
    EXPECT_EQ(lines(), std::vector<std::string>{prefix + "?"});
    SetUp();
    EXPECT_FALSE(eval("(function(){ throw 'boom' })()"));
    EXPECT_EQ(lines(), std::vector<std::string>{prefix + "boom"});
}

TEST_F(SkipConditionTest, NothingSurvivesAnEvaluation)
{
    // The comma expression sets a global and still answers false; the next evaluation must not
    // find it.
    EXPECT_FALSE(eval("(globalThis.leak = 1, false)"));
    EXPECT_TRUE(eval("typeof leak === 'undefined'"));
}

TEST_F(SkipConditionTest, AConditionThatNeverEndsIsCutOff)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eval("(function(){ while(1){} })()"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(
        lines(),
        std::vector<std::string>{SkipConditionScript::timeLimitMessage(SkipConditionScript::defaultTimeLimitSeconds)});
    // A loop that catches everything is cut off too; termination cannot be caught.
    SetUp();
    SkipConditionScript quick(variables, 0.05);
    EXPECT_FALSE(quick.evaluate("(() => { for (;;) { try { while (true) {} } catch (e) {} } })()"));
    EXPECT_EQ(lines(), std::vector<std::string>{SkipConditionScript::timeLimitMessage(0.05)});
    SetUp();
    // Here the loop keeps calling from the script into the host function, and the limit has to
    // reach it there as well.
    EXPECT_FALSE(quick.evaluate("(function(){ for (;;) getVariable('x') })()"));
    EXPECT_EQ(lines(), std::vector<std::string>{SkipConditionScript::timeLimitMessage(0.05)});
    // The next condition runs normally.
    EXPECT_TRUE(quick.evaluate("1"));
}

TEST_F(SkipConditionTest, EachEvaluationOnAThreadGetsItsOwnTimeBudget)
{
    // Conditions on one thread share its engine; the time limit still counts per evaluation, so
    // a row of conditions that each stay under it is never cut off.
    SkipConditionScript limited(variables, 0.2);
    // Six conditions of about 60 ms add up to 360 ms, beyond the 200 ms limit, while one alone
    // stays below it. A budget shared across them would run out during the fourth.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(
            limited.evaluate("(() => { const end = Date.now() + 60; while (Date.now() < end) {} return true; })()"));
    EXPECT_TRUE(lines().empty());

    // After a cut-off, a failing condition reports its own error, not the cut-off.
    SkipConditionScript quick(variables, 0.05);
    EXPECT_FALSE(quick.evaluate("(function(){ while(1){} })()"));
    SetUp();
    EXPECT_FALSE(quick.evaluate("(function(){ throw 'after' })()"));
    EXPECT_EQ(lines(), std::vector<std::string>{prefix + "after"});
}

// A thread's engine is renewed after a thousand conditions, so that a long run does not keep the
// memory of every context it made; the conditions on either side of a renewal, a cut-off one at
// the renewal included, answer as always.
TEST_F(SkipConditionTest, ALongRowOfConditionsOnOneThreadAnswersAcrossEngineRenewals)
{
    set("step", "3", VariableType::number);
    SkipConditionScript quick(variables, 0.05);
    int wrong = 0;
    bool cutOffAnswered = true;
    // A new thread starts with an engine of its own, so i counts the conditions from that engine's
    // first one.
    std::thread([&] {
        for (int i = 1; i <= 2500; ++i) {
            // The endless conditions fall on the thousandth and the one after it, on both sides of
            // the renewal.
            if (i == 1000 || i == 1001) {
                cutOffAnswered = cutOffAnswered && !quick.evaluate("(function(){ while(1){} })()");
                continue;
            }
            const bool expected = i % 3 == 0;
            // With step 3, i = 6 gives "6 % step === 0" and true, while i = 7 gives false. The
            // second half adds a call of getVariable, which has to work in a renewed engine too.
            if (quick.evaluate(std::to_string(i) + " % step === 0 && getVariable('step') === 3") != expected)
                ++wrong;
        }
    }).join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(cutOffAnswered);
    // One message per cut-off and nothing from the other 2498 conditions.
    EXPECT_EQ(lines(), std::vector<std::string>(2, SkipConditionScript::timeLimitMessage(0.05)));
}

TEST_F(SkipConditionTest, WarningsGoToTheRunnersBuffer)
{
    const std::string key = "runner-skip-test";
    // Capturing is switched on for the key first, and the same key is passed to evaluate, which
    // sends the warning into that buffer.
    AppLogger::shared().setCapturing(key, true);
    EXPECT_FALSE(evaluator.evaluate("a; b", key));
    auto buffer = AppLogger::shared().lines(key);
    ASSERT_EQ(buffer.size(), 1u);
    // Searched anywhere in the line, because nothing has stripped the front of it as captureLine
    // does.
    EXPECT_NE(buffer[0].find(prefix + "SyntaxError"), std::string::npos);
    // The logger outlives the test, so the buffer is removed by hand.
    AppLogger::shared().remove(key);
}

TEST_F(SkipConditionTest, ThreadsEvaluateIndependently)
{
    set("n", "4", VariableType::number);
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Even sums ask a true condition and odd ones a false one, so neighbouring threads
                // alternate the other way round.
                bool expected = (i + t) % 2 == 0;
                if (evaluator.evaluate(expected ? "n === 4" : "n !== 4") == expected)
                    ++right;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(right.load(), 80);
}

}  // namespace

namespace {

// The same evaluator over a real variable store in a temporary folder.
class SkipConditionStoreTest : public SkipConditionTest
{
protected:
    // Declared in order of need: both stores live in the folder, and the evaluator reads the
    // variable store. Destruction runs in reverse, so the folder goes after them.
    zemblaro::testing::TempDir dir;
    VariableImageStore images{dir.path() / "variable-images"};
    VariableStore store{dir.path(), images};
    SkipConditionScript storeEvaluator{skipConditionVariables(store)};

    // Uses the real store, whereas the inherited eval still reads the in-memory list.
    bool evalStore(const std::string& expression) { return storeEvaluator.evaluate(expression); }
};

TEST_F(SkipConditionStoreTest, TypedGlobalsAndPlaceholdersFromTheStore)
{
    store.setValue("count", "5", VariableType::number);
    store.setValue("mode", "fast", VariableType::text);
    EXPECT_TRUE(evalStore("count > 3"));
    EXPECT_TRUE(evalStore("{count} > 3"));
    // A placeholder may hold arithmetic: count * 2 is worked out to 10 before the script runs.
    EXPECT_TRUE(evalStore("{count * 2} === 10"));
    EXPECT_TRUE(evalStore("'{mode}' === mode"));
    EXPECT_TRUE(lines().empty());

    // A placeholder that cannot be worked out stays as written and fails the evaluation.
    EXPECT_FALSE(evalStore("{missing} > 1"));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].rfind(prefix, 0), 0u);

    store.setValue("count", "5 ", VariableType::number);
    EXPECT_FALSE(evalStore("count === 5"));
    // Each evaluation sees the store as it stands.
    store.setValue("count", "1", VariableType::number);
    EXPECT_FALSE(evalStore("count > 3"));
}

TEST_F(SkipConditionStoreTest, TheLastVariableInTreeOrderWins)
{
    VariableGroup group;
    group.id = newIdentifier();
    group.name = "G";
    group.variables = {variable("dup", "in group", VariableType::text)};
    // Read from top to bottom, the dup inside the group comes after the one at the top level and
    // so wins.
    store.replaceTree({variable("dup", "top", VariableType::text), group, variable("other", "x", VariableType::text)});
    EXPECT_TRUE(evalStore("dup === 'in group'"));
    EXPECT_TRUE(evalStore("getVariable('dup') === 'in group'"));
    EXPECT_TRUE(evalStore("getVariable('other') === 'x' && getVariable('none') === null"));
}

TEST_F(SkipConditionStoreTest, TheSeamTheRunnerCalls)
{
    // Created before the variable exists, so the later answers show that it reads the store when
    // called.
    const SkipConditionEvaluator evaluateSkipCondition = skipConditionEvaluator(store);
    EXPECT_FALSE(evaluateSkipCondition("   ", ""));
    store.setValue("skipSeamFlag", "1", VariableType::number);
    EXPECT_TRUE(evaluateSkipCondition("skipSeamFlag === 1", ""));
    EXPECT_FALSE(evaluateSkipCondition("skipSeamFlag === 2", ""));
    std::function<bool(const std::string&, const std::string&)> seam = evaluateSkipCondition;
    EXPECT_TRUE(seam("{skipSeamFlag} + 1 === 2", "runner"));
}

}  // namespace

namespace {

TEST_F(SkipConditionStoreTest, GetVariableComparesKeysCanonically)
{
    // "é" composed in the store, decomposed in the expression.
    store.setValue("caf\xC3\xA9", "open", VariableType::text);
    // The spellings differ in bytes, C3 A9 against 65 CC 81, so a plain byte comparison would find
    // no variable and give null.
    EXPECT_TRUE(evalStore("getVariable('cafe\xCC\x81') === 'open'"));
}

}  // namespace

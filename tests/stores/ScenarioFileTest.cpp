// The scenario file's direct writer and reader against the JSON tree writer and reader they stand
// in for: the same bytes out, the same tree in.
#include "stores/ScenarioFile.h"

#include "support/TempDir.h"

#include "stores/ScenarioStore.h"
#include "stores/StoreFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Valid identifiers matter here: with a malformed one on a scenario the direct reader gives up on
// the whole text, as the "nope" case below shows.
constexpr const char* kId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kOtherId = "11111111-2222-4333-8444-555555555555";

// The JSON tree writer: the nodes' maps in an array, dumped as the stores dump.
std::string treeWriterText(const std::vector<ScenarioNode>& tree)
{
    // Made an array up front so that an empty tree is written as [] and not as null.
    Dictionary root = Dictionary::array();
    for (const auto& node : tree)
        root.push_back(node.toJSON());
    return StoreFile::jsonText(root).value_or("(no text)");
}

// The JSON tree reader as the store uses it.
struct TreeRead
{
    StoreFile::ReadState state;
    std::size_t dropped;
    std::vector<ScenarioNode> tree;
};

TreeRead treeReaderRead(const std::string& text)
{
    TreeRead result{};
    auto read = StoreFile::parseEntries(text, [&](const Dictionary& entry, std::size_t& dropped) {
        // A fresh tally for each entry, whose losses inside the node are added to the running
        // total. The return value reports separately whether the entry itself could be read.
        ReadTally tally;
        auto node = ScenarioNode::fromJSON(entry, &tally);
        dropped += tally.dropped;
        if (node)
            result.tree.push_back(std::move(*node));
        return node.has_value();
    });
    result.state = read.state;
    result.dropped = read.dropped;
    return result;
}

// Texts that are awkward to write: escapes, control characters, every UTF-8 length, and bytes that
// are no UTF-8 at all (overlong, surrogate, past U+10FFFF, cut short).
const std::vector<std::string>& awkwardTexts()
{
    // Other helpers pick from this list by position, so new texts belong at the end. Positions 0
    // to 7 and the last are valid UTF-8, which makes nine of the sixteen. The length of 12 keeps
    // what follows the null character, where a plain literal would end after "nul ". The literal
    // with \x80 is split because the e of "end" is a hex digit and would be taken into the escape.
    static const std::vector<std::string> texts = {
        "",
        "plain",
        "quote \" backslash \\ slash / end",
        std::string("nul \0 inside", 12),
        "\x01\x02\x07\b\t\n\x0b\f\r\x0e\x1b\x1f",
        "\x7f delete",
        "caf\xc3\xa9 \xed\x95\x9c\xea\xb8\x80 \xe2\x9c\x93 \xf0\x9f\x96\xb1 \xe2\x9d\xa4\xef\xb8\x8f",
        "@timeout=5\n@offsetX=10\n@offsetY=-4\nNext page 7",
        "bad \xff byte",
        "cut \xc3",
        "cut three \xe2\x82",
        "overlong \xc0\xaf and \xe0\x80\xaf",
        "surrogate \xed\xa0\x80 here",
        "too high \xf4\x90\x80\x80",
        "mixed ok\xffok\xe2\x82\xac\x80"
        "end\xf0\x9f",
        std::string(40, 'x') + "\xe2\x82\xac" + std::string(40, 'y'),
    };
    return texts;
}

const std::vector<ActionType>& everyKind()
{
    using Kind = ActionType::Kind;
    // The first browser address holds quotes, a backslash and a byte that is not UTF-8, so it is
    // left out when only valid texts are wanted. The empty address stays in both cases.
    static const std::vector<ActionType> kinds = {
        ActionType::wait(WaitType::click),
        ActionType::wait(WaitType::enter),
        ActionType::wait(WaitType::time),
        ActionType::ocr(OCRMode::click),
        ActionType::ocr(OCRMode::scenarioMove),
        ActionType::ocr(OCRMode::saveVariable),
        ActionType::ocr(OCRMode::script),
        ActionType::openBrowser("https://example.com/?q=\"a\"&b=\\c\xff"),
        ActionType::openBrowser(""),
        ActionType::imageMatch(ImageMatchMode::click),
        ActionType::imageMatch(ImageMatchMode::scenarioMove),
        ActionType::imageMatch(ImageMatchMode::script),
        ActionType::plain(Kind::click),
        ActionType::plain(Kind::scroll),
        ActionType::plain(Kind::key),
        ActionType::plain(Kind::ocrScroll),
        ActionType::plain(Kind::drag),
        ActionType::plain(Kind::windowFrame),
        ActionType::plain(Kind::nextScenario),
        ActionType::plain(Kind::ai),
        ActionType::plain(Kind::imageScroll),
        ActionType::plain(Kind::puzzle),
        ActionType::plain(Kind::script),
        ActionType::plain(Kind::saveScreen),
        ActionType::plain(Kind::tableCapture),
    };
    return kinds;
}

// Delays in every form the number writer has: whole, fractional, exponents both ways, the
// extremes, and values that are not finite.
const std::vector<double>& awkwardDelays()
{
    // 0.1 + 0.2 needs 17 digits to read back as the same number, 5e-324 is the smallest positive
    // double, and -0.0 has to keep its sign. The last three have no JSON form and are written as
    // null.
    static const std::vector<double> delays = {
        0.0,
        -0.0,
        0.25,
        1.0,
        -1.5,
        1.0 / 3.0,
        0.1 + 0.2,
        123456789.123,
        1e15,
        1e16,
        1e17,
        1e20,
        123456789012345678.0,
        1e-4,
        1e-5,
        1.5e-7,
        1e300,
        -2.5e-300,
        5e-324,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    return delays;
}

const std::vector<std::int64_t>& awkwardWholes()
{
    // Both ends of the 64-bit range are included. The lowest value has no positive counterpart, so
    // a writer that simply negates it before printing digits would overflow.
    static const std::vector<std::int64_t> wholes = {
        0,
        1,
        -1,
        30,
        3000200,
        1234567890123,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
    };
    return wholes;
}

// Whether the JSON library's plain dump takes the text (it refuses text that is not UTF-8).
bool dumpsPlainly(const std::string& text)
{
    // The library's default dump throws on text that is not UTF-8, so the exception is the
    // negative answer and not a failure.
    try {
        (void)Dictionary(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// The awkward texts, or those of them that are valid UTF-8.
std::vector<std::string> awkwardTexts(bool validOnly)
{
    std::vector<std::string> texts;
    // Calls the overload without a parameter, which holds the full list.
    for (const auto& text : awkwardTexts()) {
        if (!validOnly || dumpsPlainly(text))
            texts.push_back(text);
    }
    return texts;
}

// An action per kind, delay and text, with the numbers and flags cycling through their awkward values.
std::vector<AutoActionPtr> awkwardActions(bool finiteOnly, bool validTextsOnly = false)
{
    // Combines 25 kinds with 23 delays, giving 575 actions, or 500 with the 20 finite delays. With
    // valid texts only, one browser address drops out and 24 kinds remain, giving 552 or 480.
    std::vector<AutoActionPtr> actions;
    const auto texts = awkwardTexts(validTextsOnly);
    const auto& wholes = awkwardWholes();
    std::size_t n = 0;
    // Only reads the counter and adds an offset; n moves on at the end of the inner loop, once per
    // action made, and skipped combinations do not advance it.
    auto next = [&](std::size_t offset) {
        return n + offset;
    };
    for (const auto& type : everyKind()) {
        if (validTextsOnly && !dumpsPlainly(type.url))
            continue;
        for (double delay : awkwardDelays()) {
            if (finiteOnly && !std::isfinite(delay))
                continue;
            ActionFields f;
            // Each text field uses its own offset, so fields of one action get different texts.
            // For n = 0 the group is text 3, the text is text 0, the expression is text 5 and the
            // name is text 7.
            f.group = texts[next(3) % texts.size()];
            // For n = 0 the point is -300 and -1e10. When n + 1 is a multiple of 5, y becomes
            // -0.0, so negative zero is tried in points too.
            f.point = Point{static_cast<double>(next(0) % 7) * 137.75 - 300, -static_cast<double>(next(1) % 5) * 1e10};
            f.delay = delay;
            f.count = wholes[next(0) % wholes.size()];
            f.text = texts[next(0) % texts.size()];
            f.clicks = wholes[next(1) % wholes.size()];
            f.clickIntervalMs = wholes[next(2) % wholes.size()];
            f.dragHoldMs = wholes[next(3) % wholes.size()];
            // The flags change with periods of 2, 3 and 5, so their combinations repeat only after
            // 30 actions and each combination occurs.
            f.fastMode = n % 2 == 0;
            f.disabled = n % 3 == 0;
            f.disableExpr = texts[next(5) % texts.size()];
            f.delayUnitIsMinutes = n % 5 == 0;
            actions.push_back(AutoAction::create(type, texts[next(7) % texts.size()], f));
            ++n;
        }
    }
    return actions;
}

// Top-level scenarios and groups, empty ones included, with the awkward actions spread over them.
std::vector<ScenarioNode> awkwardTree(bool finiteOnly, bool validTextsOnly = false)
{
    auto actions = awkwardActions(finiteOnly, validTextsOnly);
    const auto texts = awkwardTexts(validTextsOnly);
    auto slice = [&](std::size_t from, std::size_t count) {
        // The start is limited first, so the subtraction in the next line cannot wrap around below
        // zero. A slice that asks for too much gets what is left: slice(350, 10000) on 575 actions
        // gives 225.
        from = std::min(from, actions.size());
        count = std::min(count, actions.size() - from);
        return std::vector<AutoActionPtr>(actions.begin() + static_cast<std::ptrdiff_t>(from),
                                          actions.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    std::vector<ScenarioNode> tree;
    tree.emplace_back(Scenario{kId, texts[6 % texts.size()], slice(0, 150)});
    tree.emplace_back(Scenario{kOtherId, "", {}});
    tree.emplace_back(ScenarioGroup{"22222222-3333-4444-8555-666666666666", texts[2], false, {}});
    // Index 8 is used without a remainder, which works because even the valid-only list has nine
    // texts. Removing a valid text would need a change here.
    ScenarioGroup group{"33333333-4444-4555-8666-777777777777", texts[8], true, {}};
    group.scenarios.push_back(Scenario{"44444444-5555-4666-8777-888888888888", texts[4], slice(150, 200)});
    group.scenarios.push_back(Scenario{"55555555-6666-4777-8888-999999999999", "empty", {}});
    group.scenarios.push_back(
        Scenario{"66666666-7777-4888-8999-AAAAAAAAAAAA", texts[13 % texts.size()], slice(350, 10000)});
    tree.emplace_back(std::move(group));
    // A scenario whose list holds a missing action, which is left out.
    tree.emplace_back(Scenario{"77777777-8888-4999-8AAA-BBBBBBBBBBBB", "holes", {nullptr, slice(0, 1)[0], nullptr}});
    return tree;
}

}  // namespace

TEST(ScenarioFile, WritesTheBytesOfTheTreeWriter)
{
    for (bool finiteOnly : {false, true}) {
        SCOPED_TRACE(finiteOnly ? "finite delays" : "every delay");
        auto tree = awkwardTree(finiteOnly);
        std::string expected = treeWriterText(tree);
        // Makes sure there is much to compare, as an equality between two nearly empty texts would
        // prove little.
        ASSERT_GT(expected.size(), 100000u);
        EXPECT_EQ(ScenarioFile::text(tree), expected);
    }
    std::vector<ScenarioNode> empty;
    EXPECT_EQ(ScenarioFile::text(empty), treeWriterText(empty));
    // Spelled out as well, so that the empty list is pinned even if both writers changed together.
    // The line break at the end belongs to the file format.
    EXPECT_EQ(ScenarioFile::text(empty), "[]\n");
}

// What undo states held before the direct writer: each node's map, sorted by the JSON library
// (a dump read back into its sorted object), the list dumped compactly; empty when a dump fails.
std::string sortedDictionaryText(const std::vector<ScenarioNode>& tree)
{
    try {
        // Plain nlohmann::json keeps its members sorted by name, unlike the map the nodes produce,
        // so parsing a dump into it is what does the sorting.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& node : tree)
            list.push_back(nlohmann::json::parse(node.toJSON().dump()));
        return list.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

TEST(ScenarioFile, WritesUndoStatesAsTheSortedDictionariesDump)
{
    for (bool finiteOnly : {false, true}) {
        SCOPED_TRACE(finiteOnly ? "finite delays" : "every delay");
        // Valid texts only: one text that is not UTF-8 would turn the expected state into an empty
        // text and leave nothing to compare.
        auto tree = awkwardTree(finiteOnly, true);
        std::string expected = sortedDictionaryText(tree);
        ASSERT_GT(expected.size(), 50000u);
        // The comparison also covers delays that are not finite, which both sides have to write as
        // null.
        EXPECT_EQ(ScenarioFile::snapshotText(tree), expected);
        // One node alone is the element the list holds.
        for (const auto& node : tree)
            EXPECT_EQ("[" + ScenarioFile::snapshotText(node) + "]", sortedDictionaryText({node}));
    }
    std::vector<ScenarioNode> empty;
    EXPECT_EQ(ScenarioFile::snapshotText(empty), "[]");
    EXPECT_EQ(ScenarioFile::snapshotText(empty), sortedDictionaryText(empty));
    // A text that is not UTF-8 anywhere in the tree fails the whole state, as the dump did.
    auto bad = awkwardTree(true);
    // Checks the reference first, so the expectation for the direct writer rests on what the dump
    // does with such a tree.
    EXPECT_EQ(sortedDictionaryText(bad), "");
    EXPECT_EQ(ScenarioFile::snapshotText(bad), "");
}

TEST(ScenarioFile, HandsLargeTextsToTheSinkInPiecesThatJoinToTheText)
{
    // A text longer than a piece, so that it cannot be split inside.
    std::string longText(3 << 20, 'a');
    // Puts a line break and a byte that is not UTF-8 side by side one MiB into a text of three
    // MiB, so the writer has to handle both in the middle of a long run of plain characters.
    longText[1 << 20] = '\n';
    longText[(1 << 20) + 1] = '\xff';
    Scenario scenario{kId, "long", {}};
    for (int i = 0; i < 3000; ++i) {
        ActionFields fields;
        // The long text sits between many short ones, so that pieces are also handed over before
        // and after it.
        fields.text = i == 1000 ? longText : "text " + std::to_string(i);
        scenario.actions.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::script), "s", fields));
    }
    std::vector<ScenarioNode> tree{ScenarioNode(std::move(scenario))};

    std::string joined;
    std::size_t pieces = 0;
    // The sink copies each piece as it comes, and its true return asks for more.
    EXPECT_TRUE(ScenarioFile::write(tree, [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
        return true;
    }));
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(joined, treeWriterText(tree));

    // A sink that refuses stops the writing and is not asked again.
    std::size_t asked = 0;
    EXPECT_FALSE(ScenarioFile::write(tree, [&](std::string_view) {
        ++asked;
        return false;
    }));
    // Exactly one call: the refusal has to end the writing at once and come back as false.
    EXPECT_EQ(asked, 1u);
}

TEST(ScenarioFile, ReadsItsOwnTextAsTheTreeReaderDoes)
{
    for (bool finiteOnly : {false, true}) {
        SCOPED_TRACE(finiteOnly ? "finite delays" : "every delay");
        const std::string text = ScenarioFile::text(awkwardTree(finiteOnly));
        auto direct = ScenarioFile::readTree(text);
        ASSERT_TRUE(direct.has_value());
        TreeRead old = treeReaderRead(text);
        ASSERT_EQ(old.state, StoreFile::ReadState::read);
        ASSERT_EQ(old.dropped, 0u);
        // Compared as written text, because actions are held through pointers and comparing those
        // would compare addresses instead of contents.
        EXPECT_EQ(treeWriterText(*direct), treeWriterText(old.tree));
        // Read in pieces on several threads, it is the same tree.
        auto inPieces = ScenarioFile::readTree(text, 1);
        ASSERT_TRUE(inPieces.has_value());
        EXPECT_EQ(treeWriterText(*inPieces), treeWriterText(old.tree));
        // And the round trip keeps the bytes (a delay that is not finite is written as null and read
        // as the default).
        if (finiteOnly) {
            // This holds even for the texts that are not UTF-8 and for the null actions: the first
            // writing has already settled both, so the second finds nothing left to change.
            EXPECT_EQ(ScenarioFile::text(*direct), text);
        }
    }
}

namespace {

std::string action(const std::string& members)
{
    // Adds the comma only when there are members to add, so action("") is still a valid map. The
    // identifier "A1" is no UUID, and the direct reader takes it on an action, while it gives up
    // on a malformed scenario identifier.
    return R"({"id": "A1", "actionType": {"kind": "click"})" + (members.empty() ? "" : ", " + members) + "}";
}

std::string scenarioFile(const std::string& actions)
{
    // The actions are pasted in as they are, without parsing or escaping, so that a case can place
    // broken JSON inside an otherwise regular file.
    return R"([{"kind": "scenario", "id": ")" + std::string(kId) + R"(", "name": "S", "actions": [)" + actions + "]}]";
}

}  // namespace

// Texts the writer never gives. Either the direct reader reads the tree the tree reader reads, or
// it reads nothing and leaves the text to the tree reader; `direct` says which it must do.
TEST(ScenarioFile, ReadsOtherTextsAsTheTreeReaderOrLeavesThemToIt)
{
    struct Case
    {
        const char* label;
        std::string text;
        bool direct;
    };

    // The same tree without any whitespace, with bytes that are not UTF-8 replaced, so the reader
    // cannot depend on the line breaks and indentation the writer uses.
    const std::string minified = [] {
        Dictionary root = Dictionary::array();
        for (const auto& node : awkwardTree(true))
            root.push_back(node.toJSON());
        return root.dump(-1, ' ', false, Dictionary::error_handler_t::replace);
    }();
    // The accepted cases show which freedoms the direct reader has. Members may come in another
    // order, but "kind" has to lead a top-level entry. A delay may be a whole number, an exponent
    // or null, whereas a count has to be written as a whole 64-bit number, so even 2.0 is left to
    // the tree reader. The case with a cut inside a group repeats the writer's line layout between
    // two group members, where splitting at that layout would wrongly make a member into a
    // top-level entry.
    const Case cases[] = {
        // Read directly.
        {"minified", minified, true},
        {"other whitespace", "\r\n\t[ " + scenarioFile(action(R"("name" : "x" )")).substr(1) + " \n", true},
        {"empty list", "[]", true},
        {"members missing", scenarioFile(action("")), true},
        {"members in another order",
         R"([{"kind": "group", "scenarios": [{"actions": [], "name": "m", "id": ")" + std::string(kOtherId)
             + R"("}], "isExpanded": false, "name": "G", "id": ")" + kId + R"("}])",
         true},
        {"no actions member", R"([{"kind": "scenario", "id": ")" + std::string(kId) + R"(", "name": "S"}])", true},
        {"group without members", R"([{"kind": "group", "id": ")" + std::string(kId) + R"(", "name": "G"}])", true},
        {"lower-case identifier",
         R"([{"kind": "scenario", "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "S"}])",
         true},
        {"whole delay", scenarioFile(action(R"("delay": 2)")), true},
        {"negative zero delays", scenarioFile(action(R"("delay": -0)") + "," + action(R"("delay": -0.0)")), true},
        {"exponent delay", scenarioFile(action(R"("delay": 1E2)")), true},
        {"null delay", scenarioFile(action(R"("delay": null)")), true},
        {"extreme wholes",
         scenarioFile(action(R"("count": 9223372036854775807, "clicks": -9223372036854775808)")),
         true},
        {"escapes",
         scenarioFile(action(R"("name": "\u00e9\ud83d\ude00\/\u0000\"\\\b\f\n\r\t", "text": "\u001F\u007f")")),
         true},
        {"older key form, read directly",
         scenarioFile(R"({"id": "K", "actionType": {"kind": "key", "keyType": "tab"}})"),
         true},
        {"older key with text",
         scenarioFile(R"({"id": "K", "text": "a", "actionType": {"kind": "key", "keyType": "tab"}})"),
         true},
        {"older kinds",
         scenarioFile(
             R"({"id": "1", "actionType": {"kind": "ocrSwitch"}}, {"id": "2", "actionType": {"kind": "aiGen"}})"),
         true},
        {"unknown modes", scenarioFile(R"({"id": "1", "actionType": {"kind": "ocr", "mode": "zoom"}})"), true},
        {"entries cut where the writer cuts them",
         "[\n  {\n    \"kind\": \"scenario\", \"id\": \"" + std::string(kId)
             + "\", \"name\": \"a\"},\n  {\n    \"kind\": \"scenario\", \"id\": \"" + kOtherId
             + "\", \"name\": \"b\"}]",
         true},
        // Left to the tree reader.
        {"a cut inside a group",
         R"([{"kind": "group", "id": ")" + std::string(kId) + "\", \"name\": \"G\", \"scenarios\": [{\"id\": \""
             + kOtherId + "\", \"name\": \"m\"},\n  {\n    \"kind\": \"scenario\", \"id\": \"" + kOtherId
             + "\", \"name\": \"n\"}]}]",
         false},
        {"repeated member", scenarioFile(action(R"("name": "a", "name": "b")")), false},
        {"unknown member", scenarioFile(action(R"("extra": {"deep": [1, 2, {"x": null}]})")), false},
        {"embedded image", scenarioFile(action(R"("templatePNG": "AAAA")")), false},
        {"text delay", scenarioFile(action(R"("delay": "1")")), false},
        {"fractional count", scenarioFile(action(R"("count": 1.5)")), false},
        {"whole count written as a fraction", scenarioFile(action(R"("count": 2.0)")), false},
        {"count too large", scenarioFile(action(R"("count": 18446744073709551615)")), false},
        {"name a number", scenarioFile(action(R"("name": 5)")), false},
        {"flag a number", scenarioFile(action(R"("fastMode": 1)")), false},
        {"point a list", scenarioFile(action(R"("point": [1, 2])")), false},
        {"kind a text", scenarioFile(R"({"id": "1", "actionType": "click"})"), false},
        {"no kind", scenarioFile(R"({"id": "1", "name": "x"})"), false},
        {"wait without its type", scenarioFile(R"({"id": "1", "actionType": {"kind": "wait"}})"), false},
        {"unknown kind", scenarioFile(R"({"id": "1", "actionType": {"kind": "teleport"}})"), false},
        {"action not a map", scenarioFile(R"(7)"), false},
        {"entry without kind", R"([{"id": ")" + std::string(kId) + R"(", "name": "S"}])", false},
        {"kind after the identifier",
         R"([{"id": ")" + std::string(kId) + R"(", "kind": "scenario", "name": "S"}])",
         false},
        {"member with a kind",
         R"([{"kind": "group", "id": ")" + std::string(kId)
             + R"(", "name": "G", "scenarios": [{"kind": "scenario", "id": ")" + kOtherId + R"(", "name": "m"}]}])",
         false},
        {"bad identifier",
         R"([{"kind": "scenario", "id": "nope", "name": "S"}, {"kind": "scenario", "id": ")" + std::string(kId)
             + R"(", "name": "T"}])",
         false},
        {"lone surrogate", scenarioFile(action(R"("name": "\ud800")")), false},
        {"bad escape", scenarioFile(action(R"("name": "\x")")), false},
        {"raw control character", scenarioFile(action("\"name\": \"a\tb\"")), false},
        {"bad UTF-8", scenarioFile(action("\"name\": \"a\xff\"")), false},
        {"number overflow", scenarioFile(action(R"("delay": 1e400)")), false},
        {"leading zero", scenarioFile(action(R"("delay": 01)")), false},
        {"trailing comma", scenarioFile(action("") + ","), false},
        {"trailing text", scenarioFile(action("")) + " x", false},
        {"cut short", scenarioFile(action("")).substr(0, 60), false},
        {"byte order mark", "\xef\xbb\xbf" + scenarioFile(action("")), false},
        {"empty", "", false},
        {"not a list", "{}", false},
        {"list of numbers", "[1]", false},
        {"deep", std::string(300, '[') + std::string(300, ']'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto direct = ScenarioFile::readTree(c.text);
        EXPECT_EQ(direct.has_value(), c.direct);
        // Cut into pieces wherever an entry seems to start, it reads the same or not at all.
        auto inPieces = ScenarioFile::readTree(c.text, 1);
        // Reading in pieces has to reach the same decision as reading in one go, for refusals as
        // much as for accepted texts.
        EXPECT_EQ(inPieces.has_value(), c.direct);
        if (inPieces && direct) {
            EXPECT_EQ(treeWriterText(*inPieces), treeWriterText(*direct));
        }
        // When the direct reader declines there is no tree to compare; what the store then does
        // with such a text is checked in the next test.
        if (!direct)
            continue;
        TreeRead old = treeReaderRead(c.text);
        EXPECT_EQ(old.state, StoreFile::ReadState::read);
        // The direct reader reports no losses, so it may only accept texts from which the tree
        // reader drops nothing.
        EXPECT_EQ(old.dropped, 0u);
        EXPECT_EQ(treeWriterText(*direct), treeWriterText(old.tree));
    }
}

// The store reads a file either way to the same tree, and what the tree reader alone decides about
// a file (set aside, backed up) stays.
TEST(ScenarioFile, StoreReadsEveryFileAsTheTreeReaderDoes)
{
    TempDir dir;
    const auto file = dir.path() / ScenarioStore::kFileName;
    // The first text is one the direct reader takes. The other three, with a repeated member, an
    // image member and a malformed identifier, make it decline, so the store has to take its other
    // way.
    const std::string texts[] = {
        ScenarioFile::text(awkwardTree(false)),
        scenarioFile(action(R"("name": "a", "name": "b")")),
        scenarioFile(action(R"("templatePNG": 5)")),
        R"([{"kind": "scenario", "id": "nope", "name": "S"}, {"kind": "scenario", "id": ")" + std::string(kId)
            + R"(", "name": "T"}])",
    };
    for (const auto& text : texts) {
        writeFile(file, text);
        // A new store is opened for each text just written to the same path. Its state, its
        // dropped count and its tree are then compared with a separate run of the tree reader on
        // that text.
        ScenarioStore store(file);
        TreeRead old = treeReaderRead(text);
        EXPECT_EQ(store.readState(), old.state);
        EXPECT_EQ(store.droppedWhileReading(), old.dropped);
        EXPECT_EQ(treeWriterText(store.tree()), treeWriterText(old.tree));
        store.save();
        StoreFile::ReadState state;
        // Whatever form the file had before, saving leaves the tree writer's bytes. A file that
        // cannot be read becomes an empty text here, which fails the comparison.
        EXPECT_EQ(StoreFile::readWhole(file, state).value_or(""), treeWriterText(store.tree()));
    }
}

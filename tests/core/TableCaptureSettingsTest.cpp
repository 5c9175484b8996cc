/*
 * Pins down the text format in which a table grid is stored: "@key=value" lines for counts,
 * divider positions, column names and variable columns. The first tests feed text to decode and
 * settings to encode directly, including malformed lines and values out of range. The fixture
 * tests at the end go through the setters, which decode an action's text, change one part, encode
 * the whole again and publish it. Expected values therefore often show the result of that round
 * trip, with positions rounded to four decimals and lists adjusted to the grid counts.
 */
#include "core/TableCaptureSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zemblaro {
namespace {

// Base64 of the compact JSON texts used below.
constexpr const char* kDefaultNames = "WyJjb2wxIiwiY29sMiIsImNvbDMiXQ==";  // ["col1","col2","col3"]
constexpr const char* kThreeNames = "WyJhIiwiYiIsImMiXQ==";                // ["a","b","c"]
constexpr const char* kTwoNames = "WyJhIiwiYiJd";                          // ["a","b"]
constexpr const char* kOneVar
    = "W3sibmFtZSI6InNob3AiLCJ2YWx1ZSI6IntzdG9yZX0ifV0=";             // [{"name":"shop","value":"{store}"}]
constexpr const char* kVarWithoutValue = "W3sibmFtZSI6InNob3AifV0=";  // [{"name":"shop"}]

// Unrounded positions, as computed for an even three-part grid. They differ from the 0.3333 and
// 0.6667 that encoding writes, so use this only where the lines were never read back from text.
std::vector<double> thirds()
{
    return {1.0 / 3.0, 2.0 / 3.0};
}

TEST(TableCaptureSettingsTest, EmptyTextGivesTheDefaultGrid)
{
    auto s = TableCaptureSettings::decode("");
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.cols, 3);
    EXPECT_EQ(s.rowLines, thirds());
    EXPECT_EQ(s.colLines, thirds());
    EXPECT_TRUE(s.vars.empty());
    EXPECT_EQ(s.colNames, (std::vector<std::string>{"col1", "col2", "col3"}));
    EXPECT_EQ(s, TableCaptureSettings{});
}

// An empty variable list leaves out the "@vars" line altogether, and the last line has no line
// break after it.
TEST(TableCaptureSettingsTest, DefaultsEncodeAsFiveLines)
{
    EXPECT_EQ(TableCaptureSettings{}.encode(),
              std::string("@rows=3\n@cols=3\n@rowLines=0.3333,0.6667\n"
                          "@colLines=0.3333,0.6667\n@colNames=")
                  + kDefaultNames);
}

// Empty lists are not written alike: empty divider lists keep their key with nothing after it,
// while empty column names drop the whole "@colNames" line. "@vars" comes last here.
TEST(TableCaptureSettingsTest, EncodeWritesVariablesAndEmptyLists)
{
    TableCaptureSettings s;
    s.rows = 1;
    s.rowLines = {};
    s.cols = 1;
    s.colLines = {};
    s.colNames = {};
    s.vars = {{"shop", "{store}"}};
    EXPECT_EQ(s.encode(), std::string("@rows=1\n@cols=1\n@rowLines=\n@colLines=\n@vars=") + kOneVar);
}

// 0.123456 comes back as 0.1235, and encoding that result again gives the same text, so repeated
// saving does not drift. Names may hold commas and non-ASCII text because they travel as Base64 of
// JSON, and a variable with empty name and value survives too.
TEST(TableCaptureSettingsTest, EncodeThenDecodeRoundsPositionsToFourDecimals)
{
    TableCaptureSettings s;
    s.rows = 4;
    s.rowLines = {0.1, 0.123456, 0.9};
    s.cols = 2;
    s.colLines = {0.5};
    s.colNames = {"Name, with comma", "이름 🧮"};
    s.vars = {{"a", "{x}"}, {"", ""}};
    auto back = TableCaptureSettings::decode(s.encode());
    EXPECT_EQ(back.rows, 4);
    EXPECT_EQ(back.rowLines, (std::vector<double>{0.1, 0.1235, 0.9}));
    EXPECT_EQ(back.colLines, std::vector<double>{0.5});
    EXPECT_EQ(back.colNames, s.colNames);
    EXPECT_EQ(back.vars, s.vars);
    EXPECT_EQ(back.encode(), s.encode());
}

// One name with invalid bytes costs the whole list: "ok" and "c" are lost as well, and decoding
// falls back to the default names.
TEST(TableCaptureSettingsTest, NamesThatAreNotUtf8LeaveTheirLineOut)
{
    TableCaptureSettings s;
    s.colNames = {"ok", std::string("\xff\xfe"), "c"};
    auto text = s.encode();
    EXPECT_EQ(text.find("@colNames="), std::string::npos);
    EXPECT_EQ(TableCaptureSettings::decode(text).colNames, (std::vector<std::string>{"col1", "col2", "col3"}));
}

struct CountCase
{
    const char* text;
    std::int64_t rows;
};

TEST(TableCaptureSettingsTest, RowCountLines)
{
    // A number below 1 becomes 1 and one above the limit becomes maxGridCount, but text that is
    // not a number leaves the count as it was: 3 by default, or 2 after an earlier "@rows=2". The
    // twenty-digit value does not fit 64 bits and counts as unreadable, whereas 4000000000 fits
    // and is clamped. Spaces are not trimmed, and the key must match exactly from the start of the
    // line.
    const CountCase cases[] = {
        {"@rows=5", 5},
        {"@rows=+2", 2},
        {"@rows=0", 1},
        {"@rows=-4", 1},
        {"@rows=", 3},
        {"@rows=many", 3},
        {"@rows= 5", 3},
        {"@rows=5 ", 3},
        {"@rows=99999999999999999999", 3},
        {"@rows=2\n@rows=x", 2},
        {"@rows=2\n@rows=6", 6},
        {"rows=5", 3},
        {" @rows=5", 3},
        {"@rows5", 3},
        {"@Rows=5", 3},
        {"@rows=4000000000", TableCaptureSettings::maxGridCount},
    };
    for (const auto& c : cases) {
        auto s = TableCaptureSettings::decode(c.text);
        EXPECT_EQ(s.rows, c.rows) << c.text;
        // Dividers lie between rows, so n rows need n - 1 of them, even when the text gives no
        // divider line.
        EXPECT_EQ(s.rowLines.size(), static_cast<std::size_t>(c.rows - 1)) << c.text;
    }
    EXPECT_TRUE(TableCaptureSettings::decode("@rows=-4").rowLines.empty());
}

TEST(TableCaptureSettingsTest, SkippedLinesDoNotEndTheHeader)
{
    auto s = TableCaptureSettings::decode("rows=5\n @rows=5\nplain text\n@cols=2\n@tableId=X\n@unknown=1");
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.cols, 2);
}

struct LinesCase
{
    const char* text;
    std::vector<double> rowLines;
};

TEST(TableCaptureSettingsTest, DividerLines)
{
    // The default of 3 rows needs two positions, and any other number of them gives even thirds.
    // Positions are clamped to 0..1 and sorted, NaN becomes 1, and pieces that are empty or not
    // numbers are dropped, while duplicates stay. In the last case the later line replaces the
    // earlier one before the count is judged, so the valid pair 0.1,0.3 is not restored.
    const LinesCase cases[] = {
        {"@rowLines=0.7,0.2", {0.2, 0.7}},
        {"@rowLines=0.5", thirds()},
        {"@rowLines=-1,2", {0, 1}},
        {"@rowLines= 0.25\t, 0.5 ", {0.25, 0.5}},
        {"@rowLines=0.4,,0.4", {0.4, 0.4}},
        {"@rowLines=nan,0.1", {0.1, 1}},
        {"@rowLines=0.1,x,0.2", {0.1, 0.2}},
        {"@rowLines=0,5", {0, 1}},
        {"@rowLines=1e-1,0.3", {0.1, 0.3}},
        {"@rowLines=0.1,0.3\n@rowLines=0.9", thirds()},
    };
    for (const auto& c : cases) {
        auto s = TableCaptureSettings::decode(c.text);
        // A fatal assertion, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(s.rowLines.size(), c.rowLines.size()) << c.text;
        for (std::size_t i = 0; i < c.rowLines.size(); ++i)
            EXPECT_DOUBLE_EQ(s.rowLines[i], c.rowLines[i]) << c.text;
    }
    // Called directly, the parser knows no row count, so it returns however many positions it
    // could read.
    EXPECT_EQ(TableCaptureSettings::parseGridLines(""), std::vector<double>{});
    EXPECT_EQ(TableCaptureSettings::parseGridLines("0.9,-3,inf"), (std::vector<double>{0, 0.9, 1}));
    // A line break is not trimmed, so the piece is not a number.
    EXPECT_EQ(TableCaptureSettings::parseGridLines("0.5\r"), std::vector<double>{});
}

TEST(TableCaptureSettingsTest, EvenLines)
{
    EXPECT_TRUE(TableCaptureSettings::evenGridLines(1).empty());
    EXPECT_TRUE(TableCaptureSettings::evenGridLines(0).empty());
    EXPECT_TRUE(TableCaptureSettings::evenGridLines(-7).empty());
    // Quarters are exact in binary, so comparing with == is reliable here.
    EXPECT_EQ(TableCaptureSettings::evenGridLines(4), (std::vector<double>{0.25, 0.5, 0.75}));
    // The count is clamped before the list is built; otherwise this call would ask for an
    // impossible amount of memory.
    EXPECT_EQ(TableCaptureSettings::evenGridLines(std::numeric_limits<std::int64_t>::max()).size(),
              static_cast<std::size_t>(TableCaptureSettings::maxGridCount - 1));
}

// Surplus names are cut from the end, and missing ones are filled with "col" plus the position
// counted from 1, so columns 3 and 4 become col3 and col4.
TEST(TableCaptureSettingsTest, ColumnNamesFollowTheColumnCount)
{
    auto fewer = TableCaptureSettings::decode(std::string("@cols=2\n@colNames=") + kThreeNames);
    EXPECT_EQ(fewer.colNames, (std::vector<std::string>{"a", "b"}));
    auto more = TableCaptureSettings::decode(std::string("@cols=4\n@colNames=") + kTwoNames);
    EXPECT_EQ(more.colNames, (std::vector<std::string>{"a", "b", "col3", "col4"}));
    // A bad line keeps the names of an earlier good one.
    auto kept = TableCaptureSettings::decode(std::string("@colNames=") + kThreeNames + "\n@colNames=WzFd");
    EXPECT_EQ(kept.colNames, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TableCaptureSettingsTest, VariableColumnsThatCannotBeReadAreIgnored)
{
    EXPECT_EQ(TableCaptureSettings::decode(std::string("@vars=") + kOneVar).vars,
              (std::vector<TableVariableColumn>{{"shop", "{store}"}}));
    const char* bad[] = {
        "@vars=not base64!",
        "@vars=W3sibmFtZSI6InNob3AiLCJ2YWx1ZSI6IntzdG9yZX0ifV0",  // padding missing
        "@vars=W3sibmFtZSI6InNob3AifV0=",                         // no "value"
        "@vars=e30=",                                             // {} is not an array
        "@vars=WzFd",                                             // [1]
    };
    for (const char* text : bad)
        EXPECT_TRUE(TableCaptureSettings::decode(text).vars.empty()) << text;
    // A later line that is rejected neither clears nor extends the list read before it.
    auto kept = TableCaptureSettings::decode(std::string("@vars=") + kOneVar + "\n@vars=" + kVarWithoutValue);
    EXPECT_EQ(kept.vars.size(), 1u);
}

// The last matching line wins, and the value is everything after the first "=", so "A=B" stays
// whole. A leading space or a different letter case makes the key unknown.
TEST(TableCaptureSettingsTest, TableReference)
{
    EXPECT_EQ(tableCaptureTableId(""), "");
    EXPECT_EQ(tableCaptureTableId("@rows=3"), "");
    EXPECT_EQ(tableCaptureTableId("@tableId=A\n@tableId=B"), "B");
    EXPECT_EQ(tableCaptureTableId("@tableId=A=B"), "A=B");
    EXPECT_EQ(tableCaptureTableId(" @tableId=A\n@tableid=B"), "");
    EXPECT_EQ(tableCaptureReferenceText("ABC"), "@tableId=ABC");
}

class TableCaptureSettersTest : public ::testing::Test
{
protected:
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::plain(ActionType::Kind::tableCapture), "t");
    int published = 0;

    void SetUp() override
    {
        // The counter is cleared after subscribing, so that each test counts just the publications
        // made by its own calls.
        action->disposeBag.insert(action->text.subscribe([this](const std::string&) { ++published; }));
        published = 0;
    }

    // Decodes the stored text afresh on each call, so the tests see what a later reader would get.
    TableCaptureSettings settings() const { return TableCaptureSettings::decode(action->currentText()); }
};

TEST_F(TableCaptureSettersTest, RowsAndColumns)
{
    setTableCaptureGridLines(*action, {0.1, 0.2}, {0.3, 0.4});
    // The count is already 3, yet setting it again replaces the custom row lines with even ones.
    // The column lines stay untouched.
    setTableCaptureRows(*action, 3);
    EXPECT_EQ(settings().rowLines, (std::vector<double>{0.3333, 0.6667}));
    EXPECT_EQ(settings().colLines, (std::vector<double>{0.3, 0.4}));

    setTableCaptureRows(*action, 0);
    EXPECT_EQ(settings().rows, 1);
    EXPECT_TRUE(settings().rowLines.empty());

    setTableCaptureColumns(*action, 5);
    EXPECT_EQ(settings().cols, 5);
    EXPECT_EQ(settings().colLines, (std::vector<double>{0.2, 0.4, 0.6, 0.8}));
    EXPECT_EQ(settings().colNames.size(), 5u);
    setTableCaptureColumns(*action, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(settings().cols, TableCaptureSettings::maxGridCount);
    // One publication for each of the five setter calls above, including those whose count was
    // clamped.
    EXPECT_EQ(published, 5);
}

// Names are trimmed, and a blank one reads back as the default for its position. With three
// columns, indexes 3 and -1 are out of range and publish nothing.
TEST_F(TableCaptureSettersTest, ColumnNames)
{
    setTableCaptureColumnName(*action, 0, "  ");
    EXPECT_EQ(settings().colNames[0], "col1");
    setTableCaptureColumnName(*action, 2, "\n Price \t");
    EXPECT_EQ(settings().colNames[2], "Price");
    EXPECT_EQ(published, 2);
    setTableCaptureColumnName(*action, 3, "x");
    setTableCaptureColumnName(*action, -1, "x");
    EXPECT_EQ(published, 2);
}

TEST_F(TableCaptureSettersTest, GridLinesAreClampedAndSortedWithoutCountCheck)
{
    // NaN ends up as 1.0000 and -2 as 0.0000. Three row lines are stored although three rows need
    // two.
    setTableCaptureGridLines(*action, {0.9, -2, 0.5}, {std::nan(""), 0.25});
    EXPECT_EQ(action->currentText(),
              std::string("@rows=3\n@cols=3\n@rowLines=0.0000,0.5000,0.9000\n"
                          "@colLines=0.2500,1.0000\n@colNames=")
                  + kDefaultNames);
    // The wrong count is repaired by the next decoding.
    EXPECT_EQ(settings().rowLines, thirds());
}

TEST_F(TableCaptureSettersTest, VariableColumns)
{
    addTableCaptureVariable(*action);
    addTableCaptureVariable(*action);
    EXPECT_EQ(settings().vars, (std::vector<TableVariableColumn>{{"Column 1", ""}, {"Column 2", ""}}));
    // Two variables exist, so index 2 is just past the end; calls with an invalid index do not
    // publish.
    removeTableCaptureVariable(*action, 2);
    removeTableCaptureVariable(*action, -1);
    EXPECT_EQ(published, 2);
    removeTableCaptureVariable(*action, 0);
    // Removing the first entry does not renumber the other.
    EXPECT_EQ(settings().vars, (std::vector<TableVariableColumn>{{"Column 2", ""}}));
    EXPECT_EQ(published, 3);
}

TEST_F(TableCaptureSettersTest, SettersDropLinesTheEncoderDoesNotWriteAndAlwaysPublish)
{
    // Re-encoding keeps just the known settings, so the table reference, the unknown key and the
    // body text vanish after any setter call.
    action->text.push("@tableId=ABC\n@rows=2\n@other=1\nbody");
    published = 0;
    setTableCaptureRows(*action, 2);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(tableCaptureTableId(*action), "");
    EXPECT_EQ(action->currentText(), TableCaptureSettings::decode("@rows=2").encode());
    auto before = action->currentText();
    // The text does not change this time, but subscribers are still notified.
    setTableCaptureRows(*action, 2);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(action->currentText(), before);
}

}  // namespace
}  // namespace zemblaro

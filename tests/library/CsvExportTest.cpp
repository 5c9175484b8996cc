/*
 * Fixes the exact bytes of exported tables, the treatment of cells a spreadsheet would take for
 * formulas, the suggested file names, and the file write that replaces its target whole or leaves
 * nothing behind.
 */
#include "library/CsvExport.h"

#include "support/TempDir.h"

#include "core/DataPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CsvExport, BytesOfASmallTableAreExact)
{
    const std::vector<std::string> columns = {"datetime", "name", "note"};
    const std::vector<std::vector<std::string>> rows = {
        {"2024-03-05 10:00:00", "1,5", "say \"hi\""},
        {"2024-03-05 10:00:01", "two\nlines", ""},
        {"2024-03-05 10:00:02", "=HYPERLINK(\"x\")", "-5"},
    };
    // The literal is split after the byte order mark because the `d` of "datetime" is a hex digit
    // and would be read as part of \xBF. Fields are quoted only where a comma, quote or line break
    // needs it, and inner quotes are doubled. The bare \n inside a cell stays as it is; \r\n ends
    // records only.
    const std::string expected = "\xEF\xBB\xBF"
                                 "datetime,name,note\r\n"
                                 "2024-03-05 10:00:00,\"1,5\",\"say \"\"hi\"\"\"\r\n"
                                 "2024-03-05 10:00:01,\"two\nlines\",\r\n"
                                 "2024-03-05 10:00:02,\"'=HYPERLINK(\"\"x\"\")\",-5\r\n";
    EXPECT_EQ(csvexport::csvText(columns, rows), expected);
    // No rows: the header alone, still ended.
    EXPECT_EQ(csvexport::csvText({"datetime"}, {}),
              "\xEF\xBB\xBF"
              "datetime\r\n");
}

TEST(CsvExport, FormulaLookingCellsAreWrittenAsText)
{
    struct Case
    {
        const char* value;
        const char* field;
    };

    // A leading =, +, -, @, tab or carriage return gets an apostrophe unless the whole cell reads
    // as a number: "-1e3" stays, while "-1e" and "-5 " do not pass. "\rx" is quoted as well, for
    // its line break.
    for (const Case& c : {Case{"=1+2", "'=1+2"},
                          Case{"+SUM(A1)", "'+SUM(A1)"},
                          Case{"-A1", "'-A1"},
                          Case{"@cmd", "'@cmd"},
                          Case{"\tx", "'\tx"},
                          Case{"\rx", "\"'\rx\""},
                          Case{"-", "'-"},
                          Case{"-5", "-5"},
                          Case{"+3.25", "+3.25"},
                          Case{"-.5", "-.5"},
                          Case{"-1e3", "-1e3"},
                          Case{"-1e", "'-1e"},
                          Case{"-5 ", "'-5 "},
                          Case{"5=5", "5=5"},
                          Case{"a@b", "a@b"},
                          Case{"", ""}}) {
        EXPECT_EQ(csvexport::escapeField(c.value), c.field) << c.value;
    }
}

TEST(CsvExport, SuggestedFileNames)
{
    // Slash, backslash and colon each become a hyphen; the space is kept.
    EXPECT_EQ(csvexport::exportFileName("Sales/2024: Q1"), "Sales-2024- Q1");
    EXPECT_EQ(csvexport::exportFileName("a\\b"), "a-b");
    // Nothing is left after trimming, so the default name steps in.
    EXPECT_EQ(csvexport::exportFileName("   "), "table-results");
    EXPECT_EQ(csvexport::exportFileName(""), "table-results");
    EXPECT_EQ(csvexport::exportFileName("  Week 3 \n"), "Week 3");
    EXPECT_EQ(csvexport::exportFileName("표/１"), "표-１");
}

TEST(CsvExport, WritesWholeFilesAndReplacesAnExistingOne)
{
    testing::TempDir dir;
    const fs::path file = dir.path() / "out.csv";
    {
        std::ofstream old(file, std::ios::binary);
        // Longer than the new text, so a write over the old bytes without truncation would show.
        old << "old contents that are longer than the new ones";
    }
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(DataPaths::writeDocumentAtomically(file, "new"), std::nullopt);
    EXPECT_EQ(readFile(file), "new");
    // The replaced file's mode, 0640, has to carry over to the new one.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CsvExport, AFailedWriteLeavesNothingAndSaysWhy)
{
    testing::TempDir dir;
    const fs::path missing = dir.path() / "no-such-folder" / "out.csv";
    // The parent folder is not created on the way.
    auto failure = DataPaths::writeDocumentAtomically(missing, "x");
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());

    // A folder in the way of the file: the rename fails and the temporary file goes.
    fs::create_directory(dir.path() / "taken.csv");
    fs::create_directory(dir.path() / "taken.csv" / "inside");
    EXPECT_TRUE(DataPaths::writeDocumentAtomically(dir.path() / "taken.csv", "x").has_value());
    // The one entry is taken.csv, so neither failed write left anything here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zemblaro

/*
 * Checks that settings keep their values and types through a JSON file, and that a file which
 * cannot be used is put aside instead of lost. The PreferencesFile tests save or plant a file,
 * build a Preferences on it, and often build a second one to see what really reached the disk.
 * Loading leaves a bad file where it is; the first set moves it away and writes a new one. The
 * ConstantsTest cases go through the functions of Constants, which turn missing keys and values of
 * the wrong type into defaults and raise negative numbers to 0.
 */
#include "core/Preferences.h"

#include "LocaleFixture.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include "core/Constants.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zemblaro;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

namespace {

// Nothing here creates the Kestrix directory, so unless a test plants a file, the first save has
// to make it. file is initialised from dir, so dir must stay declared first.
class PreferencesFile : public UnderLocale
{
protected:
    TempDir dir;
    std::filesystem::path file = dir.path() / "Kestrix" / "preferences.json";
};

// Each test gets a directory of its own and so starts without stored keys. prefs is built from the
// path of dir, so their order matters here too.
class ConstantsTest : public ::testing::Test
{
protected:
    TempDir dir;
    Preferences prefs{dir.path() / "preferences.json"};
};

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a failed stat
// reads as 0 and matches neither of the modes expected below.
unsigned modeOf(const std::filesystem::path& p)
{
    struct stat st
    {};

    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST_P(PreferencesFile, ValuesSurviveARestartWithTheirTypes)
{
    {
        // The inner block ends this instance before the file is read again, so the checks that
        // follow see what was stored and not what was in memory.
        Preferences prefs(file);
        prefs.set("hideWindowOnRun", true);
        prefs.set("clickHoldMs", 80.5);
        prefs.set("maxRandomDelay", 2.0);
        prefs.set("defaultActionDelay", 0.25);
        prefs.set("lastScenarioId", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
        prefs.set("openRunners.v1", Preferences::Value::array({{{"runnerNumber", 1}, {"customName", "Ünïcode ✓"}}}));
        prefs.set("count", 7);
        // The length is given because the bytes contain a NUL: 7 characters of JSON, the NUL and
        // 0xFF make 9. Built from the bare literal, the string would end after 7.
        prefs.setData("blob", std::string("{\"a\":1}\0\xff", 9));
        prefs.set("gone", 1);
        prefs.remove("gone");
    }
    // A locale with a decimal comma must not reach the JSON, where 80,5 is not a number.
    EXPECT_EQ(readFile(file).find("80,5"), std::string::npos);
    EXPECT_NE(readFile(file).find("80.5"), std::string::npos);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);

    Preferences again(file);
    EXPECT_EQ(again.boolValue("hideWindowOnRun"), true);
    EXPECT_EQ(again.doubleValue("clickHoldMs"), 80.5);
    // 80.5 is not whole, so integerValue gives nothing and clickHoldMs falls back to 120 instead
    // of rounding.
    EXPECT_EQ(again.integerValue("clickHoldMs"), std::nullopt);
    EXPECT_EQ(Constants::clickHoldMs(again), 120);
    // 2.0 must come back as a floating value and not as the integer 2, just as count must stay an
    // integer.
    EXPECT_TRUE(again.value("maxRandomDelay")->is_number_float());
    EXPECT_EQ(Constants::maxRandomDelay(again), 2.0);
    EXPECT_EQ(Constants::defaultActionDelay(again), 0.25);
    EXPECT_EQ(again.integerValue("count"), 7);
    EXPECT_TRUE(again.value("count")->is_number_integer());
    EXPECT_EQ(again.stringValue("lastScenarioId"), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ((*again.value("openRunners.v1"))[0]["customName"], "Ünïcode ✓");
    EXPECT_FALSE(again.contains("gone"));
    // Values are not converted between types: 7 reads neither as true nor as "7".
    EXPECT_EQ(again.boolValue("count"), std::nullopt);
    EXPECT_EQ(again.stringValue("count"), std::nullopt);
    // Data keeps its bytes and is never a text; a text is never data.
    EXPECT_EQ(again.dataValue("blob"), std::string("{\"a\":1}\0\xff", 9));
    EXPECT_EQ(again.stringValue("blob"), std::nullopt);
    EXPECT_EQ(again.dataValue("lastScenarioId"), std::nullopt);
    EXPECT_EQ(again.dataValue("openRunners.v1"), std::nullopt);
}

TEST_P(PreferencesFile, AnUnreadableFileIsSetAsideBeforeItIsReplaced)
{
    writeFile(file, "{ not json");
    Preferences prefs(file);
    EXPECT_TRUE(prefs.keys().empty());
    // Building a Preferences must not touch the bad file. It is moved only by the set below, when
    // its place is needed.
    EXPECT_EQ(readFile(file), "{ not json");
    prefs.set("isLogOpen", true);
    auto aside = file;
    aside += ".corrupt";
    EXPECT_EQ(readFile(aside), "{ not json");
    Preferences again(file);
    EXPECT_EQ(again.boolValue("isLogOpen"), true);

    // This is valid JSON, but its top level is not an object, so it counts as having no settings.
    // The reload also drops isLogOpen, which was still held in memory.
    writeFile(file, "[1, 2]");
    again.reload();
    EXPECT_TRUE(again.keys().empty());
}

TEST_P(PreferencesFile, TwoUnreadableFilesInARowAreBothKept)
{
    // Each round plants an unreadable file over the good one that the round before saved. Every
    // round has a new Preferences, so the numbering of the copies must come from the files already
    // there: .corrupt, then -2, then -3, without overwriting an earlier one.
    for (const char* content : {"{ first", "[\"second\"]", "third}"}) {
        writeFile(file, content);
        Preferences prefs(file);
        prefs.set("isLogOpen", true);
    }
    auto aside = [&](const char* suffix) {
        auto path = file;
        path += suffix;
        return readFile(path);
    };
    EXPECT_EQ(aside(".corrupt"), "{ first");
    EXPECT_EQ(aside(".corrupt-2"), "[\"second\"]");
    EXPECT_EQ(aside(".corrupt-3"), "third}");
    EXPECT_EQ(Preferences(file).boolValue("isLogOpen"), true);
}

TEST_P(PreferencesFile, FilesNestedTooDeeplyAreSetAsideAndTheNextFileStaysSmall)
{
    // 5,000 levels would be written back indented as some 50 MB; 100,000 overflowed the stack.
    for (std::size_t depth : {std::size_t{5000}, std::size_t{100000}}) {
        std::string content = "{\"openRunners.v1\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
        // Takes away the .corrupt file of the first depth. Otherwise the second copy would get a
        // numbered name and the check below would read the first one.
        std::filesystem::remove_all(file.parent_path());
        writeFile(file, content);
        Preferences prefs(file);
        EXPECT_TRUE(prefs.keys().empty()) << depth;
        prefs.set("isLogOpen", true);
        // Fewer than 100 bytes shows that nothing of the nested arrays was carried into the new
        // file.
        EXPECT_LT(std::filesystem::file_size(file), 100u) << depth;
        auto aside = file;
        aside += ".corrupt";
        EXPECT_EQ(readFile(aside), content) << depth;
        EXPECT_EQ(Preferences(file).boolValue("isLogOpen"), true) << depth;
    }
}

// A 1 GB file was read whole (2 GB of memory, seven seconds at start). A file above the limit is
// not read at all; it is set aside like an unreadable one, so nothing of it is lost.
TEST_P(PreferencesFile, AFileTooLargeIsNotReadAndIsSetAsideAtTheFirstSave)
{
    zemblaro::testing::LogLines log;
    // 1 << 30 bytes are 1024 MiB, the figure looked for in the log line below. The second size is
    // a single byte above the limit and so tests the boundary itself.
    const std::uintmax_t sizes[] = {std::uintmax_t{1} << 30, Preferences::kMaxFileBytes + 1};
    for (std::uintmax_t size : sizes) {
        std::filesystem::remove_all(file.parent_path());
        // A sparse file has the full length but takes up hardly any disk space, so a gigabyte
        // costs the test little.
        zemblaro::testing::writeSparseFile(file, size, "{\"isLogOpen\": true, \"pad\": \"");
        Preferences prefs(file);
        EXPECT_TRUE(prefs.keys().empty()) << size;
        EXPECT_EQ(std::filesystem::file_size(file), size) << "reading writes nothing";
        prefs.set("hideWindowOnRun", true);
        auto aside = file;
        aside += ".corrupt";
        EXPECT_EQ(std::filesystem::file_size(aside), size);
        EXPECT_EQ(Preferences(file).boolValue("hideWindowOnRun"), true);
    }
    auto lines = log.containing("⚠️ Not read: preferences.json is too large (");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("(1024 MiB; at most 16 MiB are read)"), std::string::npos) << lines[0];

    // At the limit the file is read as always.
    std::filesystem::remove_all(file.parent_path());
    std::string exact = "{\"isLogOpen\": true, \"pad\": \"";
    // Fills the file to exactly kMaxFileBytes: the padding is the limit less the opening text and
    // less the two characters that close the string and the object.
    exact += std::string(Preferences::kMaxFileBytes - exact.size() - 2, 'x') + "\"}";
    writeFile(file, exact);
    EXPECT_EQ(Preferences(file).boolValue("isLogOpen"), true);
}

TEST_P(PreferencesFile, TextsThatAreNotUtf8AreRepairedAndLaterValuesAreStillSaved)
{
    Preferences prefs(file);
    // 0xFF cannot begin a character, and 0xC3 begins a two-byte one that the string cuts off. Each
    // becomes a replacement character of its own, so two are expected.
    EXPECT_NO_THROW(prefs.set("customName", "Tab \xFF\xC3"));
    // E2 82 are the first two bytes of a three-byte character. Together they become one
    // replacement, not two, and keys inside a value are repaired just as texts are.
    EXPECT_NO_THROW(prefs.set("openRunners.v1", Preferences::Value::array({{{"customName", "ok"}, {"k\xE2\x82", 1}}})));
    EXPECT_NO_THROW(prefs.set("bad key \xFF", 1));
    prefs.set("isLogOpen", true);

    const std::string replacement = "\xEF\xBF\xBD";
    Preferences again(file);
    // Both instances must read the same: the repair has to apply in memory as well, not only to
    // what is written to the file.
    for (const Preferences* read : {&prefs, &again}) {
        EXPECT_EQ(read->stringValue("customName"), "Tab " + replacement + replacement);
        auto runners = read->value("openRunners.v1");
        ASSERT_TRUE(runners);
        EXPECT_EQ((*runners)[0]["customName"], "ok");
        EXPECT_EQ((*runners)[0]["k" + replacement], 1);
        EXPECT_FALSE(read->contains("bad key \xFF"));
        EXPECT_EQ(read->boolValue("isLogOpen"), true);
    }
}

TEST_P(PreferencesFile, TemporaryFilesOfKilledWritesAreRemovedOnLoading)
{
    auto temporary = [&](const std::string& name) {
        return file.parent_path() / name;
    };
    // The two names differ only in the file they belong to. Loading may remove the leftovers of
    // its own file, but not those of a neighbour, which may still be in the middle of a write.
    const std::string stale = "preferences.json.tmp-6F9619FF-8B86-4011-B42D-00C04FC964FF";
    const std::string other = "notes.json.tmp-6F9619FF-8B86-4011-B42D-00C04FC964FF";
    writeFile(temporary(stale), std::string(1000, '{'));
    writeFile(temporary(other), "{}");
    Preferences prefs(file);
    EXPECT_FALSE(std::filesystem::exists(temporary(stale)));
    EXPECT_TRUE(std::filesystem::exists(temporary(other)));
}

// TEST_P cases run only once they are instantiated with parameters. The ConstantsTest cases below
// are plain TEST_F and need no such line.
ZEMBLARO_UNDER_TEST_LOCALES(PreferencesFile);

TEST_F(ConstantsTest, ClickHoldMsReadsWholeNumbersOnly)
{
    struct Case
    {
        const char* what;
        // An empty optional takes the key away, while the "null" row stores a JSON null. Both read
        // as 120, as does any value that is not a whole number; a negative one is usable and is
        // raised to 0 instead.
        std::optional<Preferences::Value> stored;
        std::int64_t read;
    } cases[] = {
        {"missing", std::nullopt, 120},
        {"negative", -5, 0},
        {"zero", 0, 0},
        {"whole", 250, 250},
        {"not whole", 80.5, 120},
        {"whole as a floating value", 90.0, 90},
        {"text", "150", 120},
        {"truth value", true, 120},
        {"null", nullptr, 120},
    };

    for (const auto& c : cases) {
        if (c.stored)
            prefs.set("clickHoldMs", *c.stored);
        else
            prefs.remove("clickHoldMs");
        EXPECT_EQ(Constants::clickHoldMs(prefs), c.read) << c.what;
    }
}

TEST_F(ConstantsTest, ClickHoldMsEntriesAreStoredAsWholeNumbersOfAtLeastZero)
{
    struct Case
    {
        double entry;
        // Negative entries become 0, but 80.5, NaN and 1e300 become the default 120. Converting a
        // double to an integer type that cannot hold it is undefined in C++, so the range has to
        // be checked before the conversion.
        std::int64_t stored;
    } cases[] = {{300, 300}, {80.5, 120}, {-3, 0}, {0, 0}, {std::nan(""), 120}, {1e300, 120}};

    for (const auto& c : cases) {
        Constants::setClickHoldMs(c.entry, prefs);
        EXPECT_EQ(prefs.integerValue("clickHoldMs"), c.stored) << c.entry;
    }
}

TEST_F(ConstantsTest, TruthValuesReadOnlyStoredTruthValues)
{
    EXPECT_FALSE(Constants::hideWindowOnRun(prefs));
    EXPECT_FALSE(Constants::isLogOpen(prefs));
    prefs.set("hideWindowOnRun", true);
    prefs.set("isLogOpen", true);
    EXPECT_TRUE(Constants::hideWindowOnRun(prefs));
    EXPECT_TRUE(Constants::isLogOpen(prefs));
    // These replace the stored true values, so reading false now is due to the type and not to a
    // missing key.
    prefs.set("isLogOpen", 1);
    prefs.set("hideWindowOnRun", "true");
    EXPECT_FALSE(Constants::isLogOpen(prefs));
    EXPECT_FALSE(Constants::hideWindowOnRun(prefs));
    prefs.set("device.nameCustomized", true);
    EXPECT_TRUE(Constants::boolForKey("device.nameCustomized", prefs));
    EXPECT_FALSE(Constants::boolForKey("auth.migratedToSplitStorage", prefs));
}

TEST_F(ConstantsTest, DefaultOCRFilterMapsOldAndNewTexts)
{
    struct Case
    {
        // Two texts lead to each kind, yet the setter below writes just one of them: binary and
        // colorHSV. The match is exact, so "Binary" and "binary " with its trailing space give no
        // filter.
        std::optional<Preferences::Value> stored;
        std::optional<OCRFilterKind> read;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"gray", OCRFilterKind::binary},
        {"binary", OCRFilterKind::binary},
        {"colorPick", OCRFilterKind::colorPickHSV},
        {"colorHSV", OCRFilterKind::colorPickHSV},
        {"Binary", std::nullopt},
        {"binary ", std::nullopt},
        {"", std::nullopt},
        {1, std::nullopt},
    };

    for (const auto& c : cases) {
        if (c.stored)
            prefs.set("defaultOCRFilter", *c.stored);
        else
            prefs.remove("defaultOCRFilter");
        EXPECT_EQ(Constants::defaultOCRFilter(prefs), c.read) << (c.stored ? c.stored->dump() : "missing");
    }

    Constants::setDefaultOCRFilter(OCRFilterKind::binary, prefs);
    EXPECT_EQ(prefs.stringValue("defaultOCRFilter"), "binary");
    Constants::setDefaultOCRFilter(OCRFilterKind::colorPickHSV, prefs);
    EXPECT_EQ(prefs.stringValue("defaultOCRFilter"), "colorHSV");
    // No filter is stored as an absent key and not as a null or a special text.
    Constants::setDefaultOCRFilter(std::nullopt, prefs);
    EXPECT_FALSE(prefs.contains("defaultOCRFilter"));
}

TEST_F(ConstantsTest, DelaysAreNeverNegative)
{
    EXPECT_EQ(Constants::defaultActionDelay(prefs), 0.0);
    EXPECT_EQ(Constants::maxRandomDelay(prefs), 0.0);
    Constants::setDefaultActionDelay(1.5, prefs);
    Constants::setMaxRandomDelay(-2, prefs);
    EXPECT_EQ(prefs.doubleValue("defaultActionDelay"), 1.5);
    EXPECT_EQ(prefs.doubleValue("maxRandomDelay"), 0.0);
    // NaN compares false with every number, so a check for less than 0 alone would let it through.
    Constants::setMaxRandomDelay(std::nan(""), prefs);
    EXPECT_EQ(prefs.doubleValue("maxRandomDelay"), 0.0);
    EXPECT_EQ(Constants::defaultActionDelay(prefs), 1.5);

    // Whole numbers count, other types and negative entries read as 0.
    prefs.set("defaultActionDelay", 3);
    // This goes past the setter and its clamping, so the negative value really is stored and must
    // be raised to 0 on reading too.
    prefs.set("maxRandomDelay", -4.5);
    EXPECT_EQ(Constants::defaultActionDelay(prefs), 3.0);
    EXPECT_EQ(Constants::maxRandomDelay(prefs), 0.0);
    prefs.set("defaultActionDelay", "2");
    EXPECT_EQ(Constants::defaultActionDelay(prefs), 0.0);
}

/*
 * Exercises the dump written when a text search on the screen misses: scans are added one after
 * another, and a flush writes their pictures and a text list into a folder named by time stamp and
 * search text. The helpers fix the time zone and build exact instants, so folder names can be
 * compared literally. The tests go from cleaning the search text and forming the stamp to the
 * files of a flush, then to long names, numbering, pruning and a root that cannot be used.
 */
#include "stores/OCRMissDump.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <ctime>

using namespace zemblaro;
using zemblaro::testing::readFile;
using zemblaro::testing::TempDir;
using zemblaro::testing::writeFile;

namespace fs = std::filesystem;

namespace {

// Runs the test in a fixed time zone and restores the old one afterwards.
class ScopedTimeZone
{
public:
    // The variable belongs to the whole process and takes effect through tzset, so nothing else
    // may rely on local time meanwhile.
    explicit ScopedTimeZone(const char* zone)
    {
        // The value is copied into a string because the pointer from getenv may no longer hold it
        // after setenv.
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
            m_had = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

    ~ScopedTimeZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    // Keeps an unset variable apart from one set to empty text, as the two are restored
    // differently.
    bool m_had = false;
};

// Reads the fields as UTC whatever zone is active, so an instant stays the same while its local
// stamp changes.
std::chrono::system_clock::time_point utc(int year, int month, int day, int h, int m, int s, int ms)
{
    std::tm t{};
    // The C structure counts years from 1900 and months from zero: March 2026 is stored as 126 and
    // 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // The time value holds whole seconds, so the milliseconds are added afterwards.
    return std::chrono::system_clock::from_time_t(::timegm(&t)) + std::chrono::milliseconds(ms);
}

// Sorted because directory iteration has no fixed order; with names that begin with a stamp,
// sorting also puts the oldest first. Plain files are left out.
std::vector<std::string> folderNames(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory())
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

cv::Mat smallImage()
{
    return cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 200, 30));
}

// `count` times U+0301 COMBINING ACUTE ACCENT, two bytes each.
std::string combiningMarks(std::size_t count)
{
    std::string marks;
    for (std::size_t i = 0; i < count; ++i)
        marks += "\xCC\x81";
    return marks;
}

}  // namespace

TEST(OCRMissDump, CleansTheSearchTextForTheFolderName)
{
    struct Case
    {
        // A std::string, so that a text with an embedded NUL arrives at full length.
        std::string text;
        std::string cleaned;
    } cases[] = {
        {"a/b:c d", "a_b_c_d"},
        {"", "target"},
        {"   ", "___"},
        {"\\*?\"<>|\n\r\t", "__________"},
        {"Next page", "Next_page"},
        {"..", ".."},
        {"123456789012345678901234567890", "123456789012345678901234"},
        // The 24th character is "e" with a combining accent: it stays whole.
        {std::string(23, 'x') + "e\xCC\x81" + "yz", std::string(23, 'x') + "e\xCC\x81"},
        {std::string(23, 'x') + "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7" + "!",
         std::string(23, 'x') + "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7"},
        {"\xED\x95\x9C\xEA\xB8\x80 \xEB\x8B\xA4\xEC\x9D\x8C", "\xED\x95\x9C\xEA\xB8\x80_\xEB\x8B\xA4\xEC\x9D\x8C"},
        // Control characters are dropped; a NUL would cut the name short.
        {std::string("Ne\0xt", 5), "Next"},
        {std::string("\0\x01\x7F", 3), "target"},
        {"a\x1B[0mb\xC2\x85", "a[0mb"},
        // One character of 400 combining marks is cut between its code points to fit the name.
        {"e" + combiningMarks(400), "e" + combiningMarks(117)},
        // Otherwise whole characters are kept.
        {std::string(20, 'x') + combiningMarks(400), std::string(19, 'x')},
    };

    // The limit is 24 characters as a reader sees them, and bytes come on top. A stamp of 19 bytes
    // and an underscore leave 235 of 255 for the text: "e" and 117 marks of two bytes fill that
    // exactly. With 20 times "x" and 400 marks, the last "x" owns the marks, does not fit as a
    // whole and is dropped, leaving 19.
    for (const auto& c : cases)
        EXPECT_EQ(OCRMissDump::sanitizeTarget(c.text), c.cleaned) << c.text;
}

TEST(OCRMissDump, StampsAreFixedDigitsInLocalTime)
{
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(OCRMissDump::timeStamp(utc(2026, 3, 2, 9, 15, 4, 123)), "20260302-091504-123");
    EXPECT_EQ(OCRMissDump::timeStamp(utc(2026, 12, 31, 23, 59, 59, 7)), "20261231-235959-007");
    // Nested in the first zone: it is destroyed first and brings back UTC, after which the outer
    // one restores the original setting.
    ScopedTimeZone seoul("Asia/Seoul");
    // 20:00 UTC is 05:00 in Seoul, nine hours ahead, so the date moves on as well.
    EXPECT_EQ(OCRMissDump::timeStamp(utc(2026, 3, 2, 20, 0, 0, 0)), "20260303-050000-000");
}

TEST(OCRMissDump, FlushWritesImagesAndTheListOfScans)
{
    ScopedTimeZone zone("UTC");
    TempDir dir;
    fs::path root = dir.path() / "Kestrix" / "ocr-miss";
    OCRMissDump dump(root, utc(2026, 3, 2, 9, 15, 4, 123));
    dump.add(smallImage(), "saw: Prev");
    // A scan without a picture still takes a number: scan-01 is missing as a file, appears in the
    // list without ".png", and the next picture is scan-02.
    dump.add(cv::Mat(), "capture failed");
    dump.add(smallImage(), "saw: nothing");

    auto folder = dump.flush("Next page", {"target: Next page", "retries: 3"});
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, root / "20260302-091504-123_Next_page");
    EXPECT_TRUE(fs::exists(*folder / "scan-00.png"));
    EXPECT_FALSE(fs::exists(*folder / "scan-01.png"));
    cv::Mat back = cv::imread((*folder / "scan-02.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(back.cols, 6);
    EXPECT_EQ(back.rows, 4);
    EXPECT_EQ(readFile(*folder / "scan.txt"),
              "target: Next page\nretries: 3\n[scan-00.png] saw: Prev\n[scan-01] capture failed\n[scan-02.png] saw: "
              "nothing\n");

    // No header lines: the file still ends with a line feed. Flushing again rewrites the folder.
    OCRMissDump bare(root, utc(2026, 3, 2, 9, 15, 4, 124));
    bare.add("only");
    auto bareFolder = bare.flush("", {});
    ASSERT_TRUE(bareFolder);
    EXPECT_EQ(bareFolder->filename(), "20260302-091504-124_target");
    EXPECT_EQ(readFile(*bareFolder / "scan.txt"), "[scan-00] only\n");
    bare.add("again");
    // The stamp is fixed when the dump is constructed, so a second flush with the same text lands
    // in the same folder and writes the earlier lines again with the new one.
    EXPECT_EQ(bare.flush("", {}), bareFolder);
    EXPECT_EQ(readFile(*bareFolder / "scan.txt"), "[scan-00] only\n[scan-01] again\n");
}

TEST(OCRMissDump, LabelsWithControlCharactersOrTooManyBytesStillWriteTheirDump)
{
    ScopedTimeZone zone("UTC");
    TempDir dir;
    // A NUL, one base letter with 400 marks, and 2000 marks with no base letter at all, which is
    // 4000 bytes.
    for (const std::string& text : {std::string("Ne\0xt", 5), "e" + combiningMarks(400), combiningMarks(2000)}) {
        OCRMissDump dump(dir.path(), utc(2026, 3, 2, 9, 15, 4, 123));
        dump.add(smallImage(), "saw: Prev");
        auto folder = dump.flush(text, {"target"});
        ASSERT_TRUE(folder);
        // 255 bytes is the usual limit for a single file name; a longer one could not be created
        // as a folder.
        EXPECT_LE(folder->filename().string().size(), 255u);
        EXPECT_EQ(readFile(*folder / "scan.txt"), "target\n[scan-00.png] saw: Prev\n");
        EXPECT_TRUE(fs::exists(*folder / "scan-00.png"));
        // Clears the folder so that the next text cannot pass on files left by this one.
        fs::remove_all(*folder);
    }
}

TEST(OCRMissDump, CountsPastTwoDigits)
{
    TempDir dir;
    OCRMissDump dump(dir.path(), std::chrono::system_clock::now());
    // Adds 101 scans, with a picture for just the last. Two digits are a minimum width, so 99 is
    // followed by 100 without cutting or renumbering.
    for (int i = 0; i <= 100; ++i)
        dump.add(i == 100 ? smallImage() : cv::Mat(), "line");
    auto folder = dump.flush("x", {});
    ASSERT_TRUE(folder);
    std::string text = readFile(*folder / "scan.txt");
    EXPECT_NE(text.find("[scan-09] line\n[scan-10] line\n"), std::string::npos);
    EXPECT_NE(text.find("[scan-99] line\n[scan-100.png] line\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(*folder / "scan-100.png"));
}

TEST(OCRMissDump, KeepsTheTwentyNewestFolders)
{
    ScopedTimeZone zone("UTC");
    TempDir dir;
    fs::path root = dir.path() / "ocr-miss";
    // Builds names in rising order from the two digits of the counter: 0 gives
    // 20250100-000000-000_old and 13 gives 20250101-000030-000_old. They serve for sorting and
    // need not be real dates.
    for (int i = 0; i < 20; ++i)
        fs::create_directories(root
                               / ("2025010" + std::string(1, static_cast<char>('0' + i / 10)) + "-0000"
                                  + std::string(1, static_cast<char>('0' + i % 10)) + "0-000_old"));
    // Sorts before the folders, so pruning would take it first if it counted plain files.
    writeFile(root / "0000-a-file", "kept");
    auto before = folderNames(root);
    ASSERT_EQ(before.size(), 20u);

    // A dump that found its text is never flushed; an empty dump writes and prunes nothing.
    OCRMissDump empty(root, utc(2026, 1, 1, 0, 0, 0, 0));
    EXPECT_FALSE(empty.flush("x", {"h"}));
    EXPECT_EQ(folderNames(root), before);

    OCRMissDump dump(root, utc(2026, 1, 1, 0, 0, 0, 0));
    dump.add("miss");
    ASSERT_TRUE(dump.flush("x", {}));
    auto after = folderNames(root);
    // The new folder made 21, and the flush itself brought the number back to 20.
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(after.back(), "20260101-000000-000_x");
    EXPECT_EQ(std::find(after.begin(), after.end(), before.front()), after.end());  // the oldest went
    // Besides the newest and the oldest, the remaining 19 folders are the same as before.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1),
              std::vector<std::string>(before.begin() + 1, before.end()));
    EXPECT_EQ(readFile(root / "0000-a-file"), "kept");

    // A negative number to keep acts like zero: the folders go, the plain file stays.
    OCRMissDump::pruneOldDumps(root, -3);
    EXPECT_TRUE(folderNames(root).empty());
    EXPECT_EQ(readFile(root / "0000-a-file"), "kept");
    OCRMissDump::pruneOldDumps(dir.path() / "missing", 0);  // a root that cannot be listed: nothing
}

TEST(OCRMissDump, AFolderThatCannotBeMadeWritesNothing)
{
    TempDir dir;
    writeFile(dir.path() / "blocked", "a file where the root should be");
    OCRMissDump dump(dir.path() / "blocked", std::chrono::system_clock::now());
    dump.add(smallImage(), "x");
    // The root is a file, so no folder can be made below it; the flush reports this by an empty
    // result and leaves the file's content as it was.
    EXPECT_FALSE(dump.flush("x", {}));
    EXPECT_EQ(readFile(dir.path() / "blocked"), "a file where the root should be");
}

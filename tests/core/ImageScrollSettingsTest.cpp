/*
 * Checks how image scroll settings become @key=value lines and are read back, and how the setters
 * edit those lines inside an AutoAction. The decoding and setter cases are tables in which a row
 * pairs one input with the check or text that matters for it. Direction, ticks and retries are
 * written even at their defaults, so a setter called on empty text also produces these three
 * lines.
 */
#include "core/ImageScrollSettings.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace zemblaro;

namespace {

// Puts the text in place before a setter runs, so that a case can start from empty text or from
// stored lines.
std::shared_ptr<AutoAction> imageScrollAction(std::string text)
{
    return zemblaro::testing::actionWithText(
        ActionType::plain(ActionType::Kind::imageScroll), "scroll", std::move(text));
}

}  // namespace

// Reading and writing are not mirror images: empty text decodes to the defaults, but the defaults
// encode to three lines.
TEST(ImageScrollSettings, DefaultsWriteDirectionTicksAndRetries)
{
    EXPECT_EQ(ImageScrollSettings::decode(""), ImageScrollSettings{});
    EXPECT_EQ(ImageScrollSettings{}.encode(), "@dir=down\n@ticks=3\n@maxRetries=100");
}

TEST(ImageScrollSettings, ReadsMalformedValuesAsTheKeyTableSays)
{
    // A check looks only at the fields its text is about. The std::function passes a const
    // reference, so auto& in the lambdas stands for const ImageScrollSettings&.
    struct Case
    {
        const char* text;
        std::function<void(const ImageScrollSettings&)> check;
    } cases[] = {
        {"@dir=UP",
         [](auto& s) {
             EXPECT_EQ(s.direction, ScrollDirection::up);
         }},
        {"@dir=Left",
         [](auto& s) {
             EXPECT_EQ(s.direction, ScrollDirection::left);
         }},
        {"@dir=up\n@dir=sideways",
         [](auto& s) {
             EXPECT_EQ(s.direction, ScrollDirection::down);
         }},
        {"@dir=up\n@dir= up",
         [](auto& s) {
             EXPECT_EQ(s.direction, ScrollDirection::down);
         }},
        {"@ticks=0",
         [](auto& s) {
             EXPECT_EQ(s.ticksPerScroll, 1);
         }},
        {"@ticks=99",
         [](auto& s) {
             EXPECT_EQ(s.ticksPerScroll, 50);
         }},
        {"@ticks=",
         [](auto& s) {
             EXPECT_EQ(s.ticksPerScroll, 3);
         }},
        {"@ticks=7\n@ticks=x",
         [](auto& s) {
             EXPECT_EQ(s.ticksPerScroll, 7);
         }},
        {"@maxRetries=0",
         [](auto& s) {
             EXPECT_EQ(s.maxRetries, 1);
         }},
        {"@maxRetries=500",
         [](auto& s) {
             EXPECT_EQ(s.maxRetries, 200);
         }},
        {"@maxRetries=99999999999999999999",
         [](auto& s) {
             // Twenty digits do not fit a 64-bit integer, so the value counts as unreadable and
             // the default of 100 stays; it is not clamped to 200.
             EXPECT_EQ(s.maxRetries, 100);
         }},
        {"@clickDelay=-5",
         [](auto& s) {
             EXPECT_EQ(s.clickDelayMs, 0);
         }},
        {"@clickDelay=9000",
         [](auto& s) {
             EXPECT_EQ(s.clickDelayMs, 5000);
         }},
        {"@clickDelay=x",
         [](auto& s) {
             EXPECT_EQ(s.clickDelayMs, 0);
         }},
        {"@offsetX=4\n@offsetY=x",
         [](auto& s) {
             EXPECT_EQ(s.offsetX, 4);
             EXPECT_EQ(s.offsetY, 0);
         }},
        {"@startOffsetX=-9\n@startOffsetY=+2",
         [](auto& s) {
             EXPECT_EQ(s.startOffsetX, -9);
             // A leading plus sign is accepted.
             EXPECT_EQ(s.startOffsetY, 2);
         }},
        {"@threshold=0.1",
         [](auto& s) {
             EXPECT_EQ(s.threshold, 0.3);
         }},
        {"@threshold=nan",
         [](auto& s) {
             EXPECT_EQ(s.threshold, 1.0);
         }},
        {"@templateScale=2",
         [](auto& s) {
             EXPECT_EQ(s.templateScale, 2);
         }},
        {"@templateScale=2\n@templateScale=-1",
         [](auto& s) {
             // A scale of -1 is rejected and not clamped, so the earlier 2 stays.
             EXPECT_EQ(s.templateScale, 2);
         }},
        {"@templateScale=0",
         [](auto& s) {
             EXPECT_EQ(s.templateScale, 0);
         }},
        // Scales must be finite and positive.
        {"@templateScale=inf",
         [](auto& s) {
             EXPECT_EQ(s.templateScale, 0);
         }},
        {"@templateScale=nan",
         [](auto& s) {
             EXPECT_EQ(s.templateScale, 0);
         }},
        {"@filter=binary\n@ticks=9",
         [](auto& s) {
             // @filter is not a key of these settings and ends the reading, so the 9 after it is
             // not seen and the default of 3 remains.
             EXPECT_EQ(s.ticksPerScroll, 3);
         }},
        {"@ticks=9\nplain\n@maxRetries=5",
         [](auto& s) {
             EXPECT_EQ(s.ticksPerScroll, 9);
             // What stands before the plain line counts and what follows it does not, so the 5 is
             // ignored.
             EXPECT_EQ(s.maxRetries, 100);
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(ImageScrollSettings::decode(c.text));
    }
}

TEST(ImageScrollSettings, WritesEachLineInOrderOnlyWhenItDiffers)
{
    ImageScrollSettings s;
    // The offsets are written one by one here: offsetX is at its default of 0 and gets no line
    // beside @offsetY=4.
    s.offsetY = 4;
    EXPECT_EQ(s.encode(), "@dir=down\n@ticks=3\n@maxRetries=100\n@offsetY=4");

    // With ten fields set away from their defaults, the expected text fixes the order of the ten
    // lines.
    ImageScrollSettings all;
    all.threshold = 0.9;
    all.direction = ScrollDirection::right;
    all.ticksPerScroll = 5;
    all.maxRetries = 20;
    all.clickDelayMs = 250;
    all.offsetX = -1;
    all.offsetY = 2;
    all.startOffsetX = 3;
    all.startOffsetY = -4;
    all.templateScale = 2;
    const std::string text = "@threshold=0.9\n@dir=right\n@ticks=5\n@maxRetries=20\n@clickDelay=250\n@offsetX=-1\n"
                             "@offsetY=2\n@startOffsetX=3\n@startOffsetY=-4\n@templateScale=2";
    EXPECT_EQ(all.encode(), text);
    EXPECT_EQ(ImageScrollSettings::decode(text), all);
    EXPECT_EQ(ImageScrollSettings::decode(text).encode(), text);

    // Reading refuses an infinite scale, and writing leaves its line out altogether.
    ImageScrollSettings notFinite;
    notFinite.templateScale = std::numeric_limits<double>::infinity();
    EXPECT_EQ(notFinite.encode(), "@dir=down\n@ticks=3\n@maxRetries=100");
}

// A setter clamps before it writes, so a value that ends at the default leaves no line: a delay of
// -7 becomes 0 and the text is just base. Negative, NaN and infinite scales end the same way.
TEST(ImageScrollSetters, ClampAsTheirTableSays)
{
    const std::string base = "@dir=down\n@ticks=3\n@maxRetries=100";

    struct Case
    {
        std::function<void(AutoAction&)> set;
        std::string after;
    } cases[] = {
        {[](auto& a) { setImageScrollThreshold(a, 0); }, "@threshold=0.3\n" + base},
        {[](auto& a) { setImageScrollThreshold(a, std::nan("")); }, "@threshold=1\n" + base},
        {[](auto& a) { setImageScrollDirection(a, ScrollDirection::left); }, "@dir=left\n@ticks=3\n@maxRetries=100"},
        {[](auto& a) { setImageScrollTicksPerScroll(a, 0); }, "@dir=down\n@ticks=1\n@maxRetries=100"},
        {[](auto& a) { setImageScrollTicksPerScroll(a, 1000); }, "@dir=down\n@ticks=50\n@maxRetries=100"},
        {[](auto& a) { setImageScrollMaxRetries(a, -1); }, "@dir=down\n@ticks=3\n@maxRetries=1"},
        {[](auto& a) { setImageScrollMaxRetries(a, 201); }, "@dir=down\n@ticks=3\n@maxRetries=200"},
        {[](auto& a) { setImageScrollClickDelayMs(a, 7000); }, base + "\n@clickDelay=5000"},
        {[](auto& a) { setImageScrollClickDelayMs(a, -7); }, base},
        {[](auto& a) { setImageScrollOffsetX(a, -12); }, base + "\n@offsetX=-12"},
        {[](auto& a) { setImageScrollOffsetY(a, 8); }, base + "\n@offsetY=8"},
        {[](auto& a) { setImageScrollTemplateScale(a, 1.5); }, base + "\n@templateScale=1.5"},
        {[](auto& a) { setImageScrollTemplateScale(a, -2); }, base},
        {[](auto& a) { setImageScrollTemplateScale(a, std::nan("")); }, base},
        {[](auto& a) { setImageScrollTemplateScale(a, std::numeric_limits<double>::infinity()); }, base},
    };

    for (const auto& c : cases) {
        auto action = imageScrollAction("");
        c.set(*action);
        EXPECT_EQ(action->currentText(), c.after);
    }

    // The other values survive a setter, the start offsets included.
    auto kept = imageScrollAction("@dir=up\n@ticks=9\n@maxRetries=10\n@startOffsetX=5\n@templateScale=2");
    // The new @offsetY line lands before @startOffsetX because the lines keep their fixed order;
    // it is not appended at the end.
    setImageScrollOffsetY(*kept, 1);
    EXPECT_EQ(kept->currentText(), "@dir=up\n@ticks=9\n@maxRetries=10\n@offsetY=1\n@startOffsetX=5\n@templateScale=2");
}

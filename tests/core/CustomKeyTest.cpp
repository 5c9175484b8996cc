/*
 * Reads key specs such as "cmd,shift:s" into modifiers, a key and a text flag, and writes them
 * back in one settled form. The spec tests are parameterised by locale, because neither matching
 * words nor splitting at a colon may depend on the user's settings. The modifier bits and the four
 * scroll words are checked without that parameter.
 */
#include "core/CustomKey.h"

#include "LocaleFixture.h"

#include "core/ScrollDirection.h"

#include <gtest/gtest.h>

using namespace zemblaro;

namespace {

constexpr ModifierFlags kNone{};
const ModifierFlags kCmd = ModifierFlags::command();
const ModifierFlags kShift = ModifierFlags::shift();
const ModifierFlags kCtrl = ModifierFlags::control();
const ModifierFlags kOpt = ModifierFlags::option();

// Gives the parameterised tests a suite name of their own. GoogleTest runs them once the suite is
// instantiated, at the end.
class KeySpec : public UnderLocale
{};

}  // namespace

TEST(ModifierBits, AreTheFixedDeviceIndependentBits)
{
    EXPECT_EQ(ModifierFlags::capsLock().rawValue, 0x10000u);
    EXPECT_EQ(ModifierFlags::shift().rawValue, 0x20000u);
    EXPECT_EQ(ModifierFlags::control().rawValue, 0x40000u);
    EXPECT_EQ(ModifierFlags::option().rawValue, 0x80000u);
    EXPECT_EQ(ModifierFlags::command().rawValue, 0x100000u);
    EXPECT_EQ(ModifierFlags::function().rawValue, 0x800000u);
    ModifierFlags f = kCmd | kShift;
    EXPECT_TRUE(f.contains(kCmd));
    // Asking for two flags needs both: cmd is set and ctrl isn't, so the answer is no.
    EXPECT_FALSE(f.contains(kCmd | kCtrl));
    f.remove(kCmd);
    EXPECT_EQ(f, kShift);
}

TEST_P(KeySpec, ReadsAndWritesKeySpecs)
{
    // The first colon ends the modifiers, and later ones belong to the key: "cmd:a:b" has the key
    // "a:b". A leading "T:" in upper case marks text, and what follows is split again, so
    // "T:cmd:v" is text "v" with cmd. "T:hello" has no second colon, so the rest is the key and is
    // written as "T::hello". Unknown words before the colon are dropped, which is how "t:x"
    // becomes ":x".
    struct Case
    {
        std::string_view text;
        ModifierFlags modifiers;
        std::string_view key;
        bool isText;
        std::string_view written;
    } cases[] = {
        {":enter", kNone, "enter", false, ":enter"},
        {"cmd,shift:s", kCmd | kShift, "s", false, "cmd,shift:s"},
        {"T::hello", kNone, "hello", true, "T::hello"},
        {"Command,ALT:z", kCmd | kOpt, "z", false, "cmd,opt:z"},
        {"shift,,foo:a", kShift, "a", false, "shift:a"},
        {"T::a:b", kNone, "a:b", true, "T::a:b"},
        {"T:hello", kNone, "hello", true, "T::hello"},
        {"enter", kNone, "enter", false, ":enter"},
        {"", kNone, "", false, ":"},
        {":", kNone, "", false, ":"},
        {"T:", kNone, "", true, "T::"},
        {"opt,ctrl,shift,cmd:x", kCmd | kShift | kCtrl | kOpt, "x", false, "cmd,shift,ctrl,opt:x"},
        {"control,option,COMMAND:x", kCmd | kCtrl | kOpt, "x", false, "cmd,ctrl,opt:x"},
        {"Ctrl,Opt:tab", kCtrl | kOpt, "tab", false, "ctrl,opt:tab"},
        {"T:cmd:v", kCmd, "v", true, "T:cmd:v"},
        {"shift :a", kNone, "a", false, ":a"},
        {"a:", kNone, "", false, ":"},
        {"t:x", kNone, "x", false, ":x"},
        {"cmd:a:b", kCmd, "a:b", false, "cmd:a:b"},
        {":한글", kNone, "한글", false, ":한글"},
        // A colon carrying a combining mark is one character of the key, not a separator.
        {"cmd:\xCC\x81x", kNone, "cmd:\xCC\x81x", false, ":cmd:\xCC\x81x"},
    };

    for (const auto& c : cases) {
        CustomKey k = CustomKey::fromSerialized(c.text);
        EXPECT_EQ(k.modifiers, c.modifiers) << c.text;
        EXPECT_EQ(k.key, c.key) << c.text;
        EXPECT_EQ(k.isText, c.isText) << c.text;
        EXPECT_EQ(k.serialized(), c.written) << c.text;
        // The written form must read back to the same key, even where it differs from the text
        // first given.
        EXPECT_EQ(CustomKey::fromSerialized(k.serialized()), k) << c.text;
    }
}

TEST_P(KeySpec, WritesOnlyTheFourKnownModifiers)
{
    // Caps lock, function and the numeric pad have no word in the format, so they are lost on
    // writing and such a key doesn't read back equal.
    CustomKey k{
        ModifierFlags::capsLock() | ModifierFlags::function() | kShift | ModifierFlags::numericPad(), "a", false};
    EXPECT_EQ(k.serialized(), "shift:a");
    CustomKey none{ModifierFlags::capsLock(), "b", true};
    EXPECT_EQ(none.serialized(), "T::b");
}

TEST(ScrollDirections, AcceptExactlyTheFourWords)
{
    EXPECT_EQ(scrollDirectionFromRaw("down"), ScrollDirection::down);
    EXPECT_EQ(scrollDirectionFromRaw("up"), ScrollDirection::up);
    EXPECT_EQ(scrollDirectionFromRaw("left"), ScrollDirection::left);
    EXPECT_EQ(scrollDirectionFromRaw("right"), ScrollDirection::right);
    for (std::string_view bad : {"Up", "UP", " up", "up ", "", "north"})
        EXPECT_EQ(scrollDirectionFromRaw(bad), std::nullopt) << bad;
    for (auto d : {ScrollDirection::down, ScrollDirection::up, ScrollDirection::left, ScrollDirection::right})
        EXPECT_EQ(scrollDirectionFromRaw(rawValue(d)), d);
}

// Without this the TEST_P cases above would have no parameters to run with.
ZEMBLARO_UNDER_TEST_LOCALES(KeySpec);

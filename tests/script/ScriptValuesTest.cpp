/*
 * Checks the helpers that turn script values into native ones: key combinations, modifier flags,
 * mouse buttons, option objects, areas, images and text prefixes. Plain conversions get their
 * input from a small JavaScript engine or as C++ strings, while areas go through a host function
 * so that the session's coordinate settings take part. The image test builds its own picture
 * bytes, encodes them as Base64 and checks either the decoded size or the refusal.
 */
#include "script/ScriptValues.h"

#include "core/Base64.h"
#include "core/CustomKey.h"
#include "script/ScriptFixture.h"
#include "stores/ImageStore.h"

#include <opencv2/imgcodecs.hpp>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// A bare JavaScript context for making test values. The group is declared first because the
// context is created from it, and members are destroyed in reverse order, so the context goes
// before its group.
struct Engine
{
    js::ContextGroup group = *js::ContextGroup::create();
    js::Context context = *js::Context::create(group);

    // The parentheses make a source such as {button: 'RIGHT'} parse as an object literal; at the
    // start of a statement the brace would open a block.
    js::Value eval(const std::string& source) { return context.evaluate("(" + source + ")").value; }
};

TEST(ScriptValues, KeyCombinations)
{
    const std::string cmdA = CustomKey{ModifierFlags::command(), "a", false}.serialized();
    // Unknown modifiers (hyper) and empty pieces (cmd++a) are dropped, and opt and alt set the
    // same flag. Text without a plus becomes a key with its last field true. Text starting with a
    // colon, or made of plus signs alone, comes back unchanged.
    const std::pair<const char*, std::string> cases[] = {
        {"cmd+a", cmdA},
        {"CMD+a", cmdA},
        {"command+a", cmdA},
        {"cmd+shift+4", CustomKey{ModifierFlags::command() | ModifierFlags::shift(), "4", false}.serialized()},
        {"ctrl+opt+alt+x", CustomKey{ModifierFlags::control() | ModifierFlags::option(), "x", false}.serialized()},
        {"hyper+a", CustomKey{{}, "a", false}.serialized()},
        {"cmd++a", cmdA},
        {"hello world", CustomKey{{}, "hello world", true}.serialized()},
        {":enter", ":enter"},
        {":cmd+a", ":cmd+a"},
        {"+", "+"},
        {"++", "++"},
    };
    for (const auto& [text, spec] : cases)
        EXPECT_EQ(parseKeyCombo(text), spec) << text;
}

TEST(ScriptValues, ModifiersButtonsAndOptions)
{
    Engine e;
    const ModifierFlags shiftCmd = ModifierFlags::shift() | ModifierFlags::command();
    EXPECT_EQ(parseModifierFlags(e.eval("['Shift', 'cmd', 'nonsense', 7, null]")), shiftCmd);
    EXPECT_EQ(parseModifierFlags(e.eval("['CONTROL', 'Option']")), ModifierFlags::control() | ModifierFlags::option());
    EXPECT_TRUE(parseModifierFlags(e.eval("'cmd'")).empty());
    // An object with a length and an index is still not an array, so it yields no flags.
    EXPECT_TRUE(parseModifierFlags(e.eval("({0: 'cmd', length: 1})")).empty());
    EXPECT_TRUE(parseModifierFlags(js::Value()).empty());

    EXPECT_EQ(parseMouseButton(e.eval("({button: 'RIGHT'})")), ClickButton::right);
    EXPECT_EQ(parseMouseButton(e.eval("({button: 'middle'})")), ClickButton::left);
    EXPECT_EQ(parseMouseButton(e.eval("({})")), ClickButton::left);
    EXPECT_EQ(parseMouseButton(e.eval("'right'")), ClickButton::left);

    js::Value options = e.eval("({s: 'x', n: 5, u: undefined, z: null, o: {a: 1}})");
    EXPECT_EQ(scriptStringOption(options, "s"), "x");
    EXPECT_EQ(scriptStringOption(options, "n"), "5");
    // Undefined and null count as absent, whereas other values take their JavaScript string form,
    // as the 5 above and the object below show.
    EXPECT_EQ(scriptStringOption(options, "u"), std::nullopt);
    EXPECT_EQ(scriptStringOption(options, "z"), std::nullopt);
    EXPECT_EQ(scriptStringOption(options, "missing"), std::nullopt);
    EXPECT_EQ(scriptStringOption(options, "o"), "[object Object]");
    EXPECT_EQ(scriptStringOption(e.eval("42"), "s"), std::nullopt);

    auto entries = scriptOptionEntries(e.eval("({b: 1, a: 'x'})"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    // Entries keep the order in which the object was written, b before a, not the alphabetical
    // one.
    EXPECT_EQ((*entries)[0].first, "b");
    EXPECT_EQ((*entries)[1].second.toString(), "x");
    EXPECT_FALSE(scriptOptionEntries(e.eval("'text'")));
}

using ScriptAreaTest = ScriptFixture;

TEST_F(ScriptAreaTest, AreasAndPointsFollowTheScriptCoordinates)
{
    registry.add("area", [](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
        auto rect = session.scriptRect(argumentAt(args, 0));
        if (!rect)
            return js::Completion::returning(context.string("none"));
        return js::Completion::returning(
            context.string(scriptNumberLiteral(rect->x) + "," + scriptNumberLiteral(rect->y) + ","
                           + scriptNumberLiteral(rect->width) + "," + scriptNumberLiteral(rect->height)));
    });
    // A missing x or y counts as 0, but width and height are required and must be above zero.
    // Numeric strings convert, NaN does not pass.
    const std::pair<const char*, const char*> cases[] = {
        {"{x: 1, y: 2, w: 3, h: 4}", "1.0,2.0,3.0,4.0"},
        {"{w: 3, h: 4}", "0.0,0.0,3.0,4.0"},
        {"{x: 0, y: 0, w: 0, h: 10}", "none"},
        {"{x: 0, y: 0, w: 10, h: -1}", "none"},
        {"{x: 0, y: 0, w: 10}", "none"},
        {"{x: 0, y: 0, w: 'wide', h: 10}", "none"},
        {"{x: NaN, y: 0, w: 10, h: 10}", "none"},
        {"{x: '5', y: 0, w: 10, h: 10}", "5.0,0.0,10.0,10.0"},
        {"[1, 2, 3, 4]", "none"},
        {"'x'", "none"},
        {"undefined", "none"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(runScript(std::string("area(") + value + ")"), expected) << value;

    runner().setScriptCoordinates(Point{50, 60}, 0.5, 2);
    // Origin plus scaled offset: x is 50 + 100 * 0.5 = 100 and y is 60 + 200 * 2 = 460. The size
    // is scaled without the origin: 10 * 0.5 = 5 and 10 * 2 = 20.
    EXPECT_EQ(runScript("area({x: 100, y: 200, w: 10, h: 10})"), "100.0,460.0,5.0,20.0");
}

std::string pngOf(int width, int height)
{
    return *ImageStore::encodePNG(cv::Mat(height, width, CV_8UC3, cv::Scalar(10, 20, 30)));
}

std::string jpegOf(int width, int height)
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(10, 20, 30)), bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A PNG signature and header that declare a size, with nothing decodable behind them.
std::string pngHeaderDeclaring(std::uint32_t width, std::uint32_t height)
{
    // The length is given because the literal contains zero bytes: 8 bytes of signature, 4 of
    // chunk length (13) and 4 of chunk type.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {width, height}) {
        // Most significant byte first, as PNG stores integers: 9000 is 0x2328 and gives 00 00 23
        // 28.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    return bytes + std::string(20, '\0');
}

TEST(ScriptValues, ImagesArePNGOrJPEGOfABoundedSize)
{
    const std::string png = base64Encode(pngOf(7, 5));
    auto image = loadScriptImage(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->cols, 7);
    EXPECT_EQ(image->rows, 5);

    EXPECT_TRUE(loadScriptImage("data:image/png;base64," + png)) << "a data URL";
    std::string broken = png;
    broken.insert(10, "\n  *");
    EXPECT_TRUE(loadScriptImage(broken)) << "characters outside the alphabet are ignored";
    std::string unpadded = png;
    // Does nothing when the encoding happens to need no padding.
    while (!unpadded.empty() && unpadded.back() == '=')
        unpadded.pop_back();
    EXPECT_TRUE(loadScriptImage(unpadded));

    auto jpeg = loadScriptImage(base64Encode(jpegOf(16, 9)));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->cols, 16);
    EXPECT_EQ(jpeg->rows, 9);

    EXPECT_FALSE(loadScriptImage(base64Encode(pngHeaderDeclaring(9000, 10))));
    EXPECT_FALSE(loadScriptImage(base64Encode(pngHeaderDeclaring(10, 0))));
    EXPECT_FALSE(loadScriptImage(base64Encode(pngHeaderDeclaring(10, 10)))) << "a header with no image behind it";
    EXPECT_FALSE(loadScriptImage(base64Encode("GIF89a\x01\x00\x01\x00")));
    std::vector<uchar> bmp;
    cv::imencode(".bmp", cv::Mat(4, 4, CV_8UC3), bmp);
    EXPECT_FALSE(loadScriptImage(base64Encode(std::string(bmp.begin(), bmp.end())))) << "BMP is not read";
    EXPECT_FALSE(loadScriptImage(""));
    EXPECT_FALSE(loadScriptImage("data:,"));
    EXPECT_FALSE(loadScriptImage(std::string(scriptImageMaxBase64Length + 4, 'A')));

    EXPECT_EQ(declaredImageSize(pngOf(3, 2)), (std::pair{3, 2}));
    EXPECT_EQ(declaredImageSize(jpegOf(8192, 1)), (std::pair{8192, 1}));
    // Start and end markers with no frame between them, so there is no size to find.
    EXPECT_EQ(declaredImageSize(std::string("\xFF\xD8\xFF\xD9", 4)), std::nullopt);
}

TEST(ScriptValues, CharacterPrefixes)
{
    EXPECT_EQ(prefixCharacters("abc", 5), "abc");
    EXPECT_EQ(prefixCharacters("abcdef", 3), "abc");
    EXPECT_EQ(prefixCharacters("한글과", 2), "한글");
    // A character here is what a reader sees: the thumb and its skin tone are two code points but
    // are kept together.
    EXPECT_EQ(prefixCharacters("👍🏽👍🏽x", 1), "👍🏽");
    // The literal is split because a hex escape runs on over hex digits, so the following e would
    // otherwise join the 81.
    EXPECT_EQ(prefixCharacters("e\xCC\x81"
                               "e\xCC\x81",
                               1),
              "e\xCC\x81");
}

}  // namespace

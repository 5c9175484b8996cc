/*
 * Turns bytes into Base64 text and back, three bytes to four characters at a time. Both directions
 * gather a group in one 24-bit number and rely on the same alphabet: the encoder indexes it, and
 * the decoder uses a reverse table computed from it at compile time. The decoder stops at the
 * first character that breaks the form and returns no partial result.
 */
#include "core/Base64.h"

#include <array>
#include <cstdint>

namespace zemblaro {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodeTable()
{
    std::array<std::int8_t, 256> table{};
    // -1 marks a character outside the alphabet. "=" keeps this mark as well, so the decoder must
    // test for it before the lookup.
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecode = decodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byteAt = [&](std::size_t k) {
        // Without the step through unsigned char, a byte such as 0xFF could be sign-extended and
        // overwrite its neighbours in the group.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One byte fills two characters, the second ending in four zero bits: "M" becomes "TQ==".
    if (rest == 1) {
        std::uint32_t n = byteAt(i) << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = byteAt(i) << 16 | byteAt(i + 1) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            std::int8_t v;
            if (c == '=') {
                // With two pads only the last two places may hold "=", with one only the last.
                // "T=Q=" counts one pad and is refused at its second character.
                if (!last || j < 4 - padding)
                    return std::nullopt;
                v = 0;
            } else {
                v = kDecode[static_cast<unsigned char>(c)];
                if (v < 0)
                    return std::nullopt;
            }
            n = n << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        // Pads entered the number as zero bits, so the bytes they stand for are left out: "TQ=="
        // yields one byte.
        if (!last || padding < 2)
            out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (!last || padding < 1)
            out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace zemblaro

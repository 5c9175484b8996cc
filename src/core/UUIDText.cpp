/*
 * Checks a copy of the text character by character, upper-casing hex letters in place, so that
 * spellings which differ only in case compare equal.
 */
#include "core/UUIDText.h"

namespace zemblaro {

std::optional<std::string> canonicalUUID(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string result(text);
    for (std::size_t i = 0; i < result.size(); ++i) {
        char& c = result[i];
        // Group lengths plus hyphens: 8, 8+1+4 = 13, 18, 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return result;
}

}  // namespace zemblaro

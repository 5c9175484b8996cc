/*
 * Converts between directions and their words through one table searched in both ways, so the word
 * written is the word read back.
 */
#include "core/ScrollDirection.h"

#include <array>
#include <utility>

namespace zemblaro {

namespace {

constexpr std::array<std::pair<ScrollDirection, std::string_view>, 4> kWords{{
    {ScrollDirection::down, "down"},
    {ScrollDirection::up, "up"},
    {ScrollDirection::left, "left"},
    {ScrollDirection::right, "right"},
}};

}  // namespace

std::optional<ScrollDirection> scrollDirectionFromRaw(std::string_view raw)
{
    for (auto& [direction, word] : kWords) {
        if (word == raw)
            return direction;
    }
    return std::nullopt;
}

std::string_view rawValue(ScrollDirection direction)
{
    for (auto& [d, word] : kWords) {
        if (d == direction)
            return word;
    }
    // Reached only for a value outside the four enumerators, such as a cast integer.
    return {};
}

}  // namespace zemblaro

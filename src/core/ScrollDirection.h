#pragma once

#include <optional>
#include <string_view>

namespace zemblaro {

// The four directions of the scroll actions and the script host's scroll functions.
enum class ScrollDirection
{
    down,
    up,
    left,
    right
};

// Exactly "down", "up", "left" or "right" (case-sensitive); nothing for any other text.
std::optional<ScrollDirection> scrollDirectionFromRaw(std::string_view raw);
std::string_view rawValue(ScrollDirection direction);

}  // namespace zemblaro

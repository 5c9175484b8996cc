#pragma once

#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// Settings of a puzzle action, as header lines; the timeout is seconds whatever the unit flag.
struct PuzzleSettings
{
    double threshold = 0.8;
    double timeout = 30;
    bool timeoutIsMinutes = false;

    // Never fails; the first unknown key or plain line ends the header, the rest is ignored.
    static PuzzleSettings decode(std::string_view text);
    // All defaults give the empty text.
    std::string encode() const;

    bool operator==(const PuzzleSettings&) const = default;
};

void setPuzzleThreshold(AutoAction& action, double value);  // 0.3...1.0
void setPuzzleTimeout(AutoAction& action, double seconds);  // 1...600

}  // namespace zemblaro

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// A rectangle in global screen coordinates (origin at the top-left of the main display).
struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// The one text form of a rectangle that is stored and exchanged: "x,y,w,h". Written with whole
// numbers (each truncated toward zero; the size as its absolute value). Callers pass finite values
// that fit a 64-bit integer.
std::string scanAreaText(const Rect& rect);

// Reads "x,y,w,h": empty fields are dropped, exactly four must remain, and each must read in full
// as a C-locale decimal (no spaces). A negative size stays negative. Nothing for any other text.
std::optional<Rect> rectFromScanAreaText(std::string_view text);

// The digit of an ANSI number-row key code ("1" for 18 ... "0" for 29), nothing for other codes.
std::optional<std::string> digitForKeyCode(int keyCode);

}  // namespace zemblaro

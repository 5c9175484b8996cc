/*
 * Converts rectangles to and from their comma-separated text and maps number-row key codes to
 * digits. Writing loses fractions and the sign of the size, so reading the text back need not give
 * the same rectangle.
 */
#include "engine/RectText.h"

#include "core/NumberText.h"

#include <cmath>
#include <vector>

namespace zemblaro {

namespace {

// A value that has no integer form is written as "0".
std::string wholeText(double value)
{
    return integerText(truncatedInteger(value).value_or(0));
}

}  // namespace

// For example, (-3.7, 20, -10.5, 8) becomes "-3,20,10,8".
std::string scanAreaText(const Rect& rect)
{
    return wholeText(rect.x) + "," + wholeText(rect.y) + "," + wholeText(std::fabs(rect.width)) + ","
        + wholeText(std::fabs(rect.height));
}

std::optional<Rect> rectFromScanAreaText(std::string_view text)
{
    std::vector<double> numbers;
    std::size_t start = 0;
    // The bound includes size() so that a trailing comma yields one last empty field, which is
    // dropped: "1,,2,3,4," reads as four numbers.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto end = comma == std::string_view::npos ? text.size() : comma;
        auto field = text.substr(start, end - start);
        if (!field.empty()) {
            auto value = parseDecimal(field);
            if (!value)
                return std::nullopt;
            numbers.push_back(*value);
            if (numbers.size() > 4)
                return std::nullopt;
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (numbers.size() != 4)
        return std::nullopt;
    return Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The codes do not follow the digits (23 is "5" but 22 is "6"), so arithmetic cannot replace the
// table.
std::optional<std::string> digitForKeyCode(int keyCode)
{
    switch (keyCode) {
    case 18:
        return "1";
    case 19:
        return "2";
    case 20:
        return "3";
    case 21:
        return "4";
    case 23:
        return "5";
    case 22:
        return "6";
    case 26:
        return "7";
    case 28:
        return "8";
    case 25:
        return "9";
    case 29:
        return "0";
    default:
        return std::nullopt;
    }
}

}  // namespace zemblaro

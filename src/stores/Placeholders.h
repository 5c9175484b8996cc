#pragma once

#include <string>
#include <string_view>

namespace zemblaro {

class VariableStore;

// Replaces every "{...}" of `text`: by the value of the last variable whose key is the trimmed
// inner text, else by the value of the arithmetic expression written there (numbers, variable
// names standing for their numeric values, + - * / and parentheses). A placeholder that can be
// neither looked up nor worked out stays exactly as written. A text without "{" comes back
// unchanged. Runs on the caller's thread; each key lookup sees the store as it is at that moment.
std::string substitutePlaceholders(std::string_view text, const VariableStore& store);

// A finite whole value below 1e15 in magnitude as its integer digits ("3", "-0" for negative
// zero); any other value as the shortest text that reads back as the same double ("2.5", "inf",
// "-inf", "nan", "1e+15"). Independent of the process locale.
std::string formatNumber(double value);

}  // namespace zemblaro

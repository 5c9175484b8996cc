#pragma once

#include <string>
#include <string_view>

namespace zemblaro {

// The save-screen action's only setting: the identifier of its target image variable, as one
// "@var=" header line.
struct SaveScreenSettings
{
    // The empty text for an empty identifier; the result is the action's whole text.
    static std::string encode(std::string_view variableId);
    // The last "var" line of the header; lines with other keys are skipped, a plain line ends the
    // header. Empty when there is no "var" line.
    static std::string decode(std::string_view text);
};

}  // namespace zemblaro

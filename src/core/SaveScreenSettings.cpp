#include "core/SaveScreenSettings.h"

#include "core/SettingsHeader.h"
#include "core/SettingsReader.h"

namespace zemblaro {

namespace {

constexpr std::string_view kVar = "var";

}  // namespace

std::string SaveScreenSettings::encode(std::string_view variableId)
{
    header::Writer w;
    if (!variableId.empty())
        w.add(kVar, variableId);
    return w.text();
}

std::string SaveScreenSettings::decode(std::string_view text)
{
    std::string id;
    // Other keys are passed over; only a line that is no header line ends the header.
    header::readHeader(header::splitLines(text), [&](std::string_view key, std::string_view value) {
        if (key == kVar)
            id = std::string(value);
        return true;
    });
    return id;
}

}  // namespace zemblaro

#include "core/SaveScreenSettings.h"

#include "core/SettingsHeader.h"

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
    for (auto raw : header::splitLines(text)) {
        auto line = header::parseHeaderLine(raw);
        if (!line)
            break;
        if (line->key == kVar)
            id = std::string(line->value);
    }
    return id;
}

}  // namespace zemblaro

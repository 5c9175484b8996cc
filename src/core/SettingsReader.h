#pragma once

#include "core/AutoAction.h"
#include "core/OCRFilter.h"
#include "core/SettingsHeader.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

namespace header {

// Reads the header lines at the start of `lines`. Each one goes to `apply(key, value)`, which
// answers whether it took the key; one it did not take goes to `filters` when there is a filter
// parser. The first line that is no header line, or that nobody takes, ends the header. Answers
// the index of that line (lines.size() when every line belongs to the header).
template <typename Apply>
std::size_t
readHeader(const std::vector<std::string_view>& lines, Apply apply, OCRFilterHeaderParser* filters = nullptr)
{
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        auto line = parseHeaderLine(lines[i]);
        if (!line)
            break;
        if (!apply(line->key, line->value) && !(filters && filters->apply(line->key, line->value)))
            break;
    }
    return i;
}

}  // namespace header

// The edit of a settings kind whose type has `decode(text)` and `encode()`: decodes the action's
// text, lets `change` alter the settings, encodes and publishes. It never saves.
template <typename Payload, typename Change> void editPayload(AutoAction& action, Change change)
{
    action.editSettings([](const std::string& text) { return Payload::decode(text); },
                        change,
                        [](const Payload& payload) { return payload.encode(); });
}

}  // namespace zemblaro

#pragma once

#include <QRect>

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// A window's frame as the preferences keep it: "{{x, y}, {width, height}}".
std::string windowFrameText(const QRect& frame);

// The frame of such a text: at most six digits per number, a size above zero; nothing for any
// other text.
std::optional<QRect> windowFrameFromText(std::string_view text);

}  // namespace zemblaro

#pragma once

#include "core/Geometry.h"

#include <string>
#include <vector>

namespace zemblaro {

// One recognised text line: its readings, best first (may be empty), and its box in pixels of
// the image that was recognised, origin at the top-left, y downwards.
struct OCRObservation
{
    std::vector<std::string> candidates;
    Rect box;

    bool operator==(const OCRObservation&) const = default;
};

}  // namespace zemblaro

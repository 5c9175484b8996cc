#pragma once

#include "core/OCRFilter.h"

namespace zemblaro {

// The contrast a filter setter stores: 1...12 for binary, 0...100 for the colour tolerance; NaN
// ends at the upper bound.
double clampedFilterContrast(OCRFilterKind kind, double value);

}  // namespace zemblaro

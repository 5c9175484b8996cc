#pragma once

#include <cstdint>

namespace zemblaro {

class ScriptHostRegistry;

// The script folder's host functions, grouped as they are built; the shared registry holds them
// from the start.

// `http`, `log` and `random`.
void addUtilityFunctions(ScriptHostRegistry& registry);

// The draw of `random`: lower + (upper - lower) * k / 2^53 for a whole k from 0 to 2^53
// inclusive, the top value giving `upper` exactly. Either bound not finite gives NaN; the bounds
// may come in either order.
double scriptRandom(double a, double b, std::uint64_t k);

}  // namespace zemblaro

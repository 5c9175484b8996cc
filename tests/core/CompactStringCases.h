#pragma once

#include <limits>

namespace zemblaro::testing {

// Numbers and the text compactString gives them: integer digits for whole numbers in range,
// "%g" for the rest.
struct CompactStringCase
{
    double value;
    const char* text;
};

inline const CompactStringCase kCompactStringCases[] = {
    {15, "15"},
    {86400, "86400"},
    {-3, "-3"},
    {-0.0, "0"},
    {0.85, "0.85"},
    {0.333333333, "0.333333"},
    {1e-05, "1e-05"},
    {1234567.5, "1.23457e+06"},
    {100000.5, "100000"},
    {1.2, "1.2"},
    {-2.5, "-2.5"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-9223372036854775808.0, "-9223372036854775808"},
    {9223372036854775808.0, "9.22337e+18"},
    {1e300, "1e+300"},
};

}  // namespace zemblaro::testing

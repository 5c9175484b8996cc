/*
 * Matches parsed header pairs against keys, stores the clamped values, and writes a time back
 * through Writer. The returned flag tells a caller such as readHeader whether the pair was taken,
 * since an untaken one can end the header.
 */
#include "core/SettingsKeys.h"

namespace zemblaro::header {

bool DecimalKey::apply(std::string_view name, std::string_view value, double& field) const
{
    if (name != key)
        return false;
    // A value that does not parse leaves the field as it was, yet the key still counts as taken.
    if (auto v = decimal(value))
        field = clamped(*v);
    return true;
}

bool DecimalKey::applyNumber(std::string_view name, std::string_view value, double& field) const
{
    if (name != key)
        return false;
    auto v = decimal(value);
    if (!v)
        return false;
    field = clamped(*v);
    return true;
}

bool IntegerKey::apply(std::string_view name, std::string_view value, std::int64_t& field) const
{
    if (name != key)
        return false;
    if (auto v = integer(value))
        field = clamped(*v);
    return true;
}

bool TimeKey::apply(std::string_view name, std::string_view value, double& time, bool& isMinutes) const
{
    if (seconds.apply(name, value, time))
        return true;
    if (name != unitKey)
        return false;
    isMinutes = unitIsMinutes(value);
    return true;
}

void TimeKey::addUnlessDefault(Writer& w, double time, bool isMinutes, double defaultTime) const
{
    // A default time shown in minutes still writes both lines.
    if (time == defaultTime && !isMinutes)
        return;
    w.addDecimal(seconds.key, time);
    if (isMinutes)
        w.add(unitKey, kMinutesUnit);
}

}  // namespace zemblaro::header

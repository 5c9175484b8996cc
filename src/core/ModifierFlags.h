/*
 * Wraps a 64-bit mask as a small value type whose set operations are plain bit arithmetic, usable
 * in constant expressions. The factories give one-bit values, to be joined with | and tested with
 * contains().
 */
#pragma once

#include <cstdint>

namespace zemblaro {

// The key modifier bits of an input event. The values are the program's own, fixed ones (device
// independent flag bits); only the X11 backend translates them to X modifier masks.
struct ModifierFlags
{
    std::uint64_t rawValue = 0;

    // Adjacent bits, 16 to 23, one per modifier, so that joined flags never overlap.
    static constexpr std::uint64_t capsLockBit = 1ull << 16;
    static constexpr std::uint64_t shiftBit = 1ull << 17;
    static constexpr std::uint64_t controlBit = 1ull << 18;
    static constexpr std::uint64_t optionBit = 1ull << 19;
    static constexpr std::uint64_t commandBit = 1ull << 20;
    static constexpr std::uint64_t numericPadBit = 1ull << 21;
    static constexpr std::uint64_t helpBit = 1ull << 22;
    static constexpr std::uint64_t functionBit = 1ull << 23;

    static constexpr ModifierFlags capsLock() { return {capsLockBit}; }

    static constexpr ModifierFlags shift() { return {shiftBit}; }

    static constexpr ModifierFlags control() { return {controlBit}; }

    static constexpr ModifierFlags option() { return {optionBit}; }

    static constexpr ModifierFlags command() { return {commandBit}; }

    static constexpr ModifierFlags numericPad() { return {numericPadBit}; }

    static constexpr ModifierFlags help() { return {helpBit}; }

    static constexpr ModifierFlags function() { return {functionBit}; }

    // True only when every bit of `other` is set: shift|control contains shift, but shift does not
    // contain shift|control. An empty `other` is contained in any value.
    constexpr bool contains(ModifierFlags other) const { return (rawValue & other.rawValue) == other.rawValue; }

    constexpr bool empty() const { return rawValue == 0; }

    constexpr void insert(ModifierFlags other) { rawValue |= other.rawValue; }

    // Bits that are not set stay clear, so removing twice equals removing once.
    constexpr void remove(ModifierFlags other) { rawValue &= ~other.rawValue; }

    constexpr ModifierFlags operator|(ModifierFlags other) const { return {rawValue | other.rawValue}; }

    constexpr ModifierFlags operator&(ModifierFlags other) const { return {rawValue & other.rawValue}; }

    // Compares the whole mask: shift|capsLock is not equal to shift.
    constexpr bool operator==(const ModifierFlags&) const = default;
};

}  // namespace zemblaro

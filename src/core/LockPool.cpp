#include "core/LockPool.h"

#include <array>
#include <cstdint>

namespace zemblaro {

namespace {

constexpr std::size_t kLocks = 256;

// One cache line each, so that two busy locks never share one.
struct alignas(64) PaddedLock
{
    std::mutex mutex;
};

std::array<PaddedLock, kLocks>& pool()
{
    // Never destroyed: objects with static lifetime may still lock during exit.
    static auto* locks = new std::array<PaddedLock, kLocks>();
    return *locks;
}

}  // namespace

std::mutex& lockFor(const void* object)
{
    // Objects are at least 8-aligned; a multiplicative hash spreads neighbours over the pool.
    const auto address = reinterpret_cast<std::uintptr_t>(object) >> 3;
    const auto index = static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 56) % kLocks;
    return pool()[index].mutex;
}

}  // namespace zemblaro

#pragma once

#include <cstddef>

namespace zemblaro {

// How the program sets up the C allocator for its screen work.
namespace AllocatorTuning {

// Blocks of at least this many bytes get a mapping of their own, which goes back to the system
// as soon as the block is freed.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{4} << 20;
// Free memory up to this much at the top of an arena stays for the next pass.
inline constexpr std::size_t kKeptTopBytes = 2 * kOwnMappingBytes;

// Fixes the allocator's mmap threshold at kOwnMappingBytes and its trim threshold at kKeptTopBytes.
// Left alone, glibc raises the mmap threshold to the size of every large block freed, up to 32 MiB;
// from then on blocks of up to that size (the pictures text recognition makes of a 7680x4320
// root's bands are about 10 MiB each) are carved out of the arena of the thread that asks. The
// recognition workers and the runs' threads each allocate from an arena of their own, and an
// arena hands freed memory back only from its top: each worker kept up to a hundred megabytes of
// free memory, and the program grew from run to run. A fixed mmap threshold also leaves the trim
// threshold at its 128 KiB, at which every arena gives its top back after each pass and faults it
// in again on the next; twice the mmap threshold is the pair glibc's own adjustment keeps. Call it
// once, first thing in main.
void apply();

}  // namespace AllocatorTuning

}  // namespace zemblaro

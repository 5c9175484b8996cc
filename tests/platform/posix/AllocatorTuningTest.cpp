#include "platform/posix/AllocatorTuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace zemblaro {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// Frame-sized blocks, freed and asked for again and again, each get a mapping of their own and
// give it back when freed: the allocator's threshold does not climb after the first one, as it
// would by default, which would carve the later ones out of the arena.
TEST(AllocatorTuning, FramesAreMappedAndGivenBackEveryTime)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    AllocatorTuning::apply();
    for (std::size_t size :
         {std::size_t{8} << 20, std::size_t{8} << 20, std::size_t{31} << 20, AllocatorTuning::kOwnMappingBytes}) {
        const std::size_t before = mallinfo2().hblkhd;
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        EXPECT_GE(mallinfo2().hblkhd, before + size) << size << ": a mapping of its own";
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, before) << size << ": given back";
    }
}

// A pass's smaller blocks, freed at the top of the arena, stay there for the next pass instead of
// being given back and faulted in again.
TEST(AllocatorTuning, KeepsWhatAPassFreesBelowTheThresholdForTheNext)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
    AllocatorTuning::apply();
    for (int pass = 0; pass < 3; ++pass) {
        const std::size_t size = AllocatorTuning::kOwnMappingBytes / 2;
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        const std::size_t held = mallinfo2().arena;
        std::free(block);
        EXPECT_EQ(mallinfo2().arena, held) << "pass " << pass;
    }
}

}  // namespace
}  // namespace zemblaro

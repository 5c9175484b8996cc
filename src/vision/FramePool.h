#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zemblaro {

// Frame-sized working memory: the grey and filtered copies of a capture, the correlation planes of
// a search, the recogniser's pictures. A pass takes the blocks it needs and each goes back when
// the last matrix on it goes, on whatever thread that happens; the next pass, on any thread,
// writes into memory that is already mapped and faulted in. The blocks grow to the largest frames
// seen and stay, as the capture's own frame does: a search or a recognition over a whole root
// maps and faults in no fresh memory after the first (a colour search over a 7680x4320 root works
// on 180 MB of it), and what one run's thread gave back is what the next run's thread takes.
//
// Threads: every member is safe from any thread. A matrix must not outlive its pool; the
// process's pool (shared()) is never destroyed.
class FramePool
{
public:
    // Below this a matrix comes from OpenCV's own allocator: small blocks cost little to make.
    static constexpr std::size_t kMinimumBytes = std::size_t{1} << 20;
    // Free blocks kept at most; beyond it the smallest is given back to the system.
    static constexpr std::size_t kMaximumKept = 6;

    FramePool();
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // The pool of the process, which the searches and the recogniser share.
    static FramePool& shared();

    // The allocator of this pool's matrices: set as a matrix's `allocator` before an OpenCV
    // function writes its output into it, the output's memory comes from here.
    cv::MatAllocator* allocator();

    // A rows x cols matrix of `type` on this pool's memory. Its pixels are not cleared: they hold
    // what an earlier pass left. An empty size gives an empty matrix.
    cv::Mat matrix(int rows, int cols, int type);

    struct Counts
    {
        std::size_t mapped = 0;  // blocks taken from the system so far
        std::size_t reused = 0;  // matrices put on a block kept from before
        std::size_t inUse = 0;   // blocks under matrices now
        std::size_t kept = 0;    // free blocks now
        std::size_t keptBytes = 0;
    };

    Counts counts() const;

    // Gives every free block back to the system; blocks in use go back when their matrices go.
    void releaseKept();

private:
    struct Block
    {
        void* data = nullptr;
        std::size_t capacity = 0;
    };

    class Allocator;
    friend class Allocator;

    // A block of at least `bytes`: the smallest free one that holds it, else a new one; none when
    // the system has no memory for it.
    std::optional<Block> take(std::size_t bytes);
    void give(Block block);
    static std::optional<Block> map(std::size_t bytes);
    static void unmap(const Block& block);

    std::unique_ptr<Allocator> m_allocator;
    mutable std::mutex m_mutex;
    std::vector<Block> m_free;
    Counts m_counts;
};

}  // namespace zemblaro

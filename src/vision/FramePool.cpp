#include "vision/FramePool.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

namespace zemblaro {

namespace {

// Blocks are whole huge pages, so that the kernel can back them with huge pages: a frame is then
// faulted in with a few dozen faults instead of tens of thousands.
constexpr std::size_t kGranule = std::size_t{2} << 20;

// A step that the caller leaves to the allocator (OpenCV's C interface names it CV_AUTOSTEP).
constexpr std::size_t kAutoStep = 0x7fffffff;

}  // namespace

// Puts the matrices of its pool on the pool's blocks, and small ones on OpenCV's own memory, the
// way OpenCV's standard allocator lays out a matrix.
class FramePool::Allocator final : public cv::MatAllocator
{
public:
    explicit Allocator(FramePool& pool)
        : m_pool(pool)
    {}

    cv::UMatData* allocate(int dims,
                           const int* sizes,
                           int type,
                           void* data,
                           size_t* step,
                           cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data && step[i] != kAutoStep) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<std::size_t>(sizes[i]);
        }
        auto u = std::make_unique<cv::UMatData>(this);
        u->size = total;
        if (data) {
            u->data = u->origdata = static_cast<uchar*>(data);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u.release();
        }
        if (total >= kMinimumBytes) {
            if (auto block = m_pool.take(total)) {
                u->data = u->origdata = static_cast<uchar*>(block->data);
                u->userdata = new Block(*block);
                return u.release();
            }
        }
        // Small, or no memory for a block: OpenCV's own allocation, which throws when it fails.
        u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
        return u.release();
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (u->userdata) {
                std::unique_ptr<Block> block(static_cast<Block*>(u->userdata));
                m_pool.give(*block);
            } else {
                cv::fastFree(u->origdata);
            }
        }
        delete u;
    }

private:
    FramePool& m_pool;
};

FramePool::FramePool()
    : m_allocator(std::make_unique<Allocator>(*this))
{}

FramePool::~FramePool()
{
    releaseKept();
}

FramePool& FramePool::shared()
{
    // Never destroyed: matrices of static objects may go back to it during the process's end.
    static FramePool* pool = new FramePool;
    return *pool;
}

cv::MatAllocator* FramePool::allocator()
{
    return m_allocator.get();
}

cv::Mat FramePool::matrix(int rows, int cols, int type)
{
    cv::Mat m;
    m.allocator = m_allocator.get();
    if (rows > 0 && cols > 0)
        m.create(rows, cols, type);
    return m;
}

FramePool::Counts FramePool::counts() const
{
    std::lock_guard lock(m_mutex);
    Counts c = m_counts;
    c.kept = m_free.size();
    c.keptBytes = 0;
    for (const Block& b : m_free)
        c.keptBytes += b.capacity;
    return c;
}

void FramePool::releaseKept()
{
    std::vector<Block> blocks;
    {
        std::lock_guard lock(m_mutex);
        blocks.swap(m_free);
    }
    for (const Block& b : blocks)
        unmap(b);
}

std::optional<FramePool::Block> FramePool::take(std::size_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        auto best = m_free.end();
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if (it->capacity >= bytes && (best == m_free.end() || it->capacity < best->capacity))
                best = it;
        }
        if (best != m_free.end()) {
            const Block block = *best;
            m_free.erase(best);
            ++m_counts.reused;
            ++m_counts.inUse;
            return block;
        }
    }
    auto block = map(bytes);
    if (!block)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    ++m_counts.mapped;
    ++m_counts.inUse;
    return block;
}

void FramePool::give(Block block)
{
    std::vector<Block> surplus;
    {
        std::lock_guard lock(m_mutex);
        --m_counts.inUse;
        m_free.push_back(block);
        while (m_free.size() > kMaximumKept) {
            auto smallest = std::min_element(
                m_free.begin(), m_free.end(), [](const Block& a, const Block& b) { return a.capacity < b.capacity; });
            surplus.push_back(*smallest);
            m_free.erase(smallest);
        }
    }
    for (const Block& b : surplus)
        unmap(b);
}

std::optional<FramePool::Block> FramePool::map(std::size_t bytes)
{
    const std::size_t capacity = (bytes + kGranule - 1) / kGranule * kGranule;
    // One granule more than asked, so that a block can start on a granule's boundary; the ends
    // outside it go back at once.
    const std::size_t span = capacity + kGranule;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kGranule - 1) / kGranule * kGranule;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + span, used = aligned + capacity; end > used)
        ::munmap(reinterpret_cast<void*>(used), end - used);
    void* data = reinterpret_cast<void*>(aligned);
    ::madvise(data, capacity, MADV_HUGEPAGE);
    return Block{data, capacity};
}

void FramePool::unmap(const Block& block)
{
    ::munmap(block.data, block.capacity);
}

}  // namespace zemblaro

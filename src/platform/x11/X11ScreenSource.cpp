#include "platform/x11/X11ScreenSource.h"

#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemblaro {

struct X11ScreenSource::Impl
{
    explicit Impl(const char* name)
        : connection(name)
    {
        if (!connection.valid())
            return;
        Display* d = connection.display();
        root = DefaultRootWindow(d);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        shmAvailable = XShmQueryVersion(d, &major, &minor, &pixmaps);
        int eventBase = 0, errorBase = 0;
        fixesAvailable = XFixesQueryExtension(d, &eventBase, &errorBase);
        randrAvailable = XRRQueryExtension(d, &eventBase, &errorBase);
    }

    ~Impl() { releaseSegment(); }

    // An atom names the same text for the server's life, so each name is asked for once.
    // Callers hold the connection's lock.
    std::string atomName(Atom atom)
    {
        if (auto it = atomNames.find(atom); it != atomNames.end())
            return it->second;
        std::string text;
        if (char* name = XGetAtomName(connection.display(), atom)) {
            text = name;
            XFree(name);
        }
        atomNames.emplace(atom, text);
        return text;
    }

    void releaseSegment()
    {
        if (!segmentAttached)
            return;
        if (!connection.lost()) {
            XShmDetach(connection.display(), &segment);
            XSync(connection.display(), False);
        }
        shmdt(segment.shmaddr);
        segmentAttached = false;
        segmentSize = 0;
    }

    // A shared segment of at least `bytes`, attached to the server; false when SHM cannot be used.
    bool ensureSegment(std::size_t bytes)
    {
        if (segmentAttached && segmentSize >= bytes)
            return true;
        releaseSegment();
        std::memset(&segment, 0, sizeof segment);
        int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        segment.shmid = id;
        segment.shmaddr = static_cast<char*>(addr);
        segment.readOnly = False;
        bool attached;
        {
            // A server on another host (or in another IPC namespace) refuses the attach.
            x11::ErrorTrap trap(connection.display());
            attached = XShmAttach(connection.display(), &segment) && !trap.failed();
        }
        // Marked for removal now; it lives until both sides detach.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(addr);
            return false;
        }
        segmentAttached = true;
        segmentSize = bytes;
        return true;
    }

    cv::Mat captureShm(const PixelRect& r, std::string& error)
    {
        Display* d = connection.display();
        Visual* visual = DefaultVisual(d, DefaultScreen(d));
        int depth = DefaultDepth(d, DefaultScreen(d));
        XImage* image = XShmCreateImage(d,
                                        visual,
                                        static_cast<unsigned>(depth),
                                        ZPixmap,
                                        nullptr,
                                        &segment,
                                        static_cast<unsigned>(r.width),
                                        static_cast<unsigned>(r.height));
        if (!image) {
            error = "XShmCreateImage failed";
            return {};
        }
        std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
        if (!ensureSegment(bytes)) {
            XDestroyImage(image);
            shmAvailable = false;
            return {};
        }
        image->data = segment.shmaddr;
        bool ok;
        {
            x11::ErrorTrap trap(d);
            ok = XShmGetImage(d, root, image, r.x, r.y, AllPlanes) && !trap.failed();
        }
        cv::Mat out;
        if (ok)
            out = toBgra(image);
        else
            error = "XShmGetImage failed";
        image->data = nullptr;  // the segment is ours, not the image's
        XDestroyImage(image);
        return out;
    }

    cv::Mat captureGetImage(const PixelRect& r, std::string& error)
    {
        Display* d = connection.display();
        XImage* image;
        {
            x11::ErrorTrap trap(d);
            image = XGetImage(
                d, root, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
            if (trap.failed() && image) {
                XDestroyImage(image);
                image = nullptr;
            }
        }
        if (!image) {
            error = "XGetImage failed";
            return {};
        }
        cv::Mat out = toBgra(image);
        XDestroyImage(image);
        if (out.empty())
            error = "unsupported pixel format";
        return out;
    }

    static void opaqueRow(std::uint8_t* __restrict dst, const char* __restrict src, int width)
    {
        for (int x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, src + static_cast<std::ptrdiff_t>(x) * 4, 4);
            p |= 0xFF000000u;
            std::memcpy(dst + static_cast<std::ptrdiff_t>(x) * 4, &p, 4);
        }
    }

    // Images at least this large are written past the caches: they do not fit in them anyway,
    // and a store that skips reading the line first costs a third less memory traffic (memcpy
    // does the same from about this size).
    static constexpr std::size_t kStreamingBytes = std::size_t{2} << 20;

    // The same as opaqueRow, with stores that bypass the caches; the caller fences once after
    // the last row.
    static void opaqueRowStreaming(std::uint8_t* __restrict dst, const char* __restrict src, int width)
    {
#if defined(__SSE2__)
        int x = 0;
        // Pixels one by one up to the first 16-byte boundary of the destination.
        const int head = static_cast<int>(((16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15) / 4);
        if (head > 0 && reinterpret_cast<std::uintptr_t>(dst) % 4 == 0) {
            x = std::min(head, width);
            opaqueRow(dst, src, x);
        } else if (head > 0) {
            opaqueRow(dst, src, width);
            return;
        }
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; x + 4 <= width; x += 4) {
            const __m128i p
                = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<std::ptrdiff_t>(x) * 4));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(x) * 4),
                             _mm_or_si128(p, alpha));
        }
        opaqueRow(dst + static_cast<std::ptrdiff_t>(x) * 4, src + static_cast<std::ptrdiff_t>(x) * 4, width - x);
#else
        opaqueRow(dst, src, width);
#endif
    }

    // A frame for a capture of `rows` x `cols`: the one handed out last when every holder has let
    // it go, so that repeated captures of one size write into memory that is already mapped (a
    // fresh full screen costs its page faults, more than the copy itself). Never one that a caller
    // still holds: its pixels stay as they were captured. Callers hold the connection's lock.
    cv::Mat frameFor(int rows, int cols)
    {
        // The count falls only when a holder on another thread lets go; it cannot rise meanwhile,
        // since the source alone holds the frame then.
        const bool released = keptFrame.u && __atomic_load_n(&keptFrame.u->refcount, __ATOMIC_ACQUIRE) == 1;
        if (!released || keptFrame.rows != rows || keptFrame.cols != cols)
            keptFrame = cv::Mat(rows, cols, CV_8UC4);
        return keptFrame;
    }

    // Converts a ZPixmap image of a TrueColor visual to BGRA with opaque alpha.
    cv::Mat toBgra(XImage* image)
    {
        cv::Mat out = frameFor(image->height, image->width);
        bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000
            && image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
        if (fast) {
            // One pass per row that copies and sets alpha; the width lives in a local so the loop
            // vectorises instead of reloading it through the image for every pixel.
            const int width = image->width;
            const int height = image->height;
            const std::ptrdiff_t stride = image->bytes_per_line;
            const char* data = image->data;
            const bool streaming = out.total() * out.elemSize() >= kStreamingBytes;
            for (int y = 0; y < height; ++y) {
                const char* src = data + y * stride;
                auto* dst = out.ptr<std::uint8_t>(y);
                if (streaming)
                    opaqueRowStreaming(dst, src, width);
                else
                    opaqueRow(dst, src, width);
            }
#if defined(__SSE2__)
            if (streaming)
                _mm_sfence();
#endif
            return out;
        }
        for (int y = 0; y < image->height; ++y) {
            auto* dst = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < image->width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                auto channel = [p](unsigned long mask) -> std::uint8_t {
                    if (!mask)
                        return 0;
                    int shift = __builtin_ctzl(mask);
                    unsigned long v = (p & mask) >> shift;
                    unsigned long max = mask >> shift;
                    return static_cast<std::uint8_t>(v * 255 / max);
                };
                dst[x * 4 + 0] = channel(image->blue_mask);
                dst[x * 4 + 1] = channel(image->green_mask);
                dst[x * 4 + 2] = channel(image->red_mask);
                dst[x * 4 + 3] = 255;
            }
        }
        return out;
    }

    // Draws the pointer (premultiplied ARGB from XFixes) over the capture of `r`.
    void drawCursor(cv::Mat& out, const PixelRect& r)
    {
        if (!fixesAvailable)
            return;
        XFixesCursorImage* cursor = XFixesGetCursorImage(connection.display());
        if (!cursor)
            return;
        int left = cursor->x - cursor->xhot - r.x;
        int top = cursor->y - cursor->yhot - r.y;
        for (int cy = 0; cy < cursor->height; ++cy) {
            int y = top + cy;
            if (y < 0 || y >= out.rows)
                continue;
            auto* row = out.ptr<std::uint8_t>(y);
            for (int cx = 0; cx < cursor->width; ++cx) {
                int x = left + cx;
                if (x < 0 || x >= out.cols)
                    continue;
                // XFixes hands 32-bit pixels in unsigned longs.
                auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
                unsigned a = argb >> 24;
                if (a == 0)
                    continue;
                unsigned rr = (argb >> 16) & 0xFF, gg = (argb >> 8) & 0xFF, bb = argb & 0xFF;
                std::uint8_t* px = row + x * 4;
                px[0] = static_cast<std::uint8_t>(bb + px[0] * (255 - a) / 255);
                px[1] = static_cast<std::uint8_t>(gg + px[1] * (255 - a) / 255);
                px[2] = static_cast<std::uint8_t>(rr + px[2] * (255 - a) / 255);
            }
        }
        XFree(cursor);
    }

    x11::Connection connection;
    Window root = 0;
    bool shmAvailable = false;
    bool fixesAvailable = false;
    bool randrAvailable = false;
    std::map<Atom, std::string> atomNames;
    cv::Mat keptFrame;
    XShmSegmentInfo segment{};
    bool segmentAttached = false;
    std::size_t segmentSize = 0;
};

X11ScreenSource::X11ScreenSource(const char* displayName)
    : m_impl(std::make_unique<Impl>(displayName))
{}

X11ScreenSource::~X11ScreenSource() = default;

bool X11ScreenSource::available() const
{
    return m_impl->connection.valid();
}

bool X11ScreenSource::usesSharedMemory() const
{
    auto lock = m_impl->connection.lock();
    return m_impl->shmAvailable;
}

std::pair<int, int> X11ScreenSource::rootSize()
{
    if (!available())
        return {0, 0};
    auto lock = m_impl->connection.lock();
    // The geometry alone: one request, where the window attributes would take two.
    Window rootOfRoot = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(
            m_impl->connection.display(), m_impl->root, &rootOfRoot, &x, &y, &width, &height, &border, &depth))
        return {0, 0};
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::vector<Monitor> X11ScreenSource::monitors()
{
    std::vector<Monitor> out;
    if (!available())
        return out;
    auto lock = m_impl->connection.lock();
    Display* d = m_impl->connection.display();
    if (m_impl->randrAvailable) {
        int count = 0;
        XRRMonitorInfo* infos = XRRGetMonitors(d, m_impl->root, True, &count);
        for (int i = 0; i < count; ++i) {
            Monitor m;
            m.name = m_impl->atomName(infos[i].name);
            m.frame = PixelRect{infos[i].x, infos[i].y, infos[i].width, infos[i].height};
            m.primary = infos[i].primary;
            out.push_back(std::move(m));
        }
        if (infos)
            XRRFreeMonitors(infos);
        std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    }
    if (out.empty()) {
        // No RandR monitors (an old server): the root window is the one screen.
        lock.unlock();
        auto [w, h] = rootSize();
        if (w > 0 && h > 0)
            out.push_back(Monitor{"root", PixelRect{0, 0, w, h}, true});
    }
    return out;
}

SourceCapture X11ScreenSource::capture(const PixelRect& rect, bool showsCursor)
{
    if (m_impl->connection.lost())
        return {{}, "the X display was lost"};
    if (!available())
        return {{}, "cannot open the X display"};
    if (rect.width <= 0 || rect.height <= 0)
        return {{}, "empty rectangle"};
    auto lock = m_impl->connection.lock();
    std::string error;
    cv::Mat image;
    if (m_impl->shmAvailable)
        image = m_impl->captureShm(rect, error);
    if (image.empty()) {
        // Shared memory refused or failed for this request: the plain request still works.
        error.clear();
        image = m_impl->captureGetImage(rect, error);
    }
    if (image.empty())
        return {{}, error.empty() ? "capture failed" : error};
    if (showsCursor)
        m_impl->drawCursor(image, rect);
    return {std::move(image), {}};
}

}  // namespace zemblaro

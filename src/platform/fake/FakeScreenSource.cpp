/*
 * Serves captures cut from an in-memory picture, and monitors and a root size that vanish while
 * the source is set unavailable. A failure text affects captures alone.
 */
#include "platform/fake/FakeScreenSource.h"

namespace zemblaro {

FakeScreenSource::FakeScreenSource(cv::Mat root)
    : m_root(std::move(root))
{
    m_monitors.push_back(Monitor{"FAKE-0", PixelRect{0, 0, m_root.cols, m_root.rows}, true});
}

void FakeScreenSource::setMonitors(std::vector<Monitor> monitors)
{
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}

void FakeScreenSource::setAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

void FakeScreenSource::setFailure(std::string error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

bool FakeScreenSource::available() const
{
    std::lock_guard lock(m_mutex);
    return m_available;
}

std::vector<Monitor> FakeScreenSource::monitors()
{
    std::lock_guard lock(m_mutex);
    return m_available ? m_monitors : std::vector<Monitor>{};
}

std::pair<int, int> FakeScreenSource::rootSize()
{
    std::lock_guard lock(m_mutex);
    return m_available ? std::pair{m_root.cols, m_root.rows} : std::pair{0, 0};
}

// Each request is recorded first, refused ones included. Unavailability is checked before the
// failure text, and that before the rectangle.
SourceCapture FakeScreenSource::capture(const PixelRect& rect, bool)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(rect);
    if (!m_available)
        return {{}, "no display"};
    if (!m_failure.empty())
        return {{}, m_failure};
    cv::Rect r(rect.x, rect.y, rect.width, rect.height);
    // The intersection equals the rectangle only when it lies wholly inside. On a 1920 pixel wide
    // root, x 1900 with width 100 is cut to width 20 and refused.
    if (r.width <= 0 || r.height <= 0 || (r & cv::Rect(0, 0, m_root.cols, m_root.rows)) != r)
        return {{}, "rectangle outside the root window"};
    // A region of a cv::Mat shares its pixels, so the clone keeps a caller's changes out of the
    // root picture.
    return {m_root(r).clone(), {}};
}

std::vector<PixelRect> FakeScreenSource::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

}  // namespace zemblaro

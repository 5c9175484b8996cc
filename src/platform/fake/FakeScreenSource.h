#pragma once

#include "platform/ScreenSource.h"

#include <mutex>

namespace zemblaro {

// A screen made of a picture in memory, with a monitor layout the test chooses. Records every
// capture it was asked for.
class FakeScreenSource : public ScreenSource
{
public:
    // The root window is `root` (CV_8UC4); by default one monitor covers it.
    explicit FakeScreenSource(cv::Mat root);

    void setMonitors(std::vector<Monitor> monitors);
    void setAvailable(bool available);
    // The next captures fail with this text (empty restores success).
    void setFailure(std::string error);

    bool available() const override;
    std::vector<Monitor> monitors() override;
    std::pair<int, int> rootSize() override;
    SourceCapture capture(const PixelRect& rect, bool showsCursor) override;

    std::vector<PixelRect> requests() const;

private:
    mutable std::mutex m_mutex;
    cv::Mat m_root;
    std::vector<Monitor> m_monitors;
    bool m_available = true;
    std::string m_failure;
    std::vector<PixelRect> m_requests;
};

}  // namespace zemblaro

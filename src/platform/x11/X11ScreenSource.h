#pragma once

#include "platform/ScreenSource.h"

#include <memory>

namespace zemblaro {

// Captures the root window of an X display: MIT-SHM when the server offers it, XGetImage
// otherwise; the monitor layout from XRandR; the pointer from XFixes.
class X11ScreenSource : public ScreenSource
{
public:
    // Opens $DISPLAY, or `displayName` when given.
    explicit X11ScreenSource(const char* displayName = nullptr);
    ~X11ScreenSource() override;

    bool available() const override;
    std::vector<Monitor> monitors() override;
    std::pair<int, int> rootSize() override;
    SourceCapture capture(const PixelRect& rect, bool showsCursor) override;

    // Whether captures go through shared memory (false after a failed attach).
    bool usesSharedMemory() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro

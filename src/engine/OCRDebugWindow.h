#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace zemblaro {

// The text-recognition debug window belongs to the user interface; the run engine and the OCR
// actions only ever hide it, through the one the application hands every runner. The interface
// installs what hiding does; hide() posts that on the main queue and returns at once, and does
// nothing visible while no window is installed.
class OCRDebugWindow
{
public:
    // Called on the main thread. Pass nullptr to remove it (the window went away).
    void setHideHandler(std::function<void()> handler);

    // Safe from any thread.
    void hide();

private:
    std::mutex m_mutex;
    std::shared_ptr<std::function<void()>> m_hide;
};

}  // namespace zemblaro

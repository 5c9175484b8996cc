#include "engine/OCRDebugWindow.h"

#include "core/MainQueue.h"

namespace zemblaro {

void OCRDebugWindow::setHideHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_hide = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void OCRDebugWindow::hide()
{
    std::weak_ptr<std::function<void()>> weak;
    {
        std::lock_guard lock(m_mutex);
        weak = m_hide;
    }
    // Weakly held: a window removed before the block runs is not brought back.
    MainQueue::post([weak] {
        if (auto hide = weak.lock())
            (*hide)();
    });
}

}  // namespace zemblaro

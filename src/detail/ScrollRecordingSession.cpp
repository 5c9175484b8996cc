#include "detail/ScrollRecordingSession.h"

#include "pickers/EscCancelMonitor.h"
#include "pickers/PickerContext.h"

#include "core/MainQueue.h"
#include "engine/InputRecorders.h"

namespace zemblaro {

namespace {

class ScrollRecordingSession final : public PickSession
{
public:
    explicit ScrollRecordingSession(PickerContext& context)
        : m_recorder(context.services().inputObserver, context.logger())
        , m_escape(context.services().inputObserver)
    {}

    ~ScrollRecordingSession() override
    {
        m_alive.reset();
        m_escape.stop();
        m_recorder.stop();
    }

    bool start(std::function<void(double, double)> onEnd, std::function<void()> onCancel)
    {
        // The recorder reports on the observer's thread; the end is handled on the main thread,
        // where a session already gone is seen through the weak flag.
        std::weak_ptr<bool> alive = m_alive;
        m_recorder.onEnd = [this, alive, onEnd](double dy, double dx) {
            MainQueue::post([this, alive, onEnd, dy, dx] {
                if (!alive.lock() || m_ended)
                    return;
                m_ended = true;
                m_escape.stop();
                if (onEnd)
                    onEnd(dy, dx);
            });
        };
        m_escape.onCancel = [this, alive, onCancel] {
            if (!alive.lock() || m_ended)
                return;
            m_ended = true;
            m_recorder.stop();
            if (onCancel)
                onCancel();
        };
        if (!m_recorder.start())
            return false;
        m_escape.start();
        return true;
    }

private:
    // Reset first on destruction: the closures on the main queue reach the session only through it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ScrollWheelRecorder m_recorder;
    EscCancelMonitor m_escape;
    bool m_ended = false;
};

}  // namespace

std::unique_ptr<PickSession> startScrollRecording(PickerContext& context,
                                                  std::function<void(double dy, double dx)> onEnd,
                                                  std::function<void()> onCancel)
{
    auto session = std::make_unique<ScrollRecordingSession>(context);
    if (!session->start(std::move(onEnd), std::move(onCancel)))
        return nullptr;
    return session;
}

}  // namespace zemblaro

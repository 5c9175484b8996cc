/*
 * Wraps the desktop recorder in a session object whose lifetime is the recording, and builds the
 * banner shown meanwhile. Each call of the factory makes a new session over the same shared
 * observer, hands it the two closures and starts it. The session owns a token that its callbacks
 * hold weakly and check before they go on to the closures, so destroying the session silences
 * them.
 */
#include "editor/SequenceRecording.h"

#include "pickers/PickerContext.h"

#include "engine/InputRecorders.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

namespace zemblaro {

namespace {

// The recorder behind the editor's interface. Its callbacks arrive through the main queue, so
// one may still be queued when the session goes: the token keeps it from reaching the editor.
class RecorderSession final : public SequenceRecordingSession
{
public:
    RecorderSession(std::shared_ptr<InputObserver> observer, AppLogger& logger)
        : m_recorder(std::move(observer), logger)
    {}

    // The token goes first, so a callback that runs during or after stop() finds it expired and is
    // dropped.
    ~RecorderSession() override
    {
        m_alive.reset();
        m_recorder.stop();
    }

    bool start(std::function<void(AutoActionPtr)> onAction, std::function<void()> onEnd)
    {
        // The callbacks hold the token weakly. A shared copy inside them would keep it alive after
        // the reset in the destructor, and the check would let late calls through.
        std::weak_ptr<bool> alive = m_alive;
        m_recorder.onAction = [alive, onAction = std::move(onAction)](std::shared_ptr<AutoAction> action) {
            if (alive.lock() && onAction)
                onAction(std::move(action));
        };
        m_recorder.onEnd = [alive, onEnd = std::move(onEnd)] {
            if (alive.lock() && onEnd)
                onEnd();
        };
        // Both callbacks are in place before the recorder starts, so the first gesture already has
        // somewhere to go.
        return m_recorder.start();
    }

private:
    SequenceRecorder m_recorder;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

SequenceRecorderFactory makeSequenceRecorderFactory(PickerContext& pickers, AppLogger& logger)
{
    // The picker context is read once, here. The returned closure then keeps the observer alive
    // itself, but holds the logger as a plain pointer.
    std::shared_ptr<InputObserver> observer = pickers.services().inputObserver;
    AppLogger* log = &logger;
    return [observer = std::move(observer),
            log](std::function<void(AutoActionPtr)> onAction,
                 std::function<void()> onEnd) -> std::unique_ptr<SequenceRecordingSession> {
        auto session = std::make_unique<RecorderSession>(observer, *log);
        // A session that fails to start is destroyed on return, so stop() also runs on a recorder
        // whose start failed.
        if (!session->start(std::move(onAction), std::move(onEnd)))
            return nullptr;
        return session;
    };
}

RecordingBanner::RecordingBanner()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("recordingBanner"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(320, 56);
    // Rounded without a compositor too.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 12, 12);
    // The mask is made once from the fixed size set above. Its radius of 12 matches the border
    // radius in the style sheet, so the two have to change together.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    setStyleSheet(QStringLiteral("QWidget#recordingBanner { background: rgba(30,30,32,235); border-radius: 12px; }"
                                 "QLabel { color: white; }"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8(kText), this);
    label->setObjectName(QStringLiteral("recordingBannerText"));
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

void RecordingBanner::showOnScreen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On an available area 1920 wide that starts at 0, the 320 wide banner goes to x = (1920 -
        // 320) / 2 = 800, 30 below the top of the area. Without a primary screen it is shown
        // unplaced.
        move(area.x() + (area.width() - width()) / 2, area.top() + 30);
    }
    show();
    raise();
}

}  // namespace zemblaro

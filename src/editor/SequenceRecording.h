#pragma once

#include "core/AppLogger.h"
#include "core/AutoAction.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace zemblaro {

class PickerContext;

// A sequence recording in progress: the user's clicks, drags and scrolls become actions.
// Destroying it stops it without calling its closures.
class SequenceRecordingSession
{
public:
    virtual ~SequenceRecordingSession() = default;
};

// Starts a recorder that hands each finished gesture to `onAction` and, on Escape, completes
// what is pending and calls `onEnd`; both on the main thread. Nothing when it cannot start.
using SequenceRecorderFactory
    = std::function<std::unique_ptr<SequenceRecordingSession>(std::function<void(AutoActionPtr action)> onAction,
                                                              std::function<void()> onEnd)>;

// Records the desktop's input through the input observer the picks use; the recorder logs its own
// lines to `logger`. Both must outlive every recording.
SequenceRecorderFactory makeSequenceRecorderFactory(PickerContext& pickers, AppLogger& logger);

// The banner shown at the top of the screen while a sequence is recorded: it floats above
// every window, never takes the focus and lets the mouse through.
class RecordingBanner final : public QWidget
{
public:
    static constexpr const char* kText = "🔴  녹화 중 — ESC 키로 종료";

    RecordingBanner();
    void showOnScreen();
};

}  // namespace zemblaro

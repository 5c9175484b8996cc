#pragma once

#include "core/AutoAction.h"
#include "core/ScrollDirection.h"
#include "detail/DetailPicks.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class QAbstractButton;

namespace zemblaro {

class ActionDetailBuilder;

// Texts of the click, drag, scroll, key and Go to Scenario forms.
namespace input_forms {
inline constexpr const char* kPositionLabel = "Position";
inline constexpr const char* kPositionInfo
    = "Press the button and click a position on screen, or type the X/Y coordinates directly";
inline constexpr const char* kOptionsLabel = "Options";
inline constexpr const char* kMoveOnlyTitle = "Move only (no click)";
inline constexpr const char* kMoveOnlyInfo
    = "Only moves the cursor to the position — no button is pressed. Use it for hover menus / tooltips.";
inline constexpr const char* kButtonLabel = "Button";
inline constexpr const char* kLeftSegment = "Left";
inline constexpr const char* kRightSegment = "Right";
inline constexpr const char* kButtonInfo = "Left click / Right click";
inline constexpr const char* kModifiersLabel = "Modifiers";
inline constexpr const char* kModifiersInfo = "Modifier keys held while clicking (⌘ ⇧ ⌃ ⌥)";
inline constexpr const char* kRepeatLabel = "Repeat";
inline constexpr const char* kTimesUnit = "times";
inline constexpr const char* kTicksUnit = "ticks";
inline constexpr const char* kMsUnit = "ms";
inline constexpr const char* kClickIntervalLabel = "Click Interval";
inline constexpr const char* kClickIntervalInfo = "Delay between clicks when Repeat is greater than 1";
inline constexpr const char* kFastModeLabel = "Fast Mode";
inline constexpr const char* kFastModeTitle = "Skip cursor motion";
inline constexpr const char* kClickFastModeInfo
    = "Jumps straight to the position and clicks immediately — no humanlike cursor path, no window raise, "
      "shorter button hold. Much faster, but apps that react to cursor movement (hover menus, anti-automation "
      "checks) may miss the click.";
inline constexpr const char* kPreviewLabel = "Preview";
inline constexpr const char* kClickPreviewInfo = "Click area captured right after picking the position";
inline constexpr const char* kPathLabel = "Path";
inline constexpr const char* kPathInfo = "Press the record button then drag the mouse for real";
inline constexpr const char* kHoldLabel = "Hold Before Move";
inline constexpr const char* kHoldInfo
    = "How long the button stays pressed at the start point before the drag path begins — raise it for apps that "
      "only enter drag mode after a longer press";
inline constexpr const char* kDragFastModeInfo
    = "Presses at the start point, jumps straight to the end point, and releases — the recorded path and its "
      "timing are not replayed. Much faster, but apps that need to see gradual movement (drag-to-select, flick "
      "gestures) may not react.";
inline constexpr const char* kDragPreviewInfo = "Area captured at the drag start position";

inline constexpr const char* kDirectionLabel = "Direction";
inline constexpr const char* kDirectionInfo = "Simulates mouse wheel / Magic Mouse swipe";
inline constexpr const char* kScrollDirectionName = "Scroll direction";
inline constexpr const char* kScrollRepeatInfo = "1 tick ≈ one wheel notch (3 lines)";
inline constexpr const char* kSlowTitle = "Slow interval";
inline constexpr const char* kSlowInfo
    = "Spaces wheel ticks further apart so apps like Android Emulator don't add momentum scrolling.";
inline constexpr const char* kRecordLabel = "Record";
inline constexpr const char* kRecordScrollTitle = "🎯 Record Scroll";
inline constexpr const char* kRecordScrollTooltip = "Press the button, then click freely (all clicks before the "
                                                    "scroll are ignored) → scroll → click once more to end recording.";
inline constexpr const char* kRecordScrollInfo
    = "Press the button and actually scroll — direction & tick count auto-fill";
inline constexpr const char* kScrollNoInput = "🌀 Scroll recording: no input";
inline constexpr const char* kScrollRecordedPrefix = "🌀 Scroll recording: ";
inline constexpr const char* kScrollTicksSuffix = " ticks";
inline constexpr const char* kScrollCancelled = "⎋ Scroll recording cancelled";
inline constexpr const char* kScrollUnavailable = "⚠️ Scroll recording is not available here";

inline constexpr const char* kKeyModeItem = "Key Mode";
inline constexpr const char* kTextModeItem = "Text Mode";
inline constexpr const char* kTextPlaceholder = "Multi-character input";
inline constexpr const char* kKeyRowInfo = "Key mode: press a shortcut after clicking / Text mode: free-form input";

inline constexpr const char* kMovesLabel = "Moves";
inline constexpr const char* kMovesInfo = "Add a scenario to move to. '전체 모드' applies to any mode; a specific mode "
                                          "takes priority. Leave the scenario as 없음 to skip.";
inline constexpr const char* kAddMoveTitle = "＋ Add Move";
inline constexpr const char* kDeleteMoveTitle = "✕";
inline constexpr const char* kDeleteName = "Delete";
}  // namespace input_forms

// The outcome of a scroll recording: vertical when the horizontal sum is not larger (a tie is
// vertical); ticks are a third of the sum, rounded up, at least 1.
struct RecordedScroll
{
    ScrollDirection direction = ScrollDirection::down;
    std::int64_t ticks = 1;
};

RecordedScroll recordedScroll(double dy, double dx);

// One scroll recording, kept by its button: while it runs the button is red, the program's
// windows are hidden and the preview panel follows the pointer. Whichever way it ends (the
// ending click, Escape, or the button going away with a rebuilt pane) the windows come back and
// the panel goes.
class ScrollRecordingState final : public QObject
{
public:
    ScrollRecordingState(QAbstractButton* button, std::weak_ptr<AutoAction> action, ActionDetailBuilder* builder);
    ~ScrollRecordingState() override;

    void start();
    void finish(double dy, double dx);
    void cancel();

    bool isRecording() const { return m_recording; }

private:
    void restore();

    QPointer<QAbstractButton> m_button;
    std::weak_ptr<AutoAction> m_action;
    QPointer<ActionDetailBuilder> m_builder;
    // The builder's picks as they were at the start, so that the end undoes what the start did.
    DetailPicks m_picks;
    std::shared_ptr<PickSession> m_session;
    bool m_recording = false;
};

}  // namespace zemblaro

#pragma once

#include "editor/EditorServices.h"
#include "editor/SequenceRecording.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zemblaro {

class UndoCoordinator;

// A Runner tab's sequence recording: a new scenario that each recorded gesture adds an action to,
// one undo step per action, with the banner shown and the tab's windows out of the way until
// Escape ends it. One recording per tab. Main thread only.
class SequenceRecordingControl
{
public:
    // What the recording reads of its tab and asks of it.
    struct Tab
    {
        // The tab's view: its window is hidden while recording when the picks cannot hide theirs.
        QWidget* view;
        UndoCoordinator& undo;
        std::function<const std::string&()> runnerKey;
        std::function<std::int64_t()> currentScenarioIndex;
        std::function<std::size_t()> actionCount;
        // Adds the empty scenario the recording fills and makes it current.
        std::function<void()> addEmptyScenario;
        std::function<void()> flushPendingSaves;
        std::function<void()> saveScenarioStore;
        std::function<void()> bind;
        // Hides (true) or shows again the program's windows for a pick; empty when the picks
        // cannot do that.
        std::function<std::function<void(bool hidden, QWidget* view)>()> pickerWindowsHidden;
    };

    SequenceRecordingControl(EditorServices& services, Tab tab);
    ~SequenceRecordingControl();

    // Makes the recorder of each recording; set by the owner. Without it nothing records.
    SequenceRecorderFactory factory;

    // Starts the recorder for a new scenario; nothing while a recording goes on.
    void beginSequenceRecording();

    bool isRecordingSequence() const { return m_session != nullptr; }

    QWidget* recordingBanner() const;

private:
    void appendRecordedAction(const AutoActionPtr& action);
    void finishSequenceRecording();

    EditorServices& m_services;
    Tab m_tab;
    std::unique_ptr<SequenceRecordingSession> m_session;
    std::unique_ptr<RecordingBanner> m_banner;
    bool m_hidWindow = false;
    // The recorder's closures reach the recording only while this lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace zemblaro

/*
 * Takes a recording from its start to its end: a new scenario, the banner, the hidden windows,
 * then a session whose gestures are appended to the current scenario. The banner marks that there
 * is something to clean up, and the session that the recorder runs. A failed start and the
 * recorder's end callback both lead to finishSequenceRecording, which puts the windows back and
 * removes the banner.
 */
#include "editor/SequenceRecordingControl.h"

#include "core/MainQueue.h"
#include "core/UndoCoordinator.h"
#include "editor/EditorTexts.h"
#include "editor/ScenarioLookup.h"

#include <QWidget>

namespace zemblaro {

using namespace EditorTexts;

SequenceRecordingControl::SequenceRecordingControl(EditorServices& services, Tab tab)
    : m_services(services)
    , m_tab(std::move(tab))
{}

// Members are destroyed in reverse order, so m_alive expires before the session goes, and a
// closure called on the way does nothing.
SequenceRecordingControl::~SequenceRecordingControl() = default;

void SequenceRecordingControl::beginSequenceRecording()
{
    if (m_session)
        return;
    m_tab.addEmptyScenario();
    std::string name;
    if (auto current = headingAt(m_services.scenarios, m_tab.currentScenarioIndex()))
        name = current->name;
    m_services.logger.log(kRecordingStartLog + name + kRecordingStartSuffix, m_tab.runnerKey());
    m_banner = std::make_unique<RecordingBanner>();
    m_banner->showOnScreen();
    // The picks' own way of hiding is preferred. The fallback hides just this window and notes it
    // in m_hidWindow, so that the finish reverses the same choice.
    if (auto hide = m_tab.pickerWindowsHidden()) {
        hide(true, m_tab.view);
    } else if (QWidget* window = m_tab.view->window()) {
        window->hide();
        m_hidWindow = true;
    }
    std::weak_ptr<int> alive = m_alive;
    std::unique_ptr<SequenceRecordingSession> session;
    if (factory)
        session = factory(
            [this, alive](AutoActionPtr a) {
                if (!alive.expired())
                    appendRecordedAction(a);
            },
            [this, alive] {
                // The finish waits for a later turn, when the recorder's callback has returned.
                // The token is checked again there, because the control may be gone by then.
                if (!alive.expired())
                    MainQueue::post([this, alive] {
                        if (!alive.expired())
                            finishSequenceRecording();
                    });
            });
    // A missing factory and a factory that returned null both end here. The banner is already set,
    // so the finish does its whole clean-up.
    if (!session) {
        // Nothing would ever end a recording that did not start: end it now.
        finishSequenceRecording();
        return;
    }
    m_session = std::move(session);
}

void SequenceRecordingControl::appendRecordedAction(const AutoActionPtr& action)
{
    // The scenario is looked up anew for each gesture. A null action, or an index without a
    // scenario, drops the gesture before anything is saved.
    auto current = action ? m_services.scenarios.scenarioAt(m_tab.currentScenarioIndex()) : std::nullopt;
    if (!current)
        return;
    // An edit still waiting is a step of its own; each recorded action is one step.
    m_tab.flushPendingSaves();
    const Scenario& scenario = *current;
    action->setGroup(scenario.name);
    m_services.actions.save(*action);
    // The number of actions serves as the position, which appends: with 3 actions present the new
    // one goes in at 3.
    m_services.scenarios.insertActions(scenario.id, static_cast<std::int64_t>(scenario.actions.size()), {action});
    m_tab.saveScenarioStore();
    m_tab.bind();
    // The undo step is recorded last, once the stores and the view hold the new action.
    m_tab.undo.recordChange();
}

void SequenceRecordingControl::finishSequenceRecording()
{
    // The banner is reset below, so a second call returns here and neither shows the windows nor
    // logs again.
    if (!m_banner)
        return;
    // The session may be the caller; it is released on a later turn.
    if (auto session = std::shared_ptr<SequenceRecordingSession>(std::move(m_session)))
        MainQueue::post([session] {});
    if (m_hidWindow) {
        m_hidWindow = false;
        if (QWidget* window = m_tab.view->window()) {
            window->show();
            window->activateWindow();
        }
    } else if (auto hide = m_tab.pickerWindowsHidden()) {
        hide(false, m_tab.view);
    }
    m_banner.reset();
    m_services.logger.log(kRecordingEndLog + std::to_string(m_tab.actionCount()) + kRecordingEndSuffix,
                          m_tab.runnerKey());
}

QWidget* SequenceRecordingControl::recordingBanner() const
{
    return m_banner.get();
}

}  // namespace zemblaro

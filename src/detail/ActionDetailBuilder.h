#pragma once

#include "core/ActionType.h"
#include "core/AutoAction.h"
#include "core/Observable.h"
#include "detail/ActionDetailServices.h"
#include "detail/DetailPicks.h"
#include "detail/SnapshotPreviewBox.h"

#include <QObject>
#include <QPalette>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace zemblaro {

class ActionStore;
class CardView;

// Builds the detail pane of a Runner tab: the form of the one selected action, a header and
// cards of labelled rows whose controls write each edit into the action. One per tab; the pane
// is rebuilt from scratch, never updated as a whole. Main thread only.
class ActionDetailBuilder final : public QObject
{
public:
    static constexpr const char* kNoSelectionText = "Select an action from the left";
    static constexpr const char* kMultiSelectionText = "%1 actions selected";
    static constexpr const char* kBasicTitle = "Basic";
    static constexpr const char* kNameLabel = "Name";
    static constexpr const char* kDelayLabel = "Delay";
    static constexpr const char* kDelayInfo = "Wait (sec) after this action before the next step";
    static constexpr const char* kDisabledLabel = "Disabled";
    static constexpr const char* kSkipTitle = "Skip this action";
    static constexpr const char* kDisabledInfo
        = "When checked, this item is greyed out in the list and skipped during runs";
    static constexpr const char* kSkipConditionLabel = "Skip Condition";
    static constexpr const char* kSkipConditionInfo = "Optional. When the expression is true at run time, this action "
                                                      "is skipped. Empty = never. Use a variable name "
                                                      "directly, e.g. count > 3 or mode == \"night\".";
    static constexpr const char* kSkipConditionPlaceholder = "e.g. count > 3  ·  mode == \"night\"";
    static constexpr const char* kSecondsUnit = "sec";
    static constexpr const char* kMinutesUnit = "min";
    static constexpr const char* kImageFiltersTitle = "Image Filters";
    static constexpr const char* kPendingFormLabel = "Settings";
    static constexpr const char* kPendingFormText = "This form is not available yet";
    static constexpr const char* kTableLabel = "Table";
    static constexpr const char* kTableInfo
        = "The shared table this action captures into when it runs. The scan area, grid (rows/columns/lines), "
          "variable columns, and saved results all live on the table — edit them in the Tables manager (table "
          "button, top-right, or “Manage Tables…”). Several actions can capture into one table.";

    explicit ActionDetailBuilder(ActionDetailServices services, QObject* parent = nullptr);

    const ActionDetailServices& services() const { return m_services; }

    QPointer<QAbstractButton> lastPointPickButton;
    QPointer<QAbstractButton> lastOCRAreaPickButton;

    // The pane for `action` (the placeholder without one), in the colours of `palette`.
    QWidget* build(const AutoActionPtr& action, DisposeBag& bag, const QPalette& palette);
    QWidget* multiSelectionPlaceholder(int count, const QPalette& palette);

    // The cards after the header, in order; the basic card first.
    std::vector<QWidget*> sections(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeHeaderCard(const AutoActionPtr& action);

    CardView* makeBasicCard(const AutoActionPtr& action, DisposeBag& bag);
    QLineEdit* makeNameField(const AutoActionPtr& action);
    QWidget* makeDelayControl(const AutoActionPtr& action, DisposeBag& bag);
    QCheckBox* makeSkipCheckbox(const AutoActionPtr& action);
    QLineEdit* makeSkipConditionField(const AutoActionPtr& action);

    // Shared rows of the kinds' forms.
    QLineEdit* makeIntField(std::int64_t value, std::function<void(std::int64_t)> onChange);
    QWidget* makeClickRepeatField(const AutoActionPtr& action, DisposeBag& bag, const QString& unit);
    // A number of seconds shown in seconds or minutes, with its unit popup. Text that is not a
    // number stores `fallbackSeconds`.
    // With `storedSeconds`, the field shows the stored value once editing ends.
    QWidget* makeValueUnitRow(double seconds,
                              bool minutes,
                              double fallbackSeconds,
                              std::function<void(double seconds)> valueSetter,
                              std::function<void(bool minutes)> unitSetter,
                              std::function<double()> storedSeconds = {});
    // The text handler of every value-and-unit field.
    static void timeoutTextChanged(const std::string& text,
                                   double fallbackSeconds,
                                   const QComboBox* popup,
                                   const std::function<void(double)>& setter);

    // Setters that reach a weakly held action and drop the edit once it is gone.
    template <typename T>
    static std::function<void(T)> weakActionValueSetter(const AutoActionPtr& action,
                                                        std::function<void(AutoAction&, T)> set)
    {
        std::weak_ptr<AutoAction> weak = action;
        return [weak, set](T value) {
            if (auto a = weak.lock())
                set(*a, value);
        };
    }

    static std::function<void(bool)> weakActionBoolSetter(const AutoActionPtr& action,
                                                          std::function<void(AutoAction&, bool)> set);

    // The title of a kind's own card.
    static std::string cardTitle(const ActionType& type);
    // An empty card with that title, for the kind's rows.
    CardView* makeKindCard(const AutoActionPtr& action);

    ActionStore& store() const { return m_services.actions; }

    const QPalette& palette() const { return m_palette; }

    void log(const std::string& line) const;

    // The kinds' own cards (InputForms.cpp, TextRecognitionForms.cpp, ...).
    CardView* makeClickCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeDragCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeScrollCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeKeyCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeNextScenarioCard(const AutoActionPtr& action, DisposeBag& bag);
    // The "Text Recognition" card of each mode: the "Mode" row, then the mode's rows.
    CardView* makeOCRClickCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeOCRSwitchCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeOCRSaveCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeOCRScriptCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeOCRScrollCard(const AutoActionPtr& action, DisposeBag& bag);

    // Rows shared by those cards.
    QWidget* makeRepeatField(const AutoActionPtr& action, DisposeBag& bag, const QString& unit);
    QWidget* makeClickIntervalField(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeDragHoldField(const AutoActionPtr& action, DisposeBag& bag);
    QCheckBox* makeFastModeCheckbox(const AutoActionPtr& action);
    QWidget* makeScrollDirectionControl(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeScrollSlowRow(const AutoActionPtr& action, DisposeBag& bag);
    QAbstractButton* makeRecordScrollButton(const AutoActionPtr& action);
    // The key row: the mode popup (for the label column) and the recorder with the text field.
    std::pair<QComboBox*, QWidget*> makeKeyRow(const AutoActionPtr& action);
    QWidget* makeNextScenarioMovesList(const AutoActionPtr& action);
    // An X/Y pair of whole-number fields over two fields of the action's settings text; follows
    // the text while neither field is being edited.
    QWidget* makeOffsetRow(const AutoActionPtr& action,
                           DisposeBag& bag,
                           std::function<std::pair<std::int64_t, std::int64_t>(const std::string& text)> read,
                           void (*setX)(AutoAction&, std::int64_t),
                           void (*setY)(AutoAction&, std::int64_t));
    // The trigger list (or the timeout-action list) of an OCR switch.
    QWidget* makeOCRSwitchTriggerList(const AutoActionPtr& action, bool timeoutList);
    QLineEdit* makeOCRScriptSearchField(const AutoActionPtr& action, DisposeBag& bag, const QString& placeholder);
    QWidget* makeOCRScriptTimeoutRow(const AutoActionPtr& action);
    QWidget* makeOCRScriptEditor(const AutoActionPtr& action);
    // A monospaced, non-wrapping JavaScript editor with a placeholder while it is empty; every
    // change goes to `onChange`.
    QWidget*
    makeScriptEditor(const std::string& script, const QString& placeholder, std::function<void(std::string)> onChange);

    CardView* makeWaitCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeBrowserCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeWindowFrameCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeScriptCard(const AutoActionPtr& action, DisposeBag& bag);
    // The table chosen from the table store; without the store the card says it is not available.
    CardView* makeTableCaptureCard(const AutoActionPtr& action, DisposeBag& bag);
    // An open-browser action keeps its address in the text, with a frame (the default one when
    // it has none); writes only when that changes the text.
    void normalizeOpenBrowserText(const AutoActionPtr& action);
    QWidget* makeBrowserLocationRow(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeClockTimeRow(const AutoActionPtr& action);
    QWidget* makePuzzleThresholdRow(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makePuzzleTimeoutRow(const AutoActionPtr& action);
    // The imported shared scripts of a script action, with "＋ Add Import" or a hint.
    QWidget* makeScriptImportsList(const AutoActionPtr& action);
    // The host functions a script can call; a click on a signature copies it.
    QWidget* makeScriptFunctionReference();

    // The rows whose buttons start on-screen picks (PendingRows.cpp), on the services' pickers.
    QWidget* makePointRow(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeDragPathRow(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeScanAreaRow(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeWindowFrameRow(const AutoActionPtr& action, DisposeBag& bag);

    // A card, and a row text, that say a form is not available (a kind without its own card,
    // a row whose stores the builder was not given).
    CardView* makePendingCard(const std::string& title);
    QLabel* makePendingRowText() const;
    // The scan-area row's button of the form built last (the editor starts a new action's pick).
    QPointer<QAbstractButton> lastScanAreaPickButton;

    ActionStore& actionStore() { return m_services.actions; }

    // The image, AI, save-screen and puzzle cards (ImageForms.cpp and the files beside it).
    CardView* makeImageMatchCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeImageScrollCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeAICard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeSaveScreenCard(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makePuzzleCard(const AutoActionPtr& action, DisposeBag& bag);
    // The "Image Filters" card of the text-recognition and image-matching kinds; the preview row
    // is for the text-recognition kinds (the image cards have their own).
    CardView* makeFilterCard(const AutoActionPtr& action, DisposeBag& bag, bool showsPreview);
    CardView* makeFilterCardWithPreview(const AutoActionPtr& action, DisposeBag& bag);
    CardView* makeFilterCardWithoutPreview(const AutoActionPtr& action, DisposeBag& bag);
    // The snapshot preview box of the action, on the builder's stores.
    QWidget* makeSnapshotPreview(const AutoActionPtr& action,
                                 DisposeBag& bag,
                                 PreviewTransform transform = {},
                                 const std::function<void(std::function<void()>)>& registerRefresh = {});

private:
    QComboBox* makeUnitPopup(bool minutes);
    // A "Text Recognition" card holding the "Mode" row.
    CardView* makeOCRModeCard(const AutoActionPtr& action);

    const ActionDetailServices m_services;
    QPalette m_palette;

public:
    // The picks of the services, which the owner's own picks share (their windows' hiding).
    // Declared after the services it refers to.
    const DetailPicks& picks;
};

}  // namespace zemblaro

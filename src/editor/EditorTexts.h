/*
 * Holds compile-time string constants in three shapes: whole texts, pieces that are joined to a
 * value, and formats with numbered places such as %1. The spaces, colons and open parentheses at
 * the ends of the pieces belong to the finished sentence, so trimming one changes what the user
 * reads. Many texts hold emoji or Korean, so they have to be decoded as UTF-8 and not as Latin-1.
 * The constants are inline, so every source file that includes them shares one definition.
 */
#pragma once

// The texts of a Runner tab's editor: its labels, menu items, questions and log lines, exactly as
// the user sees them, and the preference keys it keeps its choices under.
namespace zemblaro::EditorTexts {

// This and the next constant are storage keys, not wording: changing one makes a choice saved
// under the old key unreachable.
inline constexpr const char* kLastScenarioIdKey = "lastScenarioId";
inline constexpr const char* kIsLogOpenKey = "isLogOpen";
inline constexpr const char* kScenarioLabel = "Scenario";
inline constexpr const char* kManageScenarios = "Manage scenarios";
inline constexpr const char* kFlowModeLabel = "모드";
inline constexpr const char* kManageFlowModes = "Manage flow modes";
inline constexpr const char* kSettingsTooltip = "Settings";
inline constexpr const char* kSettingsDescription = "설정";
inline constexpr const char* kDatePickerTooltip = "Auto-start time — sequence runs when this time is reached";
inline constexpr const char* kDefaultScenarioBase = "Scenario";
// The space at the end separates the prefix from the name that follows.
inline constexpr const char* kNewScenarioPrefix = "New ";
// The place takes the name of what is copied: "Login" becomes "Login copy". A translation may move
// %1 but has to keep it.
inline constexpr const char* kCopyFormat = "%1 copy";
inline constexpr const char* kScenarioAddedLog = "➕ Scenario added: ";
inline constexpr const char* kScenarioDuplicatedLog = "➕ Scenario duplicated: ";
inline constexpr const char* kActionAddedLog = "➕ Action added: ";
inline constexpr const char* kActionsDeletedLog = "🗑 Actions deleted: ";
inline constexpr const char* kInsertAboveItem = "Insert Above";
inline constexpr const char* kInsertBelowItem = "Insert Below";
inline constexpr const char* kAddActionItem = "Add Action";
inline constexpr const char* kCopyItem = "Copy";
inline constexpr const char* kPasteItem = "Paste";
inline constexpr const char* kDuplicateItem = "Duplicate";
inline constexpr const char* kDeleteItem = "Delete";
inline constexpr const char* kToggleDisableItem = "Toggle Disable";
inline constexpr const char* kActionsPastedLog = "📋 Actions pasted: ";
inline constexpr const char* kPasteRefusedLog = "⚠️ The clipboard holds no actions to paste";
inline constexpr const char* kAutomationStoppedLog = "⏹ Automation stopped";
inline constexpr const char* kNewScenarioItem = "New Scenario";
inline constexpr const char* kDuplicateScenarioItem = "Duplicate Scenario";
inline constexpr const char* kImportItem = "Import Scenarios…";
inline constexpr const char* kExportAllItem = "Export All Scenarios…";
inline constexpr const char* kScenariosExportedLog = "💾 Scenarios exported: ";
inline constexpr const char* kExportFailedLog = "⚠️ Export failed: ";
inline constexpr const char* kScenarioImportedLog = "📥 Scenario imported: ";
inline constexpr const char* kScenariosImportedLog = "📥 Scenarios imported: ";
inline constexpr const char* kImportFailedLog = "⚠️ Import failed: ";
inline constexpr const char* kCannotWriteFile = "The file could not be written.";
inline constexpr const char* kReplaceAllMessage = "Replace all scenarios?";
// This text makes promises to the user: everything named is replaced, and a copy of the scenario
// file stays beside it. It has to change together with the import if either stops being true.
inline constexpr const char* kReplaceAllInformative
    = "The import replaces every scenario, flow mode and table with those of the file. A copy of the "
      "current scenario file is kept beside it.";
// This and the next text are alternatives, for a file with variables and for one without. "It
// also" refers back to the import named in the informative text, so this one reads properly only
// after it.
inline constexpr const char* kReplaceVariablesText = "It also replaces all variables: ";
// Ends inside an open parenthesis, so the caller has to append both the detail and the closing
// one.
inline constexpr const char* kKeepVariablesText = "The file carries no variables, so the variables here are kept (";
inline constexpr const char* kReplaceAllButton = "Replace";
inline constexpr const char* kReplaceAllCancelButton = "Cancel";
inline constexpr const char* kStartTitle = "Start";
inline constexpr const char* kStopTitle = "Stop";
inline constexpr const char* kReadyText = "Ready";
inline constexpr const char* kDoneText = "✓ Done";
inline constexpr const char* kFailedText = "⚠️ Failed";
inline constexpr const char* kScheduledPrefix = "⏰ 예약: ";
// The parenthesis stays open for the scheduled time; the code that appends the time also has to
// close it.
inline constexpr const char* kScheduledStartLog = "▶ Automation start (scheduled: ";
inline constexpr const char* kTargetInPastLine = "Target time is in the past!";
inline constexpr const char* kRunningPrefix = "▶ ";
inline constexpr const char* kErrorPrefix = "⚠️ ";
// Says that a run is going on in another window and that editing is locked, much as kShiftLocked
// does in English for a shift of positions.
inline constexpr const char* kEditLockText = "🔒 다른 창에서 실행 중 — 편집 잠금";
inline constexpr const char* kEscReason = "Aborted via ESC key";
inline constexpr const char* kStopLinePrefix = "⏹ ";
inline constexpr const char* kScenarioSwitchLog = "➡️ Scenario switch: ";
// Joined with the id and the text below: id 7 gives "⚠️ Scenario not found (id=7) — ending
// automation". The closing parenthesis is in the second piece, so the two have to be changed
// together.
inline constexpr const char* kScenarioMissingLog = "⚠️ Scenario not found (id=";
inline constexpr const char* kScenarioMissingEnd = ") — ending automation";
inline constexpr const char* kStatusSucceeded = "succeeded";
inline constexpr const char* kStatusFailed = "failed";
inline constexpr const char* kStoppedError = "stopped";
inline constexpr const char* kRunNotStartedError = "The run could not start: the program is ending.";
// The scenario's part goes between this and the suffix below, which brings its own leading space
// and dash.
inline constexpr const char* kRecordingStartLog = "⏺ Sequence recording start: ";
inline constexpr const char* kRecordingStartSuffix = " — ESC to stop";
// A count goes between this and its suffix: 3 gives "⏹ Sequence recording end — 3 actions".
inline constexpr const char* kRecordingEndLog = "⏹ Sequence recording end — ";
inline constexpr const char* kRecordingEndSuffix = " actions";
inline constexpr const char* kShiftLockedLog = "🔒 Running in another window — cannot shift positions";
inline constexpr const char* kShiftLocked = "Cannot edit — this scenario is running in another window.";
inline constexpr const char* kShiftZero = "Offset is (0, 0) — nothing to move.";
inline constexpr const char* kShiftNothing = "No actions with coordinates to shift.";
// %1 is the number of actions, %2 and %3 the two offsets: 3, 10 and -5 give "Shifted 3 action(s)
// by (10, -5)." The "(s)" lets one text serve every count.
inline constexpr const char* kShiftedFormat = "Shifted %1 action(s) by (%2, %3).";
inline constexpr const char* kShiftedLogPrefix = "↔️ ";

}  // namespace zemblaro::EditorTexts

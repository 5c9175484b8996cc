/*
 * Supplies fixed English wording for form controls as compile-time constants: captions, hints,
 * placeholders and longer tooltips. There is no logic and no mutable state here; a form reads a
 * pointer and shows the text. The literals have static storage, so a pointer may be kept without
 * copying, and inline lets many source files include the header without duplicate definitions.
 * Several options are described twice, once as a short hint and once as a title with a longer tip,
 * so a change in behaviour has to be reworded in both places.
 */
#pragma once

// Texts of the text recognition forms (the four modes and the OCR scroll action).
namespace zemblaro::text_recognition_forms {

// Adjacent literals are joined with nothing between them, so the space at the end of a piece is
// what separates its last word from the next piece. Keep it when rewrapping a long text.
inline constexpr const char* kModeLabel = "Mode";
inline constexpr const char* kModeInfo
    = "'Click' = click the recognized position · 'Go to Scenario' = jump to the specified scenario when matched · "
      "'Save to Variable' = store the recognized text · 'Script' = run a JavaScript program when the text is "
      "recognized";
// An entry's position is its only identity: Click is 0, Go to Scenario 1, Save to Variable 2,
// Script 3. Inserting or reordering shifts these indices for any code that selects by number. The
// names are also quoted in kModeInfo, so rename them in both.
inline constexpr const char* kModeItems[] = {"Click", "Go to Scenario", "Save to Variable", "Script"};

inline constexpr const char* kSearchLabel = "Search Text";
inline constexpr const char* kSearchPlaceholder = "e.g. Buy,OK";
inline constexpr const char* kClickSearchInfo
    = "Click when this text is recognized in the capture area · separate keywords with commas to match any one · "
      "use {name} to insert a variable's value, {a+b} to evaluate an expression";
inline constexpr const char* kScriptSearchInfo
    = "Run the script when this text is recognized in the capture area · separate keywords with commas to match "
      "any one · use {name} to insert a variable's value, {a+b} to evaluate an expression";
// Unlike the click and script hints, this one promises no {name} or {a+b} substitution, so the
// three texts are not interchangeable.
inline constexpr const char* kScrollSearchInfo
    = "Click when this text is recognized in the capture area · separate keywords with commas to match any one";
inline constexpr const char* kSpellingLabel = "Spelling";
inline constexpr const char* kSpellingInfo = "On: tolerate look-alike misreads · Off: require an exact match";
// Worked example: the search text '확인' has two characters and '확인하기' has four, so On rejects the
// longer text while Off finds the match inside it.
inline constexpr const char* kLengthLabel = "Length";
inline constexpr const char* kLengthInfo
    = "On: only match text with exactly as many characters as the search text (e.g. '확인하기' won't match '확인') · "
      "Off: also match the text inside longer text";
inline constexpr const char* kPresenceLabel = "Presence";
inline constexpr const char* kPresenceInfo = "On: the text is always on screen — click the closest match even at low "
                                             "confidence · Off: only click a confident match";
inline constexpr const char* kStandaloneLabel = "Standalone";
inline constexpr const char* kStandaloneInfo
    = "On: when the text only appears inside longer text (e.g. '판매' in '위탁 판매'), briefly wait for a standalone "
      "occurrence before clicking · Off: click the first match right away";
inline constexpr const char* kScanAreaLabel = "Scan Area";
inline constexpr const char* kScanAreaInfo
    = "Drag on screen to set the text recognition area position and size at once";
inline constexpr const char* kTimeoutLabel = "Timeout";
// Two timeout hints exist because the conditions differ: this one waits for a match with the
// search text, the next for any recognized text at all.
inline constexpr const char* kNoMatchTimeoutInfo = "If no match within this time, skip this action and continue";
inline constexpr const char* kNoTextTimeoutInfo
    = "If no text is recognized within this time, skip this action and continue";
inline constexpr const char* kFallbackLabel = "Fallback";
inline constexpr const char* kFallbackInfo
    = "On: when the timeout expires with no confident match, run one final scan and click the closest match · Off: "
      "skip the action on timeout";
// This wait comes after the text has been found, so it adds to the time spent searching; zero
// removes it.
inline constexpr const char* kSettleLabel = "Settle Scan";
inline constexpr const char* kSettleInfo
    = "After the text is found, keep scanning this long and click its final position — for targets that slide into "
      "place (0 = click immediately)";
inline constexpr const char* kOffsetLabel = "Click Offset";
// Y grows upward here, the reverse of coordinates counted from the top of the screen: an offset of
// X 5, Y 10 means 5 pixels right and 10 pixels up, which lowers a top-based y by 10.
inline constexpr const char* kOffsetInfo
    = "Shift the click position from the recognized center (X+ right, Y+ up, in pixels)";
inline constexpr const char* kRepeatLabel = "Repeat";
inline constexpr const char* kClickRepeatLabel = "Click Repeat";
inline constexpr const char* kRepeatInfo = "How many times to click the matched position";
inline constexpr const char* kTimesUnit = "times";
inline constexpr const char* kResultLabel = "Result Variable";
inline constexpr const char* kResultPlaceholder = "e.g. matchedText — leave empty to skip";
// Promises a write on failure too: a miss empties the variable, so a script can test for empty
// instead of reading a keyword left from an earlier run.
inline constexpr const char* kResultInfo
    = "Store the matched search keyword into this variable after the action runs (created if it doesn't exist). "
      "Set to empty when no match is found. Leave blank to skip.";
inline constexpr const char* kVariableLabel = "Variable";
inline constexpr const char* kVariablePlaceholder = "e.g. balance";
// Under the rule as worded, recognized text such as "-1,234.5 pt" ends up as -1234.5 in a number
// variable.
inline constexpr const char* kVariableInfo
    = "Name of the variable the recognized text is stored into (created if it doesn't exist). Number variables keep "
      "only digits, a decimal point and a minus sign (commas removed).";

inline constexpr const char* kFuzzyTitle = "Correct similar spellings";
inline constexpr const char* kFuzzyTip
    = "Match the target even when a character is slightly misread (e.g. 약/악, ㅁ/ㅂ, "
      "O/0). Turn off to require an exact match.";
inline constexpr const char* kExactLengthTitle = "Match exact character count only";
// Adds a detail the short hint omits: spaces do not count. '위탁 판매' therefore has four characters,
// not five, and still fails against the two-character '판매'.
inline constexpr const char* kExactLengthTip
    = "On: only accept recognized text whose character count (spaces ignored) exactly equals the search text — "
      "'확인하기' no longer matches '확인'. Off: the text embedded in longer text also matches.";
inline constexpr const char* kAssumePresentTitle = "Target is always on screen (click closest match)";
inline constexpr const char* kAssumePresentTip
    = "On: assume the text is definitely present and click the best-matching spot even if recognition confidence is "
      "low (pools all image-filter variants). Off: only click when a confident match is found.";
inline constexpr const char* kStandaloneTitle = "Prefer standalone word over embedded text";
// The 0.6 second figure is plain text, not taken from a constant, so it must be edited by hand if
// the wait changes.
inline constexpr const char* kStandaloneTip
    = "On: when the text is only found inside longer text (e.g. '판매' in '위탁 판매'), briefly keep scanning for a "
      "standalone occurrence and click that instead; the embedded match is clicked only if none appears (adds up to "
      "~0.6s). Off: click the first match immediately.";
inline constexpr const char* kTimeoutFallbackTitle = "Click closest match on timeout";
// Differs from the always-on-screen option in timing: the low-confidence click is described only
// for one last scan after the timeout, not for the whole search.
inline constexpr const char* kTimeoutFallbackTip
    = "On: when the timeout expires without a confident match, run one final scan and click the best-matching spot "
      "even if recognition confidence is low. Off: skip the action on timeout.";

inline constexpr const char* kTriggersLabel = "Triggers";
// States an ordering rule: entries are ranked from the top, so their order in the list is
// meaningful to the user.
inline constexpr const char* kTriggersInfo
    = "Texts that trigger a jump to the matching scenario — top priority first. 'All Modes' matches in every flow "
      "mode · separate keywords with commas to match any one";
inline constexpr const char* kExternalTriggerLabel = "External Trigger";
inline constexpr const char* kExternalTriggerInfo
    = "On: scanning doesn't block remote triggers; the scenario move queues for its turn · Off: triggers wait until "
      "the scan ends";
inline constexpr const char* kYieldTitle = "Allow other scenarios to trigger while scanning";
inline constexpr const char* kYieldTip
    = "While this action scans, it releases the run slot so a remotely-triggered scenario can run — scanning keeps "
      "going meanwhile. When it matches, moving to the target scenario waits its turn in the run queue. Off: the "
      "scan keeps the device busy until it matches or times out.";
inline constexpr const char* kOnTimeoutLabel = "On Timeout";
// Only the first fitting entry counts. With two entries for the running mode, the upper one
// decides the scenario and the lower is not reached.
inline constexpr const char* kOnTimeoutInfo
    = "When the timeout elapses with no trigger match, jump to the scenario of the first entry whose mode matches "
      "the running mode. Leave empty to just continue to the next action";
// Ends in a space so it can be put directly before a title, giving "＋ Add Trigger", while the
// titles stay usable without the sign.
inline constexpr const char* kAddPrefix = "＋ ";
inline constexpr const char* kAddTriggerTitle = "Add Trigger";
inline constexpr const char* kAddTimeoutActionTitle = "Add Timeout Action";
// A bare glyph says nothing when read as text; the next constant holds the word for it.
inline constexpr const char* kDeleteTitle = "✕";
inline constexpr const char* kDeleteName = "Delete";

inline constexpr const char* kScriptLabel = "Script";
inline constexpr const char* kScriptInfo
    = "JavaScript run when the text is recognized. The recognized position is available as matchX / matchY "
      "(screen pixels). Zemblaro actions are functions; see docs/js.";
// Uses the same matchX and matchY names that kScriptInfo documents; rename them together or the
// sample stops agreeing with the hint.
inline constexpr const char* kScriptPlaceholder = "click(matchX, matchY); setVariable(\"found\", 1) …";

inline constexpr const char* kScrollDirectionLabel = "Scroll Direction";
inline constexpr const char* kScrollDirectionInfo = "Direction to scroll when the target text isn't found";
inline constexpr const char* kScrollLimitLabel = "Scroll Limit";
inline constexpr const char* kScrollLimitInfo
    = "On: when the list stops moving (reached its edge), reverse direction and keep searching · Off: keep "
      "scrolling in the set direction only";
inline constexpr const char* kReverseTitle = "Reverse direction at the scroll limit";
inline constexpr const char* kReverseTip
    = "On: when scrolling no longer moves the view (the list reached its edge), reverse the scroll direction and "
      "keep searching. Off: always scroll in the set direction only.";
inline constexpr const char* kTicksLabel = "Ticks per Scroll";
// Ticks apply per attempt, and the retry limit counts attempts: 3 ticks with 5 retries allows up
// to 15 ticks in total.
inline constexpr const char* kTicksInfo = "Number of wheel ticks sent in one scroll attempt (1 tick ≈ one wheel notch)";
inline constexpr const char* kRetriesLabel = "Max Retries";
inline constexpr const char* kRetriesInfo = "How many times to scroll before giving up";
inline constexpr const char* kScanDelayLabel = "Scan Delay";
inline constexpr const char* kScanDelayInfo = "Wait after a scroll before capturing again — lets the scrolled content "
                                              "settle so the rescan reads the new position";
inline constexpr const char* kClickDelayLabel = "Click Delay";
// Separate from the scan delay: that one follows a scroll and precedes a capture, while this one
// follows a hit and is itself followed by another scan.
inline constexpr const char* kClickDelayInfo
    = "Wait after the target is found before clicking, then re-scan — lets a game's scroll deceleration settle so "
      "the click lands on the final position (0 = click immediately)";

}  // namespace zemblaro::text_recognition_forms

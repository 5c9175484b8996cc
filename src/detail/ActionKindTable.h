#pragma once

#include "core/ActionType.h"
#include "core/AutoAction.h"
#include "core/Observable.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zemblaro {

class ActionDetailBuilder;
class CardView;
class Preferences;

// One card of a kind's form, built after the basic card.
using CardBuilder = CardView* (ActionDetailBuilder::*)(const AutoActionPtr& action, DisposeBag& bag);

// The click offset that a kind's snapshot preview shows as a handle and writes when the handle is
// dragged; both empty for the kinds that click where they find, or do not click.
struct PreviewClickOffset
{
    std::pair<std::int64_t, std::int64_t> (*read)(const std::string& text) = nullptr;
    // Writes the offset and puts the start back on the found centre: a run clicks at the centre
    // plus the offset only.
    std::string (*write)(const std::string& text, std::int64_t x, std::int64_t y) = nullptr;

    explicit operator bool() const { return read && write; }
};

// What a new action of a kind starts with.
struct NewActionRow
{
    const char* name = nullptr;
    std::int64_t count = 1;
    // The settings text; none means an empty text. `prefs` supplies the default OCR filter.
    std::string (*text)(const Preferences& prefs) = nullptr;
    // The delay is raised to at least 0.1 s for the kinds that act at once.
    bool minimumDelay = false;
};

// A kind's entry in the insert menu; no title means the menu does not offer it.
struct InsertMenuRow
{
    const char* title = nullptr;
    bool needsPuzzleSolver = false;
};

// Everything the user interface knows of one kind of action, and for the kinds with modes of
// one mode: one row each, so that a kind is added in one place. A browser row has no address.
struct ActionKindRow
{
    ActionType type = {};
    // Shown in the list rows, the menus and the form's header.
    const char* displayName = nullptr;
    // Symbols, best first: the first one that can be drawn is shown.
    std::vector<std::string> symbolNames = {};
    // The help text of the form header's info button.
    const char* descriptionText = nullptr;
    NewActionRow newAction = {};
    // Whether shifting positions moves the action's point.
    bool movesPoint = false;
    InsertMenuRow insertMenu = {};
    // The title of the kind's own card, and the cards that follow the basic card, in order.
    const char* cardTitle = nullptr;
    std::vector<CardBuilder> cards = {};
    PreviewClickOffset previewClickOffset = {};
};

// Every row, in the order of the insert menu; the kinds and modes it does not offer sit beside
// the one it does.
const std::vector<ActionKindRow>& actionKindRows();

// The row of a kind and mode (the browser's address does not matter). A number outside the kinds
// answers a row of its own that names no other kind; one outside a kind's modes, its first mode.
const ActionKindRow& actionKindRow(const ActionType& type);

// One entry of the insert menu: the kind a new action gets and the menu's title for it.
struct InsertEntry
{
    ActionType type = {};
    std::string title;
};

// The kinds offered for new actions, in menu order; the puzzle only while its solver answers.
std::vector<InsertEntry> insertEntries(bool puzzleAvailable);

// The name, count and text a new action of `type` starts with.
struct NewActionDefaults
{
    std::string name;
    std::int64_t count = 1;
    std::string text;
    // The delay is raised to at least 0.1 s for the kinds that act at once.
    bool minimumDelay = false;
};

// `prefs` supplies the OCR filter of the new scan-based settings texts.
NewActionDefaults newActionDefaults(const ActionType& type, const Preferences& prefs);

inline constexpr const char* kWaitTimeDefaultText = "09:00:00";
inline constexpr const char* kKeyDefaultText = ":enter";
inline constexpr const char* kStarterScript = "// Zemblaro script — see docs/js\n"
                                              "// log(\"hi\"); click(100, 100);\n";

// The title of a kind in lists and menus.
std::string displayName(const ActionType& type);

// The symbol names of a kind, best first; the first one the interface can draw is shown.
std::vector<std::string> symbolNames(const ActionType& type);

// The help text of a kind (and, for OCR and waits, of its mode).
std::string descriptionText(const ActionType& type);

}  // namespace zemblaro

#pragma once

#include "core/ActionType.h"
#include "core/Geometry.h"
#include "core/Observable.h"
#include "core/RevisionCounter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemblaro {

// Creation values that a creator may override; the defaults are the creation defaults.
struct ActionFields
{
    std::string group;
    bool runsDisablePopup = false;
    Point point{};
    double delay = 0;
    std::int64_t count = 1;
    std::string text;
    std::int64_t clicks = 1;
    std::int64_t clickIntervalMs = 100;
    std::int64_t dragHoldMs = 30;
    bool fastMode = false;
    bool disabled = false;
    std::string disableExpr;
    bool delayUnitIsMinutes = false;
};

// One step of a scenario, shared by the list, the editors and a running automation. Every field
// may be read and changed from any thread: the observable fields guard their values themselves,
// and the plain fields (`type`, `name`, `group`, `runsDisablePopup`) are guarded by the action's
// lock of the shared pool (a library holds hundreds of thousands of actions).
class AutoAction
{
    // Declared before the fields, which raise it: every change of the action.
    RevisionCounter m_changes;

public:
    // An empty `id` draws a new identifier.
    AutoAction(std::string id, ActionType type, std::string name, ActionFields fields = {});
    static std::shared_ptr<AutoAction> create(ActionType type, std::string name, ActionFields fields = {});

    AutoAction(const AutoAction&) = delete;
    AutoAction& operator=(const AutoAction&) = delete;

    const std::string& id() const { return m_id; }

    ActionType type() const;
    void setType(ActionType type);
    std::string name() const;
    void setName(std::string name);
    std::string group() const;
    void setGroup(std::string group);
    bool runsDisablePopup() const;
    void setRunsDisablePopup(bool value);

    // Raised by every change of the action: a push of any of its fields and every setter. Two equal
    // readings mean the action did not change in between.
    std::uint64_t revision() const { return m_changes.count(); }

    // Raised by every change of any action of the process.
    static std::uint64_t anyRevision();
    // The actions changed since anyRevision() answered `revision` (repeats kept), or nothing when
    // too many changes came since to tell them. An action named here may have gone since: its
    // address only tells which action it was, never to be followed.
    static std::optional<std::vector<const AutoAction*>> changedSince(std::uint64_t revision);

    DisposeBag disposeBag;

    Observable<Point> point;
    Observable<double> delay;
    Observable<std::int64_t> count;
    Observable<std::string> text;
    Observable<std::int64_t> clicks;
    Observable<std::int64_t> clickIntervalMs;
    Observable<std::int64_t> dragHoldMs;
    Observable<bool> fastMode;
    Observable<bool> disabled;
    Observable<std::string> disableExpr;
    Observable<bool> delayUnitIsMinutes;

    // Current values; a field that cannot be read gives its creation default.
    Point currentPoint() const { return point.valueOr(Point{}); }

    double currentDelay() const { return delay.valueOr(0); }

    std::int64_t currentCount() const { return count.valueOr(1); }

    std::string currentText() const { return text.valueOr(std::string()); }

    std::int64_t currentClicks() const { return clicks.valueOr(1); }

    std::int64_t currentClickIntervalMs() const { return clickIntervalMs.valueOr(100); }

    std::int64_t currentDragHoldMs() const { return dragHoldMs.valueOr(30); }

    bool currentFastMode() const { return fastMode.valueOr(false); }

    bool currentDisabled() const { return disabled.valueOr(false); }

    std::string currentDisableExpr() const { return disableExpr.valueOr(std::string()); }

    bool currentDelayUnitIsMinutes() const { return delayUnitIsMinutes.valueOr(false); }

    // The scan area: `point` is its centre, `count` packs width x 10000 + height.
    std::pair<double, double> scanAreaSize() const;
    void setScanAreaSize(std::int64_t width, std::int64_t height);
    static std::pair<double, double> unpackScanArea(std::optional<std::int64_t> count);
    static std::int64_t packScanArea(std::int64_t width, std::int64_t height);

    // The 12-key dictionary of the editable fields, in their fixed order.
    Dictionary toDictionary() const;
    // Pushes every accepted value of `dict` into its field, "name" first.
    void apply(const Dictionary& dict);
    // The field dictionary plus "id", "group" and "actionType" (no image assets: those are added
    // by the stores, which own the images).
    Dictionary fullDictionary() const;
    // A new action from a full dictionary, or nothing when it holds no readable kind. Images the
    // dictionary carries are not imported here (the stores' action assets do that).
    static std::shared_ptr<AutoAction> fromDictionary(const Dictionary& dict);

    // The text a key action of the older form stands for when it named its key in "keyType" and has
    // no text; empty for a word that named no key.
    static std::string olderKeyText(std::string_view keyType);

    // The "point" text of the dictionary: truncated whole numbers joined by "&".
    static std::string pointText(Point p);
    // Reads a "point" text; pieces that are not numbers count as 0, missing pieces as 0.
    static Point pointFromText(std::string_view text);

    // Applies the settings edit rule: decode the current text, change it, encode and push.
    template <typename Decode, typename Change, typename Encode>
    void editSettings(Decode decode, Change change, Encode encode)
    {
        auto settings = decode(currentText());
        change(settings);
        text.push(encode(settings));
    }

private:
    const std::string m_id;
    ActionType m_type;
    std::string m_name;
    std::string m_group;
    bool m_runsDisablePopup = false;
};

using AutoActionPtr = std::shared_ptr<AutoAction>;

}  // namespace zemblaro

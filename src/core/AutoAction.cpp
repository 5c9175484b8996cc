/*
 * Holds the state of one scenario step and converts it to and from a JSON dictionary. The
 * observable fields and the setters of the plain fields raise the action's own counter, which is
 * tied to one journal for the whole process, so a reader can ask for the revision of one action or
 * for the actions changed since an earlier reading. Loading goes from fromDictionary through the
 * constructor to apply, which pushes the accepted values; saving goes through toDictionary, which
 * fullDictionary extends. Static helpers translate the packed scan area and the point text.
 */
#include "core/AutoAction.h"

#include "core/Identifier.h"
#include "core/NumberText.h"

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace {

// A local static is built by the first caller, and the language lets only one thread build it, so
// actions created early or on several threads at once all find the same journal.
RevisionJournal& actionChanges()
{
    static RevisionJournal journal;
    return journal;
}

}  // namespace

// Members are initialised in declaration order, not in the order of this list. m_changes must stay
// declared before the observable fields, because each of them is handed its address.
AutoAction::AutoAction(std::string id, ActionType type, std::string name, ActionFields f)
    : m_changes(&actionChanges(), this)
    , point(f.point, &m_changes)
    , delay(f.delay, &m_changes)
    , count(f.count, &m_changes)
    , text(std::move(f.text), &m_changes)
    , clicks(f.clicks, &m_changes)
    , clickIntervalMs(f.clickIntervalMs, &m_changes)
    , dragHoldMs(f.dragHoldMs, &m_changes)
    , fastMode(f.fastMode, &m_changes)
    , disabled(f.disabled, &m_changes)
    , disableExpr(std::move(f.disableExpr), &m_changes)
    , delayUnitIsMinutes(f.delayUnitIsMinutes, &m_changes)
    , m_id(id.empty() ? newIdentifier() : std::move(id))
    , m_type(std::move(type))
    , m_name(std::move(name))
    , m_group(std::move(f.group))
    , m_runsDisablePopup(f.runsDisablePopup)
{}

std::shared_ptr<AutoAction> AutoAction::create(ActionType type, std::string name, ActionFields fields)
{
    return std::make_shared<AutoAction>(std::string(), std::move(type), std::move(name), std::move(fields));
}

ActionType AutoAction::type() const
{
    // The result is copied while the lock is held; a reference would let the caller read the value
    // while a setter on another thread replaces it.
    std::lock_guard lock(lockFor(this));
    return m_type;
}

void AutoAction::setType(ActionType type)
{
    {
        std::lock_guard lock(lockFor(this));
        // After the swap the parameter holds the old value, which is destroyed once the lock is
        // released, so the lock covers only the exchange. The other text setters do the same.
        std::swap(m_type, type);
    }
    // Raised after the new value is stored, so whoever reacts to the new revision already finds
    // the new value. It is raised even when the value set equals the old one.
    m_changes.raise();
}

std::string AutoAction::name() const
{
    std::lock_guard lock(lockFor(this));
    return m_name;
}

void AutoAction::setName(std::string name)
{
    {
        std::lock_guard lock(lockFor(this));
        m_name.swap(name);
    }
    m_changes.raise();
}

std::string AutoAction::group() const
{
    std::lock_guard lock(lockFor(this));
    return m_group;
}

void AutoAction::setGroup(std::string group)
{
    {
        std::lock_guard lock(lockFor(this));
        m_group.swap(group);
    }
    m_changes.raise();
}

bool AutoAction::runsDisablePopup() const
{
    std::lock_guard lock(lockFor(this));
    return m_runsDisablePopup;
}

void AutoAction::setRunsDisablePopup(bool value)
{
    {
        std::lock_guard lock(lockFor(this));
        m_runsDisablePopup = value;
    }
    m_changes.raise();
}

std::uint64_t AutoAction::anyRevision()
{
    return actionChanges().count();
}

// An empty optional and an empty list differ: the first means the changes can no longer be told
// and the caller must treat every action as changed, the second that none was raised.
std::optional<std::vector<const AutoAction*>> AutoAction::changedSince(std::uint64_t revision)
{
    auto owners = actionChanges().ownersRaisedSince(revision);
    if (!owners)
        return std::nullopt;
    std::vector<const AutoAction*> changed;
    changed.reserve(owners->size());
    // The journal keeps untyped addresses. The cast back is valid because the constructor
    // registered this very type as the owner.
    for (const void* owner : *owners)
        changed.push_back(static_cast<const AutoAction*>(owner));
    return changed;
}

// Reads three ranges: nothing or a value below 1 gives 200 x 200, 1 to 9999 is the side of a
// square, and from 10000 up the value is a packed pair. So 80 gives 80 x 80, and 3000450 gives 300
// x 450.
std::pair<double, double> AutoAction::unpackScanArea(std::optional<std::int64_t> count)
{
    if (!count || *count < 1)
        return {200, 200};
    if (*count >= 10000)
        return {static_cast<double>(*count / 10000), static_cast<double>(*count % 10000)};
    return {static_cast<double>(*count), static_cast<double>(*count)};
}

std::int64_t AutoAction::packScanArea(std::int64_t width, std::int64_t height)
{
    // The height must stay below 10000 or it would spill into the digits of the width. A width of
    // at least 1 keeps the result at 10000 or more, so it is read back as a pair and not as a
    // square. For example, 12000 x 0 becomes 99990001, read back as 9999 x 1.
    height = std::clamp<std::int64_t>(height, 1, 9999);
    width = std::clamp<std::int64_t>(width, 1, 9999);
    return width * 10000 + height;
}

std::pair<double, double> AutoAction::scanAreaSize() const
{
    return unpackScanArea(count.value());
}

void AutoAction::setScanAreaSize(std::int64_t width, std::int64_t height)
{
    count.push(packScanArea(width, height));
}

std::string AutoAction::olderKeyText(std::string_view keyType)
{
    if (keyType == "enter")
        return ":enter";
    if (keyType == "tab")
        return ":tab";
    if (keyType == "scroll")
        return ":space";
    return {};
}

std::string AutoAction::pointText(Point p)
{
    // A fraction is dropped, so x = 12.9 and y = 40 give "12&40"; a coordinate with no
    // whole-number form is written as 0.
    auto coordinate = [](double v) {
        return integerText(truncatedInteger(v).value_or(0));
    };
    return coordinate(p.x) + "&" + coordinate(p.y);
}

Point AutoAction::pointFromText(std::string_view text)
{
    double values[2] = {0, 0};
    int found = 0;
    std::size_t start = 0;
    // An empty piece is skipped without taking a place, so "&5" gives x = 5 and y = 0, while
    // "12&abc" gives 12 and 0. Pieces after the second are ignored. With no "&" left, end is the
    // text's size and start passes it, which ends the loop.
    while (start <= text.size() && found < 2) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto piece = text.substr(start, end - start);
        if (!piece.empty())
            values[found++] = parseDecimal(piece).value_or(0);
        start = end + 1;
    }
    return Point{values[0], values[1]};
}

Dictionary AutoAction::toDictionary() const
{
    Dictionary d = Dictionary::object();
    d["name"] = name();
    d["point"] = pointText(currentPoint());
    d["delay"] = currentDelay();
    d["count"] = currentCount();
    d["text"] = currentText();
    d["clicks"] = currentClicks();
    d["clickIntervalMs"] = currentClickIntervalMs();
    d["dragHoldMs"] = currentDragHoldMs();
    d["fastMode"] = currentFastMode();
    d["disabled"] = currentDisabled();
    d["disableExpr"] = currentDisableExpr();
    d["delayUnitIsMinutes"] = currentDelayUnitIsMinutes();
    return d;
}

namespace {

// Gives null both for a missing key and for a value that is not an object, so callers need one
// test. The pointer leads into `dict` and holds only while that stays alive and unchanged.
const Dictionary* entry(const Dictionary& dict, const char* key)
{
    if (!dict.is_object())
        return nullptr;
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &*it;
}

// A whole number: an integer JSON value, or a floating value without a fractional part that fits.
std::optional<std::int64_t> wholeNumber(const Dictionary* v)
{
    if (!v)
        return std::nullopt;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            // Checked before the cast, since a larger unsigned value would not fit the signed type
            // and would come out negative.
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 3.0 passes and gives 3, while 3.5 is refused. NaN is refused here too, because it is
        // unequal to itself.
        if (d != std::trunc(d))
            return std::nullopt;
        return truncatedInteger(d);
    }
    return std::nullopt;
}

}  // namespace

// The name is set in any case, so a dictionary without a text "name" clears it. Every other field
// keeps its value when its key is missing or has the wrong type. The identifier, group and kind
// are not touched.
void AutoAction::apply(const Dictionary& dict)
{
    const Dictionary* v = entry(dict, "name");
    setName(v && v->is_string() ? v->get<std::string>() : std::string());
    if ((v = entry(dict, "point")) && v->is_string())
        point.push(pointFromText(v->get<std::string>()));
    if ((v = entry(dict, "delay")) && v->is_number())
        delay.push(v->get<double>());
    // Whole-number fields accept 5 and 5.0 alike, but 5.5 leaves the field as it was; the delay
    // above takes fractions.
    if (auto n = wholeNumber(entry(dict, "count")))
        count.push(*n);
    if ((v = entry(dict, "text")) && v->is_string())
        text.push(v->get<std::string>());
    if (auto n = wholeNumber(entry(dict, "clicks")))
        clicks.push(*n);
    if (auto n = wholeNumber(entry(dict, "clickIntervalMs")))
        clickIntervalMs.push(*n);
    if (auto n = wholeNumber(entry(dict, "dragHoldMs")))
        dragHoldMs.push(*n);
    if ((v = entry(dict, "fastMode")) && v->is_boolean())
        fastMode.push(v->get<bool>());
    if ((v = entry(dict, "disabled")) && v->is_boolean())
        disabled.push(v->get<bool>());
    if ((v = entry(dict, "disableExpr")) && v->is_string())
        disableExpr.push(v->get<std::string>());
    if ((v = entry(dict, "delayUnitIsMinutes")) && v->is_boolean())
        delayUnitIsMinutes.push(v->get<bool>());
}

Dictionary AutoAction::fullDictionary() const
{
    Dictionary d = toDictionary();
    // Read without the lock, because the identifier is const from construction on.
    d["id"] = m_id;
    d["group"] = group();
    d["actionType"] = type().dictionary();
    return d;
}

std::shared_ptr<AutoAction> AutoAction::fromDictionary(const Dictionary& dict)
{
    auto type = ActionType::fromDictionaryValue(entry(dict, "actionType"));
    if (!type)
        return nullptr;
    auto textOf = [&](const char* key) -> std::string {
        const Dictionary* v = entry(dict, key);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    std::string id = textOf("id");
    ActionFields fields;
    fields.group = textOf("group");
    // An empty identifier could key no image or row, so it draws a new one like a missing one.
    auto action = std::make_shared<AutoAction>(id, *type, textOf("name"), fields);
    // Runs on an action built with the creation defaults, so whatever apply does not accept stays
    // at its default.
    action->apply(dict);

    // Key actions of the older form named their key in "keyType".
    if (type->kind == ActionType::Kind::key && action->currentText().empty()) {
        // Reached only when apply left the text empty, so a stored text wins over "keyType". If
        // "actionType" is not an object, the outer lookup gives null and the text stays empty.
        const Dictionary* kt = entry(*entry(dict, "actionType"), "keyType");
        if (kt && kt->is_string()) {
            if (std::string text = olderKeyText(kt->get_ref<const std::string&>()); !text.empty())
                action->text.push(std::move(text));
        }
    }
    return action;
}

}  // namespace zemblaro

/*
 * Converts the settings of an AI action between text and AIPayload. decode tries JSON first and
 * hands anything that is not an object to decodePlain, while encode writes all fields as one
 * object. Reading is lenient per member: a missing or wrongly typed value takes a default without
 * affecting the others. The setters pass a small edit to editPayload, each touching one field.
 */
#include "core/AIPayload.h"

#include "core/AutoAction.h"
#include "core/JsonDepth.h"
#include "core/NumberText.h"
#include "core/SettingsHeader.h"
#include "core/SettingsReader.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zemblaro {

namespace {

// nlohmann::json keeps object keys in a std::map, so every object is written with sorted keys.
using Json = nlohmann::json;

constexpr const char* kInstruction = "instruction";
constexpr const char* kUseCapture = "useCapture";
constexpr const char* kImages = "images";
constexpr const char* kTables = "tables";
constexpr const char* kOutputVariable = "outputVariable";
constexpr const char* kVar = "var";
constexpr const char* kDesc = "desc";
constexpr const char* kAction = "action";
constexpr const char* kHours = "hours";

constexpr double kDefaultHours = 24;

// A missing key and a value of another type both read as an empty string, so callers cannot tell
// them apart.
std::string stringMember(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An array whose every element is an object; anything else reads as no entries.
const Json* objectArray(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return nullptr;
    // One bad element discards the whole list: [{"var":"a"}, 5] gives no entries, not one.
    for (const auto& element : *it) {
        if (!element.is_object())
            return nullptr;
    }
    // The pointer leads into the parsed document and is valid only while that document lives.
    return &*it;
}

AIPayload decodePlain(std::string_view text)
{
    AIPayload p;
    // Plain text turns capture on, whereas a JSON object without the key keeps the struct's
    // default of false.
    p.useCapture = true;
    // Every header line is passed over, whatever its key.
    auto lines = header::splitLines(text);
    std::size_t i = header::readHeader(lines, [](std::string_view, std::string_view) { return true; });
    p.instruction = header::joinLines(lines, i);
    return p;
}

// A whole number of hours is written without a fraction (24, not 24.0).
Json hoursValue(double hours)
{
    if (!std::isfinite(hours))
        return nullptr;
    // A value such as 1.5 stays a double, and so does a whole number for which truncatedInteger
    // has no result.
    if (hours == std::trunc(hours)) {
        if (auto whole = truncatedInteger(hours))
            return *whole;
    }
    return hours;
}

}  // namespace

AIPayload AIPayload::decode(std::string_view text)
{
    // A failed parse is recognised by a discarded value. Valid JSON such as 42 or [1] also takes
    // the plain path, and its text is read as an instruction.
    Json root = parseBoundedJson<Json>(text);
    if (root.is_discarded() || !root.is_object())
        return decodePlain(text);

    AIPayload p;
    p.instruction = stringMember(root, kInstruction);
    p.outputVariable = stringMember(root, kOutputVariable);
    if (auto it = root.find(kUseCapture); it != root.end()) {
        // Accepts true and false as well as the numbers 0 and 1. Anything else, such as 2 or
        // "true", leaves the default.
        if (it->is_boolean())
            p.useCapture = it->get<bool>();
        else if (it->is_number() && (it->get<double>() == 0 || it->get<double>() == 1))
            p.useCapture = it->get<double>() == 1;
    }
    if (const Json* images = objectArray(root, kImages)) {
        for (const auto& object : *images)
            p.images.push_back(ImageRef{stringMember(object, kVar), stringMember(object, kDesc)});
    }
    if (const Json* tables = objectArray(root, kTables)) {
        for (const auto& object : *tables) {
            TableRef ref;
            ref.actionId = stringMember(object, kAction);
            ref.description = stringMember(object, kDesc);
            auto hours = object.find(kHours);
            // Any number is kept as read, including 0 and negative values; only a missing or
            // non-numeric member becomes 24.
            ref.hours = hours != object.end() && hours->is_number() ? hours->get<double>() : kDefaultHours;
            p.tables.push_back(std::move(ref));
        }
    }
    return p;
}

std::string AIPayload::encode() const
{
    // Empty lists are written as empty arrays, so the keys are present in every encoded text.
    Json images_ = Json::array();
    for (const auto& ref : images)
        images_.push_back(Json{{kVar, ref.variableId}, {kDesc, ref.description}});
    Json tables_ = Json::array();
    for (const auto& ref : tables)
        tables_.push_back(Json{{kAction, ref.actionId}, {kHours, hoursValue(ref.hours)}, {kDesc, ref.description}});
    Json root = Json::object();
    root[kInstruction] = instruction;
    root[kUseCapture] = useCapture;
    root[kOutputVariable] = outputVariable;
    root[kImages] = std::move(images_);
    root[kTables] = std::move(tables_);
    // An indent of -1 gives a single line, and false leaves non-ASCII characters unescaped. The
    // replace handler matters because the default one throws on invalid UTF-8.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The edit moves the value out of the parameter, so it gives the right result only the first time
// it is run. The list setters below rely on the same.
void setAIInstruction(AutoAction& action, std::string value)
{
    editPayload<AIPayload>(action, [&](AIPayload& p) { p.instruction = std::move(value); });
}

void setAIUseCapture(AutoAction& action, bool value)
{
    editPayload<AIPayload>(action, [&](AIPayload& p) { p.useCapture = value; });
}

void setAIOutputVariable(AutoAction& action, std::string value)
{
    editPayload<AIPayload>(action, [&](AIPayload& p) { p.outputVariable = std::move(value); });
}

// Replaces the whole list; entries already in the payload are not merged.
void setAIImages(AutoAction& action, std::vector<AIPayload::ImageRef> images)
{
    editPayload<AIPayload>(action, [&](AIPayload& p) { p.images = std::move(images); });
}

void setAITables(AutoAction& action, std::vector<AIPayload::TableRef> tables)
{
    editPayload<AIPayload>(action, [&](AIPayload& p) { p.tables = std::move(tables); });
}

}  // namespace zemblaro

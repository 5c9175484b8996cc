#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class AutoAction;

// Settings of an AI action: one compact JSON object with sorted keys. Texts that are not a JSON
// object are read in the older plain form (header lines dropped, the rest is the instruction).
struct AIPayload
{
    struct ImageRef
    {
        std::string variableId;   // "var"
        std::string description;  // "desc"
        bool operator==(const ImageRef&) const = default;
    };

    struct TableRef
    {
        std::string actionId;     // "action"
        double hours = 24;        // "hours"
        std::string description;  // "desc"
        bool operator==(const TableRef&) const = default;
    };

    std::string instruction;
    bool useCapture = false;
    std::vector<ImageRef> images;
    std::vector<TableRef> tables;
    std::string outputVariable;

    // Never fails.
    static AIPayload decode(std::string_view text);
    // Never fails: bytes that are not UTF-8 are written as U+FFFD, and an hours value that is not
    // finite is written as null (read back as 24) instead of losing the whole text.
    std::string encode() const;

    bool operator==(const AIPayload&) const = default;
};

// Each replaces one field, unchanged, and publishes the JSON form (an older plain text becomes
// JSON with its instruction and useCapture true).
void setAIInstruction(AutoAction& action, std::string value);
void setAIUseCapture(AutoAction& action, bool value);
void setAIOutputVariable(AutoAction& action, std::string value);
void setAIImages(AutoAction& action, std::vector<AIPayload::ImageRef> images);
void setAITables(AutoAction& action, std::vector<AIPayload::TableRef> tables);

}  // namespace zemblaro

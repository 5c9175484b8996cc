#pragma once

#include "core/AutoAction.h"

#include <memory>
#include <string>

namespace zemblaro::testing {

// A new action of `type` called `name`, holding `text`.
inline std::shared_ptr<AutoAction> actionWithText(ActionType type, const std::string& name, std::string text)
{
    ActionFields fields;
    fields.text = std::move(text);
    return AutoAction::create(std::move(type), name, fields);
}

}  // namespace zemblaro::testing

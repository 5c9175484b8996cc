#pragma once

#include "core/AutoAction.h"
#include "core/OCRFilter.h"

#include <functional>
#include <optional>

namespace zemblaro {

// Reads and writes the image filter of an action without knowing which settings record its kind
// keeps: chosen once from the action's kind and mode. Each callable holds the action weakly; once
// it is gone, reads give no filter and writes change nothing. Main thread only.
struct OCRFilterAccess
{
    std::function<OCRFilterSettings()> get;
    std::function<void(std::optional<OCRFilterKind>)> setSelected;
    std::function<void(OCRFilterKind, double)> setContrast;
    std::function<void(std::optional<OCRColor>)> setColor;
    std::function<void(bool)> setShape;
    std::function<void(bool)> setAlsoOriginal;

    static OCRFilterAccess forAction(const AutoActionPtr& action);
};

}  // namespace zemblaro

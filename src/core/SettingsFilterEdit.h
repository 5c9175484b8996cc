#pragma once

#include "core/OCRFilter.h"
#include "core/SettingsReader.h"

#include <optional>

namespace zemblaro {

// The filter setters of the settings kinds that hold `filters`: each decodes the action's text,
// changes one filter setting, encodes and publishes. They never save.
template <typename Payload> struct FilterEdit
{
    static void selected(AutoAction& action, std::optional<OCRFilterKind> kind)
    {
        edit(action, [&](OCRFilterSettings& f) { f.selected = kind; });
    }

    // Stores `value` as it is; a kind that bounds the contrast clamps before.
    static void contrast(AutoAction& action, OCRFilterKind kind, double value)
    {
        edit(action, [&](OCRFilterSettings& f) { f.contrast[kind] = value; });
    }

    static void color(AutoAction& action, std::optional<OCRColor> color)
    {
        edit(action, [&](OCRFilterSettings& f) { f.pickedColor = color; });
    }

    static void shape(AutoAction& action, bool on)
    {
        edit(action, [&](OCRFilterSettings& f) { f.shapeFilter = on; });
    }

    static void alsoOriginal(AutoAction& action, bool on)
    {
        edit(action, [&](OCRFilterSettings& f) { f.alsoOriginal = on; });
    }

private:
    template <typename Change> static void edit(AutoAction& action, Change change)
    {
        editPayload<Payload>(action, [&](Payload& p) { change(p.filters); });
    }
};

}  // namespace zemblaro

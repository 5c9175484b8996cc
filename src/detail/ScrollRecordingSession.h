#pragma once

#include "detail/DetailPicks.h"

#include <functional>
#include <memory>

namespace zemblaro {

class PickerContext;

// The scroll card's recording on the desktop: the wheel recorder over the context's input
// observer (its failure line goes to the context's logger) and an Escape monitor. `onEnd` gets the
// summed vertical and horizontal lines once the first left or right press after a scroll has been
// swallowed; `onCancel` runs after Escape, with the recorder stopped. Both run on the main thread,
// at most one of them, once. None when the desktop's input cannot be recorded. Destroying the
// session stops it without calling either. Main thread only.
std::unique_ptr<PickSession> startScrollRecording(PickerContext& context,
                                                  std::function<void(double dy, double dx)> onEnd,
                                                  std::function<void()> onCancel);

}  // namespace zemblaro

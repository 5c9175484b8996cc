#pragma once

#include "detail/ActionDetailServices.h"
#include "detail/DetailPicks.h"
#include "detail/ImageFormPicks.h"

namespace zemblaro {

class PickerContext;

// Fills the image forms' pick seams from the picker context: the area selection of the target
// and trigger picks (the overlay with its Escape monitor), the window hiding and the scan-area
// row. Seams already set are left alone. Main thread only.
void usePickers(ImageFormPicks& picks, PickerContext& pickers);

// Fills the input and browser forms' pick closures from the picker context: the window hiding,
// the preview panel and the snapshot store. Closures already set are left alone.
void usePickers(DetailPicks& picks, PickerContext& pickers);

}  // namespace zemblaro

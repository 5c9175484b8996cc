#pragma once

#include "vision/OCRClickAction.h"

namespace zemblaro {

class ScriptHostRegistry;

// The script functions that read the screen: `ocr`, `ocrClick`, `ocrScroll`, `imageMatch` and
// `imageScroll`. Each reads its arguments on the script thread and runs its search on the run's
// thread through the bridge, on the recognition, capture and synthesis of `services` (the same
// the OCR actions use). A stop ends a search at its next pass; the function then answers its
// neutral result and the script's next host call raises the stop.
//
// Text matching is always fuzzy, no image filter applies, templates are never rescaled, and
// nothing but `ocrScroll`'s miss dump is logged. An empty search text is refused with a line
// instead of matching whatever is read.
void addVisionScriptFunctions(ScriptHostRegistry& registry, OCRActionServices services);

}  // namespace zemblaro

#pragma once

#include "support/TempDir.h"

#include "assisted/AssistedActions.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

namespace zemblaro::testing {

// The stores and the recognition that the assisted handlers' services name, in a temporary
// folder of their own; a fixture derives from it and reaches them by name.
struct AssistedStores
{
    TempDir storeDir;
    TableCaptureStore captures{storeDir.path() / "tables"};
    TableStore tables{storeDir.path(), TableStoreLinks{&captures, nullptr, nullptr, nullptr}};
    VariableImageStore variableImages{storeDir.path() / "variable-images"};
    VariableStore variables{storeDir.path() / "variables", variableImages};
    TextRecognizer recognizer{1};

    // The services on these stores and `capture`; the rest is left for the test to fill in.
    AssistedActionServices servicesOn(ScreenCapture& capture)
    {
        return AssistedActionServices{.tables = tables,
                                      .captures = captures,
                                      .capture = capture,
                                      .recognizer = recognizer,
                                      .variables = variables};
    }
};

}  // namespace zemblaro::testing

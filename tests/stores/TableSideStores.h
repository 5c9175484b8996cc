#pragma once

#include "support/TempDir.h"

#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"

namespace zemblaro::testing {

// The stores a table store links to, each in its own place in a temporary folder.
struct TableSideStores
{
    TempDir dir;
    TableCaptureStore captures{dir.path() / "tables"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    ActionStore actions{dir.path() / "actions.sqlite3"};

    TableStoreLinks links() { return TableStoreLinks{&captures, &snapshots, &templates, &actions}; }
};

}  // namespace zemblaro::testing

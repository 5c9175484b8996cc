#pragma once

#include "core/AppLogger.h"
#include "platform/InputObserver.h"
#include "platform/WindowAX.h"
#include "stores/ImageStores.h"
#include "vision/ScreenCapture.h"

#include <memory>

namespace zemblaro {

// What the on-screen picks are built on, passed in by whoever builds the windows. The observer
// serves the global monitors (events sent to other applications); without it a pick still works
// inside the program's own windows. Without a capture, picks take no pictures.
struct PickerServices
{
    std::shared_ptr<InputObserver> inputObserver;
    ScreenCapture* capture = nullptr;
    AppLogger* logger = nullptr;
    // Where the picks keep the action's snapshot; without it no snapshot is kept.
    OCRSnapshotStore* snapshots = nullptr;
    // The windows under a point, for the window pick.
    WindowAX* windows = nullptr;
};

}  // namespace zemblaro

#pragma once

#include "editor/EditorServices.h"
#include "platform/WindowSystem.h"
#include "stores/TableCaptureStore.h"

#include <functional>

namespace zemblaro {

// What the main window and its tabs are built on, made once by the program's main.
struct ShellServices
{
    EditorServices editor;
    WindowSystem* windows = nullptr;  // nothing: no previous-application tracking
    // The captured rows of the tables; without them the Tables window does not open.
    TableCaptureStore* tableCaptures = nullptr;
};

}  // namespace zemblaro

#pragma once

#include "editor/EditorServices.h"
#include "editor/ViewController.h"
#include "platform/WindowSystem.h"

#include <functional>

namespace zemblaro {

// What the main window and its tabs are built on, made once by the program's main.
struct ShellServices
{
    EditorServices editor;
    WindowSystem* windows = nullptr;  // nothing: no previous-application tracking
    // Where the tabs report the runs that the web service started; nothing reports without it.
    RemoteRunReporter* remoteReporter = nullptr;
};

}  // namespace zemblaro

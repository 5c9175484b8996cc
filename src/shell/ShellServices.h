#pragma once

#include "core/SaveReporter.h"
#include "editor/EditorServices.h"
#include "editor/ViewController.h"
#include "platform/WindowSystem.h"
#include "stores/DatabasePath.h"
#include "stores/ImageStores.h"
#include "stores/SharedScriptStore.h"
#include "stores/TableCaptureStore.h"
#include "stores/VariableStore.h"

#include <functional>
#include <optional>

namespace zemblaro {

class AuthService;
class DeviceService;
class GoogleSignInService;

// What the main window and its tabs are built on, made once by the program's main.
struct ShellServices
{
    EditorServices editor;
    WindowSystem* windows = nullptr;  // nothing: no previous-application tracking
    // The stores of the library windows; without one its window does not open.
    VariableStore* variables = nullptr;
    VariableImageStore* variableImages = nullptr;
    SharedScriptStore* sharedScripts = nullptr;
    // The sign-in session; without it the Account window and the log-in sheet do not open. The
    // device service names this computer; the Google flow exists only when the build has a client.
    AuthService* auth = nullptr;
    DeviceService* devices = nullptr;
    GoogleSignInService* google = nullptr;
    // Where the tabs report the runs that the web service started; nothing reports without it.
    RemoteRunReporter* remoteReporter = nullptr;
    // The captured rows of the tables; without them the Tables window does not open.
    TableCaptureStore* tableCaptures = nullptr;
    // Where the stores report the files they could not write; without it nothing shows them and
    // quitting asks nothing about them.
    SaveReporter* saveReporter = nullptr;
    // Set when the data folder's path is too long for the databases; the window says so from the start.
    std::optional<storedb::FolderTooLong> dataFolderTooLong = std::nullopt;
};

}  // namespace zemblaro

#pragma once

#include "account/ReleaseCheck.h"
#include "account/UpdateService.h"

#include <functional>
#include <string>

class QWidget;

namespace zemblaro {

// The update prompt, modal for the application; true when the user chose "Update Now".
bool runUpdatePrompt(const ReleaseInfo& release, const std::string& running, QWidget* parent = nullptr);

// The "Update failed" alert with the failure's message, modal for the application.
void showUpdateFailed(const std::string& message, QWidget* parent = nullptr);

// The update's windows for UpdateService: the prompt, the progress window, the failure alert,
// and quitting the application once the install script runs. `mayQuit` asks, before the script
// starts, whether the program may quit now (unset: it may); the quit that follows cannot be
// cancelled.
UpdateUi makeUpdateUi(std::function<bool()> mayQuit = {});

}  // namespace zemblaro

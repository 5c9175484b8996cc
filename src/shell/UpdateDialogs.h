#pragma once

#include "account/ReleaseCheck.h"
#include "account/UpdateService.h"

#include <string>

class QWidget;

namespace zemblaro {

// The update prompt, modal for the application; true when the user chose "Update Now".
bool runUpdatePrompt(const ReleaseInfo& release, const std::string& running, QWidget* parent = nullptr);

// The "Update failed" alert with the failure's message, modal for the application.
void showUpdateFailed(const std::string& message, QWidget* parent = nullptr);

// The update's windows for UpdateService: the prompt, the progress window, the failure alert,
// and quitting the application once the install script runs.
UpdateUi makeUpdateUi();

}  // namespace zemblaro

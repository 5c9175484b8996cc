#pragma once

#include "support/Subprocess.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zemblaro::testing {

// `cmake --install` of this build into `prefix`, as the README tells a user to install, with
// `menus` as XDG_DATA_HOME (where the desktop entry is linked); the update tests install their own
// build of the program (component "update-test").
inline ProcessResult installInto(const std::filesystem::path& prefix,
                                 const std::filesystem::path& menus,
                                 const std::vector<std::string>& more = {})
{
    std::vector<std::string> command = {ZEMBLARO_CMAKE, "--install", ZEMBLARO_BUILD_DIR, "--prefix", prefix.string()};
    command.insert(command.end(), more.begin(), more.end());
    return runProcess(
        command, {{"XDG_DATA_HOME", menus.string()}, {"DESTDIR", std::nullopt}}, "", std::chrono::seconds(300));
}

}  // namespace zemblaro::testing

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zemblaro {

// What the install script swaps, and whom it waits for.
struct InstallPlan
{
    std::filesystem::path newApp;       // the unpacked install folder
    std::filesystem::path destination;  // the install folder of the running program
    std::filesystem::path staging;      // the update's staging folder
    long processId = 0;                 // the running program
    int waitTicks = 150;                // checks, 0.1 s apart, for the program to exit
};

// The descriptor the script holds the staging folder's lock on (see UpdateStaging), so that no
// sweep takes the folder while it copies from it. It lets go before it starts the program.
inline constexpr int stagingLockDescriptor = 9;

// The path between single quotes, each single quote in it written as '\''.
std::string shellQuoted(std::string_view path);

// The bash script that waits for the program to exit, moves the old folder aside to a fresh
// folder beside it, copies the new one into its place (rolling back on failure), relaunches the
// install's bin/zemblaro with no descriptor above 2 and deletes itself. While the program still
// runs after the wait, or when no fresh name can be had for the old folder, it swaps nothing; the
// staging folder it leaves is swept by the next launch.
std::string installScript(const InstallPlan& plan);

}  // namespace zemblaro

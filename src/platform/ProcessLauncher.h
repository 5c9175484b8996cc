#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// Starts other programs. Always with an argument vector, never through a shell, so no text that
// reaches it (an address, a file name) is ever read as shell syntax. Safe from any thread.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;

    // The path of the executable `name`: looked up on PATH, or checked as it is when it holds a
    // "/". Nothing when there is no such executable file.
    virtual std::optional<std::string> findExecutable(const std::string& name) = 0;

    // Starts `argv` (argv[0] a path, or a name looked up on PATH) and does not wait for it to end.
    // The program inherits descriptors 0, 1 and 2 only. Nothing when it started, else the reason
    // why it could not be started.
    virtual std::optional<std::string> launch(const std::vector<std::string>& argv) = 0;
};

}  // namespace zemblaro

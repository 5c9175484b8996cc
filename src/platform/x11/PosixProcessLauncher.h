#pragma once

#include "platform/ProcessLauncher.h"

namespace zemblaro {

// Starts programs with posix_spawn, in a process group of their own, with an empty signal mask,
// this process's environment and no descriptor of it but the standard three. A thread of its own
// reaps each child when it ends, so none is left behind as a zombie.
class PosixProcessLauncher final : public ProcessLauncher
{
public:
    std::optional<std::string> findExecutable(const std::string& name) override;
    std::optional<std::string> launch(const std::vector<std::string>& argv) override;
};

}  // namespace zemblaro

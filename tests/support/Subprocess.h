#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro::testing {

struct ProcessResult
{
    bool started = false;   // false when the program could not be spawned
    bool finished = false;  // false when it was killed at the deadline
    int exitCode = -1;      // the exit status, or -1 after a signal
    std::string output;     // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] looked up on PATH) in a process group of its own, with the environment of
// this process changed by `env` (a value of nothing unsets the variable), `input` on its standard
// input, and kills the whole group when it has not ended by the deadline. Never blocks longer.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::string& input,
                         std::chrono::milliseconds deadline);

// The path of the running test binary, for tests that run part of themselves in a child.
std::string selfExecutable();

}  // namespace zemblaro::testing

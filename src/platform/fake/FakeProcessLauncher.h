#pragma once

#include "platform/ProcessLauncher.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro {

// Starts nothing: records every argument vector it is asked to start and knows the executables
// a test installs.
class FakeProcessLauncher final : public ProcessLauncher
{
public:
    // `name` is found at `path`.
    void install(const std::string& name, const std::string& path);
    // The next launches of `program` (argv[0]) fail with `error`.
    void failLaunches(const std::string& program, const std::string& error);

    std::vector<std::vector<std::string>> launches() const;

    std::optional<std::string> findExecutable(const std::string& name) override;
    std::optional<std::string> launch(const std::vector<std::string>& argv) override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_installed;
    std::map<std::string, std::string> m_failures;
    std::vector<std::vector<std::string>> m_launches;
};

}  // namespace zemblaro

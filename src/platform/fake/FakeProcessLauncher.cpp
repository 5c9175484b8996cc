/*
 * Answers lookups and launches from two separate tables, so a launch succeeds without the program
 * having been installed.
 */
#include "platform/fake/FakeProcessLauncher.h"

namespace zemblaro {

void FakeProcessLauncher::install(const std::string& name, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_installed[name] = path;
}

void FakeProcessLauncher::failLaunches(const std::string& program, const std::string& error)
{
    std::lock_guard lock(m_mutex);
    m_failures[program] = error;
}

std::vector<std::vector<std::string>> FakeProcessLauncher::launches() const
{
    std::lock_guard lock(m_mutex);
    return m_launches;
}

std::optional<std::string> FakeProcessLauncher::findExecutable(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    auto it = m_installed.find(name);
    if (it == m_installed.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeProcessLauncher::launch(const std::vector<std::string>& argv)
{
    std::lock_guard lock(m_mutex);
    // Recorded before the outcome is decided, so launches() lists failed attempts and empty
    // argument vectors too.
    m_launches.push_back(argv);
    if (!argv.empty()) {
        // Failures match the exact text of argv[0]: one set for "foo" does not touch "/bin/foo".
        // The answer is the error text, or nothing on success.
        if (auto it = m_failures.find(argv.front()); it != m_failures.end())
            return it->second;
    }
    return std::nullopt;
}

}  // namespace zemblaro

#pragma once

#include "core/AppLogger.h"

#include <mutex>
#include <string>
#include <vector>

namespace zemblaro::testing {

// The lines the application log prints while this lives, in place of standard output.
class LogLines
{
public:
    LogLines()
    {
        AppLogger::shared().setSink([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }

    ~LogLines() { AppLogger::shared().setSink(nullptr); }

    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // The lines that hold `text`.
    std::vector<std::string> containing(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace zemblaro::testing

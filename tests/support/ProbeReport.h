#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zemblaro::testing {

// A visible widget as the program's event-loop probe reports it (see ui/EventLoopProbe.h).
struct ProbeWidget
{
    int x = 0, y = 0, width = 0, height = 0;
    bool focus = false;
    std::string title;

    int centreX() const { return x + width / 2; }

    int centreY() const { return y + height / 2; }
};

struct ProbeReport
{
    long number = 0;
    double worstLateMs = 0;
    std::map<std::string, ProbeWidget> widgets;

    bool shows(const std::string& widget) const { return widgets.count(widget) > 0; }
};

// The report in `path`; nothing before the first one is written.
std::optional<ProbeReport> readProbeReport(const std::filesystem::path& path);

// Asks the probe of the program `pid` for a report (SIGUSR1) and answers the first one numbered
// above `after` that is written by the deadline; nothing once the program has ended.
std::optional<ProbeReport> requestProbeReport(pid_t pid,
                                              const std::filesystem::path& path,
                                              long after,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace zemblaro::testing

/*
 * Parses the probe's line-based report and fetches fresh ones: a signal asks for a report, then
 * the file is reread until its number passes the one the caller already has, the program ends or
 * time runs out.
 */
#include "support/ProbeReport.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace zemblaro::testing {

std::optional<ProbeReport> readProbeReport(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    ProbeReport report;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "report")
            words >> report.number;
        else if (key == "worst_late_ms")
            words >> report.worstLateMs;
        else if (key == "widget") {
            std::string name, focus;
            ProbeWidget w;
            words >> name >> w.x >> w.y >> w.width >> w.height >> focus;
            w.focus = focus == "focus";
            // The title is the rest of the line and may hold spaces: "widget ok 10 20 80 24 focus
            // Log in" gives "Log in".
            std::getline(words >> std::ws, w.title);
            report.widgets.emplace(name, w);
        }
    }
    // The number starts at 0, so a file without a "report" line counts as no report.
    return report.number > 0 ? std::optional(report) : std::nullopt;
}

std::optional<ProbeReport>
requestProbeReport(pid_t pid, const std::filesystem::path& path, long after, std::chrono::milliseconds timeout)
{
    if (kill(pid, SIGUSR1) != 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 delivers nothing and only tests whether the process can be signalled.
        if (kill(pid, 0) != 0)
            return std::nullopt;
        // Reports replace the file atomically: a read sees a whole one.
        auto report = readProbeReport(path);
        if (report && report->number > after)
            return report;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

}  // namespace zemblaro::testing

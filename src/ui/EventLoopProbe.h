#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zemblaro {

// How late the main thread's event loop answers, measured from inside the program for a driver
// outside it (a benchmark). Off unless the environment asks for it: a desktop's window manager
// swallows the replies to its pings, so a frozen window cannot be seen from outside.
//
// A timer on the main thread fires every `interval`; the worst gap between two firings beyond the
// interval is the longest the loop was blocked. SIGUSR1 asks for a report, and the probe's end
// writes the last one. Each report holds the worst lateness since the previous report (which it
// resets), the report's number, and the screen rectangle, focus and (for a button) title or (for a
// text field or a label) text of each visible widget whose object name was listed, so that the driver can
// click real controls and see what they show. Reports replace the file atomically.
// Main thread only.
class EventLoopProbe
{
public:
    // The report file; the probe is on only when this names one.
    static constexpr const char* kReportVariable = "ZEMBLARO_EVENT_LOOP_PROBE";
    // Comma-separated object names of the widgets whose rectangles the reports list.
    static constexpr const char* kWidgetsVariable = "ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS";

    // The probe the environment asks for, or nothing.
    static std::unique_ptr<EventLoopProbe> fromEnvironment();

    EventLoopProbe(std::filesystem::path report,
                   std::vector<std::string> widgetNames,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(10));
    ~EventLoopProbe();
    EventLoopProbe(const EventLoopProbe&) = delete;
    EventLoopProbe& operator=(const EventLoopProbe&) = delete;

    // Writes a report now and starts a new measuring period.
    void writeReport();

private:
    static constexpr std::chrono::milliseconds kSearchInterval{200};

    void tick();
    // The widget of the `index`th listed name, a visible one when there are several.
    QWidget* findWidget(std::size_t index);

    std::filesystem::path m_report;
    std::vector<std::string> m_widgetNames;
    std::vector<QPointer<QWidget>> m_widgets;
    std::chrono::steady_clock::time_point m_lastSearch{};
    bool m_searched = false;
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastTick{};
    bool m_ticked = false;
    double m_worstLateMs = 0;
    long m_ticks = 0;
    long m_reports = 0;
};

}  // namespace zemblaro

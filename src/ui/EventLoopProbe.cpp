#include "ui/EventLoopProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zemblaro {

namespace {

// Set by the signal handler, read by the timer: the only thing a handler may safely do.
volatile std::sig_atomic_t g_reportAsked = 0;

extern "C" void askForReport(int)
{
    g_reportAsked = 1;
}

std::vector<std::string> splitNames(const char* list)
{
    std::vector<std::string> names;
    std::stringstream in(list ? list : "");
    for (std::string name; std::getline(in, name, ',');) {
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

}  // namespace

std::unique_ptr<EventLoopProbe> EventLoopProbe::fromEnvironment()
{
    const char* report = std::getenv(kReportVariable);
    if (!report || !*report)
        return nullptr;
    return std::make_unique<EventLoopProbe>(report, splitNames(std::getenv(kWidgetsVariable)));
}

EventLoopProbe::EventLoopProbe(std::filesystem::path report,
                               std::vector<std::string> widgetNames,
                               std::chrono::milliseconds interval)
    : m_report(std::move(report))
    , m_widgetNames(std::move(widgetNames))
    , m_interval(interval)
{
    struct sigaction action = {};
    action.sa_handler = askForReport;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_interval);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    m_timer.start();
}

EventLoopProbe::~EventLoopProbe()
{
    m_timer.stop();
    writeReport();
    // A late request must not end the program on its way out.
    signal(SIGUSR1, SIG_IGN);
}

void EventLoopProbe::tick()
{
    const auto now = std::chrono::steady_clock::now();
    // The time before the loop first ran is start-up, not a blocked loop.
    if (m_ticked) {
        const double gapMs = std::chrono::duration<double, std::milli>(now - m_lastTick).count();
        m_worstLateMs = std::max(m_worstLateMs, gapMs - static_cast<double>(m_interval.count()));
    }
    m_ticked = true;
    m_lastTick = now;
    ++m_ticks;
    if (g_reportAsked) {
        g_reportAsked = 0;
        writeReport();
    }
}

QWidget* EventLoopProbe::findWidget(std::size_t index)
{
    if (m_widgets.size() != m_widgetNames.size())
        m_widgets.resize(m_widgetNames.size());
    if (m_widgets[index])
        return m_widgets[index];
    // A list of thousands of widgets costs a pass of milliseconds: one pass finds every name
    // still missing, at most every kSearchInterval, and a widget once found is kept while it lives.
    const auto now = std::chrono::steady_clock::now();
    if (m_searched && now - m_lastSearch < kSearchInterval)
        return nullptr;
    m_searched = true;
    m_lastSearch = now;
    QHash<QString, std::size_t> missing;
    for (std::size_t i = 0; i < m_widgetNames.size(); ++i) {
        if (!m_widgets[i])
            missing.insert(QString::fromStdString(m_widgetNames[i]), i);
    }
    const QList<QWidget*> all = QApplication::allWidgets();
    for (QWidget* widget : all) {
        auto it = missing.find(widget->objectName());
        if (it != missing.end() && (!m_widgets[*it] || widget->isVisible()))
            m_widgets[*it] = widget;
    }
    return m_widgets[index];
}

void EventLoopProbe::writeReport()
{
    std::ostringstream out;
    out << "report " << ++m_reports << "\n";
    out << "worst_late_ms " << m_worstLateMs << "\n";
    out << "ticks " << m_ticks << "\n";
    for (std::size_t i = 0; i < m_widgetNames.size(); ++i) {
        QWidget* widget = findWidget(i);
        if (!widget || !widget->isVisible())
            continue;
        const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
        out << "widget " << m_widgetNames[i] << " " << topLeft.x() << " " << topLeft.y() << " " << widget->width()
            << " " << widget->height() << (widget->hasFocus() ? " focus" : " -");
        // A button's title tells the driver what it shows (the current scenario, say), a text
        // field's text that what it typed has arrived.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            out << " " << button->text().simplified().toStdString();
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
            out << " " << field->text().simplified().toStdString();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            out << " " << label->text().simplified().toStdString();
        out << "\n";
    }
    m_worstLateMs = 0;
    m_ticks = 0;
    std::filesystem::path temporary = m_report;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << out.str();
        if (!file.flush())
            return;
    }
    std::error_code error;
    std::filesystem::rename(temporary, m_report, error);
}

}  // namespace zemblaro

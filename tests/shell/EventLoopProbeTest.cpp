#include "ui/EventLoopProbe.h"

#include "DesktopFixture.h"
#include "support/TempDir.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// The report's lines by their first word ("report", "worst_late_ms", "widget").
std::map<std::string, std::string> readReport(const std::filesystem::path& path)
{
    std::map<std::string, std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        lines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return lines;
}

double worstOf(const std::map<std::string, std::string>& report)
{
    auto it = report.find("worst_late_ms");
    return it == report.end() ? -1 : std::stod(it->second);
}

}  // namespace

// A loop blocked for 300 ms shows as a lateness of about that much in the next report and in no
// later one; a listed widget that is shown is reported with its place, focus and title; SIGUSR1
// asks for a report.
TEST(EventLoopProbe, ReportsTheLongestBlockOncePerPeriodAndTheListedWidgets)
{
    desktopApplication();
    TempDir dir;
    const auto file = dir.path() / "probe.txt";
    QPushButton button("Scenario 2");
    button.setObjectName("probedButton");
    button.move(40, 50);
    button.show();
    QLineEdit field("typed  so far");
    field.setObjectName("probedField");
    field.move(40, 150);
    field.show();
    ASSERT_TRUE(pumpUntil([&] { return button.isVisible() && field.isVisible(); }));
    EventLoopProbe probe(file, {"probedButton", "missingWidget", "probedField"}, 10ms);

    pumpUntil([] { return false; }, 100ms);
    // The fault the probe is there to see: the main thread busy without returning to its loop.
    std::this_thread::sleep_for(300ms);
    pumpUntil([] { return false; }, 100ms);
    probe.writeReport();
    auto first = readReport(file);
    EXPECT_EQ(first["report"], "1");
    EXPECT_GE(worstOf(first), 250);
    const QPoint topLeft = button.mapToGlobal(QPoint(0, 0));
    std::ostringstream expected;
    expected << "probedButton " << topLeft.x() << " " << topLeft.y() << " " << button.width() << " " << button.height()
             << (button.hasFocus() ? " focus" : " -") << " Scenario 2";
    const std::string text = readFile(file);
    EXPECT_NE(text.find("widget " + expected.str() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("widget probedField "), std::string::npos) << text;
    EXPECT_NE(text.find(" typed so far\n"), std::string::npos) << "a text field's text, spaces folded: " << text;

    pumpUntil([] { return false; }, 100ms);
    std::raise(SIGUSR1);
    ASSERT_TRUE(pumpUntil([&] { return readReport(file)["report"] == "2"; }));
    auto second = readReport(file);
    EXPECT_GE(worstOf(second), 0);
    EXPECT_LT(worstOf(second), 250);

    // A hidden widget is left out.
    button.hide();
    field.hide();
    probe.writeReport();
    EXPECT_EQ(readReport(file).count("widget"), 0u);
}

// Off unless the environment names a report file.
TEST(EventLoopProbe, IsOffUnlessAsked)
{
    unsetenv(EventLoopProbe::kReportVariable);
    EXPECT_EQ(EventLoopProbe::fromEnvironment(), nullptr);
    setenv(EventLoopProbe::kReportVariable, "", 1);
    EXPECT_EQ(EventLoopProbe::fromEnvironment(), nullptr);
    unsetenv(EventLoopProbe::kReportVariable);
}

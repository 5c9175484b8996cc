#include "shell/UpdateProgressWindow.h"

#include "shell/DesktopFixture.h"
#include "support/X11WindowClose.h"
#include "support/Xvfb.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zemblaro {
namespace {

TEST(DownloadingTextTest, DropsTheFractionOfThePercentage)
{
    struct Row
    {
        double fraction;
        const char* text;
    };

    for (const Row& row : {Row{0.0, "Downloading… 0%"},
                           Row{0.5, "Downloading… 50%"},
                           Row{0.999, "Downloading… 99%"},
                           Row{1.0, "Downloading… 100%"},
                           Row{0.0149, "Downloading… 1%"}})
        EXPECT_EQ(downloadingText(row.fraction).toStdString(), row.text) << row.fraction;
}

TEST(UpdateProgressWindowTest, GoesFromStartingThroughDownloadingToInstalling)
{
    QApplication& app = zemblaro::testing::desktopApplication();
    UpdateProgressWindow window;
    window.show();
    ASSERT_TRUE(zemblaro::testing::waitUntil([&] {
        app.processEvents();
        return window.isVisible();
    }));
    auto* title = window.findChild<QLabel*>(QStringLiteral("titleLabel"));
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
    ASSERT_TRUE(title && bar && status);
    EXPECT_EQ(window.windowTitle().toStdString(), "Updating Zemblaro");
    EXPECT_EQ(window.size(), QSize(360, 120));
    EXPECT_EQ(status->text().toStdString(), "Starting…");
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_FALSE(window.grab().isNull());

    window.setProgress(0.5);
    EXPECT_EQ(status->text().toStdString(), "Downloading… 50%");
    EXPECT_EQ(bar->value(), (bar->minimum() + bar->maximum()) / 2);

    window.showInstalling();
    EXPECT_EQ(status->text().toStdString(), "Verifying and installing…");
    EXPECT_EQ(bar->maximum(), 0);
    // A late progress report does not bring the determinate bar back.
    window.setProgress(1.0);
    EXPECT_EQ(bar->maximum(), 0);
    window.showInstalling();
    EXPECT_EQ(title->text().toStdString(), "Downloading the latest version…");
    app.processEvents();
    zemblaro::testing::saveScreenshot(window, "update-progress-installing");

    // The user cannot close it (the window manager's close is refused); its owner can. A probe
    // window closed the same way right after shows that the request has been handled.
    QWidget probe;
    probe.show();
    ASSERT_TRUE(zemblaro::testing::pumpUntil([&] { return probe.isVisible(); }));
    const std::string display = std::getenv("DISPLAY");
    ASSERT_TRUE(zemblaro::testing::closeLikeTheWindowManager(display, window.winId()));
    ASSERT_TRUE(zemblaro::testing::closeLikeTheWindowManager(display, probe.winId()));
    ASSERT_TRUE(zemblaro::testing::pumpUntil([&] { return !probe.isVisible(); }));
    EXPECT_TRUE(window.isVisible());
    window.dismiss();
    app.processEvents();
    EXPECT_FALSE(window.isVisible());
}

// Quitting asks every window to close; the progress window must not refuse, or the quit after a
// staged update would never end the program and the install script would give up.
TEST(UpdateProgressWindowTest, NeverHoldsUpTheApplicationsQuit)
{
    QApplication& app = zemblaro::testing::desktopApplication();
    UpdateProgressWindow window;
    window.show();
    window.showInstalling();
    ASSERT_TRUE(zemblaro::testing::pumpUntil([&] { return window.isVisible(); }));
    QObject guard;
    QTimer::singleShot(0, &guard, [] { QCoreApplication::quit(); });
    QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app.exec(), 0) << "the quit was refused";
}

}  // namespace
}  // namespace zemblaro

#include "shell/UpdateProgressWindow.h"

#include "shell/DesktopFixture.h"
#include "support/Xvfb.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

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

    // The user cannot close it; its owner can.
    window.close();
    app.processEvents();
    EXPECT_TRUE(window.isVisible());
    window.dismiss();
    app.processEvents();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace zemblaro

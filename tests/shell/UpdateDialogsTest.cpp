#include "shell/UpdateDialogs.h"

#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zemblaro {
namespace {

using namespace std::chrono_literals;

struct SeenBox
{
    std::string text;
    std::string informative;
    std::vector<std::string> buttons;  // in the order the box lists them
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Once the modal box is on screen, records it and clicks the named button with the real pointer.
// A click that the window manager swallows while it is still placing the box is sent again, so a
// busy machine never leaves the modal box waiting for ever.
void clickWhenShown(const char* buttonName, SeenBox& seen)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto ticksUntilNextClick = std::make_shared<int>(0);
    auto clicksSent = std::make_shared<int>(0);
    auto unexposedTicks = std::make_shared<int>(0);
    // The box as it is first seen; the timer stops with the box.
    auto record = [timer, &seen](QMessageBox* box) {
        if (!seen.buttons.empty())
            return;
        seen.text = box->text().toStdString();
        seen.informative = box->informativeText().toStdString();
        for (QAbstractButton* b : box->buttons())
            seen.buttons.push_back(b->text().toStdString());
        seen.icon = box->icon();
        // Stopped at once: the box of a later test may open before this timer is deleted.
        auto done = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        QObject::connect(box, &QDialog::finished, timer, done);
        QObject::connect(box, &QObject::destroyed, timer, done);
    };
    QObject::connect(timer, &QTimer::timeout, [buttonName, ticksUntilNextClick, clicksSent, unexposedTicks, record] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<QMessageBox*>(w); !box && shown && shown->isVisible())
                box = shown;
        }
        if (!box)
            return;
        auto* button = box->findChild<QPushButton*>(QString::fromUtf8(buttonName));
        if (!button || !button->isVisible())
            return;
        // A box the X server never reports as exposed (seen on a heavily loaded machine) gets no
        // real click; after a few seconds its button is pressed directly rather than hanging.
        if (!box->windowHandle() || !box->windowHandle()->isExposed()) {
            if (++*unexposedTicks > 150) {
                record(box);
                button->click();
            }
            return;
        }
        if (*ticksUntilNextClick > 0) {
            --*ticksUntilNextClick;
            return;
        }
        record(box);
        *ticksUntilNextClick = 25;
        // A desktop that swallows every real click (seen on a machine under heavy load) must not
        // hang the suite: after many attempts the button is pressed directly.
        if (++*clicksSent > 20) {
            button->click();
            return;
        }
        const QPoint at = button->mapToGlobal(button->rect().center());
        // No --sync: when the pointer already rests on the button (a click swallowed before),
        // xdotool would wait for a motion that never comes.
        testing::runProcess(
            {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.05", "click", "1"},
            {},
            "",
            10s);
    });
    timer->start();
}

TEST(UpdatePromptTest, ShowsTheReleaseAndAnswersTheClickedButton)
{
    testing::desktopApplication();
    ReleaseInfo release;
    release.version = "2.1";
    release.notes = "Faster matching.";

    struct Row
    {
        const char* button;
        bool accepted;
    };

    for (const Row& row : {Row{"updateNowButton", true}, Row{"laterButton", false}}) {
        SeenBox seen;
        clickWhenShown(row.button, seen);
        EXPECT_EQ(runUpdatePrompt(release, "2.0"), row.accepted) << row.button;
        EXPECT_EQ(seen.text, "A new version of Zemblaro (2.1) is available.");
        EXPECT_EQ(seen.informative, "You're on 2.0. Update now to get the latest version.\n\nFaster matching.");
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Update Now", "Later"}));
        EXPECT_EQ(seen.icon, QMessageBox::Information);
    }
}

TEST(UpdateFailedAlertTest, ShowsTheMessageWithOneOkButton)
{
    testing::desktopApplication();
    SeenBox seen;
    clickWhenShown("okButton", seen);
    showUpdateFailed("The downloaded file failed its integrity check.");
    EXPECT_EQ(seen.text, "Update failed");
    EXPECT_EQ(seen.informative, "The downloaded file failed its integrity check.");
    EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

// Once the install script runs, the quit goes through even when a window would refuse to close
// (as a window asking about unsaved changes does), and the progress window stays until the end.
TEST(UpdateUiTest, TheQuitAfterStagingCannotBeCancelled)
{
    QApplication& app = testing::desktopApplication();

    class Refusing : public QWidget
    {
    protected:
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };

    Refusing refusing;
    refusing.show();
    bool asked = false;
    UpdateUi ui = makeUpdateUi([&] {
        asked = true;
        return true;
    });
    ASSERT_TRUE(ui.mayQuit);
    EXPECT_TRUE(ui.mayQuit());
    EXPECT_TRUE(asked);
    ui.openProgress();
    ui.showInstalling();
    QWidget* progress = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "UpdateProgressWindow" && w->isVisible())
                progress = w;
        return progress && progress->objectName() == "UpdateProgressWindow";
    }));
    QObject guard;
    QTimer::singleShot(0, &guard, [&] { ui.quit(); });
    QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app.exec(), 0) << "the quit was cancelled";
    EXPECT_TRUE(refusing.isVisible());
    EXPECT_TRUE(progress->isVisible());
    ui.closeProgress();
    EXPECT_TRUE(testing::pumpUntil([&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::none_of(windows.begin(), windows.end(), [](QWidget* w) {
            return w->objectName() == "UpdateProgressWindow" && w->isVisible();
        });
    }));
    // Without a question to ask, it may always quit.
    EXPECT_FALSE(makeUpdateUi().mayQuit);
}

}  // namespace
}  // namespace zemblaro

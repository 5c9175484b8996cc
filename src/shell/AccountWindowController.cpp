/*
 * Keeps a fixed-size window wrapped around the account panel. Construction, every change of the
 * session and show() all lead to fitToContent(), which measures the panel, places it inside the
 * padding and resizes the window around it. Session changes go through the main queue before they
 * touch any widget, and m_bag holds that subscription.
 */
#include "shell/AccountWindowController.h"

#include "shell/AccountSettingsView.h"

#include "account/AuthService.h"
#include "core/MainQueue.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

namespace zemblaro {

AccountWindowController::AccountWindowController(AuthService& auth,
                                                 DeviceService* devices,
                                                 GoogleSignInService* google,
                                                 QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_accountView(new AccountSettingsView(auth, devices, google, this))
{
    setObjectName("AccountWindow");
    setWindowTitle(QString::fromUtf8(kTitle));
    setFixedSize(kMinimumWidth, kInitialHeight);
    m_accountView->move(kPad, kPad);
    // Fitted for the current session now, and again at every change.
    fitToContent();
    // The posted block may run after the window is destroyed, so it holds a QPointer, null by
    // then, instead of a bare `this`.
    QPointer<AccountWindowController> self(this);
    m_bag.insert(auth.session.subscribeChanges([self](const std::optional<AuthSession>&) {
        MainQueue::post([self] {
            if (self)
                self->fitToContent();
        });
    }));
}

QSize AccountWindowController::wantedContentSize(QSize fitting)
{
    return {std::max(fitting.width() + 2 * kPad, kMinimumWidth), fitting.height() + 2 * kPad};
}

// A panel without height-for-width counts as -1 here and falls back to the height of its size
// hint.
int AccountWindowController::fittingHeight(QWidget& view, int width)
{
    const int forWidth = view.hasHeightForWidth() ? view.heightForWidth(width) : -1;
    return forWidth >= 0 ? forWidth : view.sizeHint().height();
}

void AccountWindowController::fitToContent()
{
    if (QLayout* layout = m_accountView->layout())
        layout->activate();
    const QSize hint = m_accountView->sizeHint();
    // The width is settled first because the height depends on it: a hint 300 wide gives max(340,
    // 420) = 420, which leaves the panel 380, and its height is then asked for 380 instead of 300.
    QSize wanted = wantedContentSize(hint);
    // A wrapping line is as tall as the width it is given makes it.
    const int viewWidth = wanted.width() - 2 * kPad;
    wanted.setHeight(fittingHeight(*m_accountView, viewWidth) + 2 * kPad);
    m_accountView->setGeometry(kPad, kPad, viewWidth, wanted.height() - 2 * kPad);
    const QSize current = size();
    if (std::abs(current.width() - wanted.width()) <= 1 && std::abs(current.height() - wanted.height()) <= 1)
        return;
    // The window manager keeps the top-left corner in place when only the size changes.
    setFixedSize(wanted);
}

// Hides QWidget::show(), which is not virtual, so a call through a QWidget pointer skips the
// fitting and centring. A window that is already visible stays where the user put it.
void AccountWindowController::show()
{
    fitToContent();
    if (!isVisible()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QWidget::show();
    raise();
    activateWindow();
}

}  // namespace zemblaro

#pragma once

#include "core/Observable.h"

#include <QSize>
#include <QWidget>

namespace zemblaro {

class AccountSettingsView;
class AuthService;
class DeviceService;
class GoogleSignInService;

// The "Account" window: a small fixed-size window hosting the account panel, 20 points in from
// its edges. It fits its size to the panel at every change of the session, keeping its top edge
// where it is. Closing it only hides it.
class AccountWindowController final : public QWidget
{
public:
    static constexpr const char* kTitle = "Account";
    static constexpr int kPad = 20;
    static constexpr int kMinimumWidth = 420;
    static constexpr int kInitialHeight = 200;

    AccountWindowController(AuthService& auth,
                            DeviceService* devices,
                            GoogleSignInService* google,
                            QWidget* parent = nullptr);

    // The content size for a panel that fits in `fitting`: the width at least 420.
    static QSize wantedContentSize(QSize fitting);

    // The panel's height at that width: a wrapping line is as tall as the width makes it.
    static int fittingHeight(QWidget& view, int width);

    // Resizes the window to the panel unless it is within 1 point of that already.
    void fitToContent();
    // Fits, centres the window when it is not open, and brings it to the front.
    void show();

    AccountSettingsView& accountView() { return *m_accountView; }

private:
    AccountSettingsView* m_accountView;
    DisposeBag m_bag;
};

}  // namespace zemblaro

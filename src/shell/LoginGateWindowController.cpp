/*
 * Shows the account panel as a window-modal sheet over the main window when nobody is signed in.
 * presentIfNeeded() decides on the main queue and calls begin(), which waits for the owner to
 * appear on screen, positions the sheet and opens it. Skip and a successful sign-in both finish in
 * endSheet(). m_ending tells that deliberate ending apart from Escape or a window manager's close,
 * which reject() and closeEvent() refuse.
 */
#include "shell/LoginGateWindowController.h"

#include "shell/AccountSettingsView.h"

#include "account/AuthService.h"
#include "core/MainQueue.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace zemblaro {

LoginGateWindowController::LoginGateWindowController(AuthService& auth,
                                                     DeviceService* devices,
                                                     GoogleSignInService* google,
                                                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_titleLabel(new QLabel(QString::fromUtf8(kTitle), this))
    , m_bodyLabel(new QLabel(QString::fromUtf8(kBody), this))
    , m_accountView(new AccountSettingsView(auth, devices, google, this))
    , m_skipButton(new QPushButton(QString::fromUtf8(kSkip), this))
{
    setObjectName("LoginGateWindow");
    setWindowModality(Qt::WindowModal);

    m_titleLabel->setObjectName("titleLabel");
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);

    m_bodyLabel->setObjectName("bodyLabel");
    QFont bodyFont = m_bodyLabel->font();
    bodyFont.setPixelSize(13);
    m_bodyLabel->setFont(bodyFont);
    // Wrapping makes the body's height depend on the width, which is why the dialog's height below
    // is asked for kWidth.
    m_bodyLabel->setWordWrap(true);
    QPalette secondary = m_bodyLabel->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_bodyLabel->setPalette(secondary);

    m_skipButton->setObjectName("skipButton");
    // Push buttons in a QDialog are auto-default, so without this Enter in a text field could
    // press Skip.
    m_skipButton->setAutoDefault(false);
    connect(m_skipButton, &QPushButton::clicked, this, [this] { onSkip(); });
    m_accountView->setEndHost([this] { endSheet(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPad, kPad, kPad, kPad);
    layout->setSpacing(0);
    layout->addWidget(m_titleLabel);
    layout->addSpacing(12);
    layout->addWidget(m_bodyLabel);
    layout->addSpacing(20);
    layout->addWidget(m_accountView);
    layout->addSpacing(20);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_skipButton);
    layout->addLayout(buttons);

    // Fixed: no resize control; taller than 320 only when the content needs it.
    setFixedSize(kWidth, std::max(kHeight, layout->heightForWidth(kWidth)));
}

// The sign-in state is checked twice, since a session may arrive before the queued block runs. The
// block keeps a reference to `auth`, which must outlive it. An empty `mainWindow` counts as no
// window, but `sheet` must be callable; it may return null.
void LoginGateWindowController::presentIfNeeded(AuthService& auth,
                                                std::function<QWidget*()> mainWindow,
                                                std::function<LoginGateWindowController*()> sheet)
{
    if (auth.isLoggedIn())
        return;
    MainQueue::post([&auth, mainWindow = std::move(mainWindow), sheet = std::move(sheet)] {
        QWidget* window = mainWindow ? mainWindow() : nullptr;
        if (!window || showsSheet(*window) || auth.isLoggedIn())
            return;
        if (LoginGateWindowController* gate = sheet())
            gate->begin();
    });
}

// Dialogs are children of their owner yet windows themselves, so only direct children that are
// visible, modal windows count.
bool LoginGateWindowController::showsSheet(const QWidget& window)
{
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

void LoginGateWindowController::begin()
{
    m_ending = false;
    QWidget* owner = parentWidget();
    // At launch the main window may not be placed yet: the sheet waits (briefly) for that, so
    // that it hangs from where the main window really is.
    if (owner && owner->windowHandle() && !owner->windowHandle()->isExposed() && m_placementTries < kPlacementTries) {
        // Each retry comes 20 ms later, at most 100 times, so after about two seconds the sheet
        // opens even if the owner is still not exposed. The timer is bound to this object and dies
        // with it.
        ++m_placementTries;
        QTimer::singleShot(20, this, [this] { begin(); });
        return;
    }
    m_placementTries = 0;
    if (owner) {
        // Centred on the owner, top edges aligned: an owner at x 100 and 1000 wide has its centre
        // at 599, so the sheet, 460 wide, goes to x 369.
        const QRect frame = owner->geometry();
        move(frame.center().x() - width() / 2, frame.top());
    }
    open();
}

void LoginGateWindowController::endSheet()
{
    // The flag is up only while done() runs, so a close event or reject() raised by it passes;
    // afterwards the sheet refuses them again.
    m_ending = true;
    done(QDialog::Accepted);
    m_ending = false;
}

void LoginGateWindowController::onSkip()
{
    endSheet();
}

void LoginGateWindowController::reject()
{
    // Escape does not end the sheet; only Skip or a sign-in does.
    if (m_ending)
        QDialog::reject();
}

void LoginGateWindowController::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

}  // namespace zemblaro

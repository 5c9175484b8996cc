#include "shell/PermissionsWindow.h"

#include "ui/LayoutFitting.h"

#include "core/MainQueue.h"
#include "detail/DetailCardHelpers.h"
#include "detail/FormParts.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <thread>

namespace zemblaro {

namespace {

constexpr int kWindowWidth = 580;

using formparts::setTextColor;
using formparts::sizedFont;

const QColor kHoldsColor(40, 160, 70);
const QColor kMissingColor(215, 50, 40);
const QColor kNeutralColor(220, 140, 0);

// The separator goes in front of each name after the first, so "X11 display" and "Screen capture"
// give "X11 display, Screen capture". No names give an empty text.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held. The
// member pointer in an entry picks the flag of SessionState it stands for, so a new entry gets its
// row and its name in the log without further code. Whether the window opens or closes is asked of
// SessionState::automationHolds() instead.
const std::vector<SessionNeed>& sessionNeeds()
{
    static const std::vector<SessionNeed> needs = {
        {"display",
         "X11 display",
         &SessionState::display,
         "The X server that shows this desktop.",
         "No X server answers. Start Zemblaro inside an X11 desktop session, where DISPLAY names its X server."},
        {"inputPosting",
         "Input posting (XTest)",
         &SessionState::inputPosting,
         "Posts the clicks, drags, scrolls and keys of a run.",
         "The X server lacks the XTEST extension. Use an X server that provides it (Xorg does by default)."},
        {"inputListening",
         "Input listening (XInput2)",
         &SessionState::inputListening,
         "Watches clicks and keys: Escape, recordings and waits.",
         "The X server lacks XInput 2.2. Use an X server that provides it (Xorg does by default)."},
        {"screenCapture",
         "Screen capture",
         &SessionState::screenCapture,
         "Reads the screen for text recognition and image matching.",
         "The screen cannot be read: the X server refuses this program its root window. Allow it to read "
         "the screen (an X security policy or an untrusted connection forbids it)."},
        {"x11Session",
         "X11 session",
         &SessionState::x11Session,
         "An X11 session, where the windows of other applications can be seen and driven.",
         "This is a Wayland session: the program runs through XWayland and can neither see nor drive the "
         "windows of other applications. Log out and choose an X11 session (such as \"GNOME on Xorg\") at "
         "the login screen."},
    };
    return needs;
}

// A state without inputPosting and screenCapture gives "Input posting (XTest)" and "Screen
// capture", in the list's order.
std::vector<std::string> missingNeeds(const SessionState& state)
{
    std::vector<std::string> names;
    for (const auto& need : sessionNeeds()) {
        if (!(state.*need.holds))
            names.emplace_back(need.name);
    }
    return names;
}

PermissionsWindow::PermissionsWindow(std::shared_ptr<SessionChecks> checks,
                                     AppLogger& logger,
                                     const SessionState& initial,
                                     QWidget* parent)
    // What the session lacks stays in sight above the main window, which comes up after it.
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_checks(std::move(checks))
    , m_logger(logger)
    , m_state(initial)
{
    setObjectName("permissionsWindow");
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 22, 24, 20);
    root->setSpacing(10);

    auto* headline = new QLabel(QString::fromUtf8(kHeadline), this);
    headline->setObjectName("permissionsHeadline");
    headline->setFont(sizedFont(16, QFont::DemiBold));
    root->addWidget(headline);

    auto* explanation = new QLabel(QString::fromUtf8(kExplanation), this);
    explanation->setObjectName("permissionsExplanation");
    explanation->setWordWrap(true);
    explanation->setFont(sizedFont(12));
    setTextColor(explanation, secondaryLabelColor(palette()));
    root->addWidget(explanation);
    root->addSpacing(4);

    auto* list = new QFrame(this);
    list->setObjectName("permissionsList");
    list->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(14, 6, 14, 6);
    rows->setSpacing(0);
    for (const auto& need : sessionNeeds()) {
        if (!m_rows.empty()) {
            auto* line = new QFrame(list);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            rows->addWidget(line);
        }
        m_rows.push_back(makeRow(list, need.key, need.name));
        rows->addWidget(m_rows.back().mark->parentWidget());
    }
    auto* line = new QFrame(list);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    rows->addWidget(line);
    m_rows.push_back(makeRow(list, "keyring", kKeyringName));
    rows->addWidget(m_rows.back().mark->parentWidget());
    root->addWidget(list);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_continue = new QPushButton(QString::fromUtf8(kContinueAnyway), this);
    m_continue->setObjectName("continueAnywayButton");
    connect(m_continue, &QPushButton::clicked, this, [this] { finish(); });
    buttons->addWidget(m_continue);
    root->addSpacing(4);
    root->addLayout(buttons);

    setFixedWidth(kWindowWidth);
    showState();

    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { startCheck(); });
    m_poll.start();
    startCheck();
}

PermissionsWindow::~PermissionsWindow() = default;

// The caller owns the window, and letting go of the pointer destroys it. Without checks there is
// nothing to ask, and the result is null just as when the automation's needs hold. The keyring is
// not read here, so it cannot delay this call or open the window.
std::unique_ptr<PermissionsWindow> PermissionsWindow::openIfNeeded(std::shared_ptr<SessionChecks> checks,
                                                                   AppLogger& logger)
{
    if (!checks)
        return nullptr;
    const SessionState state = checks->session();
    if (state.automationHolds())
        return nullptr;
    logger.log(kMissingLogPrefix + joined(missingNeeds(state)));
    auto window = std::make_unique<PermissionsWindow>(std::move(checks), logger, state);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a 1920 pixel wide area starting at 0 the centre is 959, so the 580 wide window is put
        // at x = 669.
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Builds the fixed parts of a row: mark, name and state side by side, with the detail below the
// last two. The state and the detail stay empty until showState() fills them, and the key makes
// the object names distinct.
PermissionsWindow::Row PermissionsWindow::makeRow(QWidget* parent, const char* key, const char* name)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("permissionRow_") + QString::fromUtf8(key));
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(2);

    Row r;
    r.mark = new QLabel(QStringLiteral("●"), row);
    r.mark->setFont(sizedFont(14));
    r.mark->setFixedWidth(16);
    auto* title = new QLabel(QString::fromUtf8(name), row);
    title->setObjectName(QStringLiteral("permissionName_") + QString::fromUtf8(key));
    title->setFont(sizedFont(13, QFont::DemiBold));
    r.state = new QLabel(row);
    r.state->setObjectName(QStringLiteral("permissionState_") + QString::fromUtf8(key));
    r.state->setFont(sizedFont(12, QFont::DemiBold));
    r.state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r.detail = new QLabel(row);
    r.detail->setObjectName(QStringLiteral("permissionDetail_") + QString::fromUtf8(key));
    r.detail->setWordWrap(true);
    r.detail->setFont(sizedFont(11));
    setTextColor(r.detail, secondaryLabelColor(palette()));

    layout->addWidget(r.mark, 0, 0, Qt::AlignTop);
    layout->addWidget(title, 0, 1);
    layout->addWidget(r.state, 0, 2);
    layout->addWidget(r.detail, 1, 1, 1, 2);
    // The name's column takes the spare width, which pushes the state to the right edge.
    layout->setColumnStretch(1, 1);
    return r;
}

void PermissionsWindow::showState()
{
    const auto& needs = sessionNeeds();
    for (std::size_t i = 0; i < needs.size(); ++i) {
        const bool holds = m_state.*needs[i].holds;
        Row& row = m_rows[i];
        row.state->setText(QString::fromUtf8(holds ? kHoldsText : kMissingText));
        row.detail->setText(QString::fromUtf8(holds ? needs[i].purpose : needs[i].advice));
        setTextColor(row.mark, holds ? kHoldsColor : kMissingColor);
        setTextColor(row.state, holds ? kHoldsColor : kMissingColor);
    }
    Row& keyring = m_rows.back();
    if (!m_keyring) {
        keyring.state->setText(QString::fromUtf8(kCheckingText));
        keyring.detail->setText(QString::fromUtf8(kKeyringPurpose));
        setTextColor(keyring.mark, tertiaryLabelColor(palette()));
        setTextColor(keyring.state, tertiaryLabelColor(palette()));
    } else {
        keyring.state->setText(QString::fromUtf8(*m_keyring ? kHoldsText : kKeyringMissingText));
        keyring.detail->setText(QString::fromUtf8(*m_keyring ? kKeyringPurpose : kKeyringAdvice));
        // Not a need of the automation: shown as a warning, never as a failure.
        setTextColor(keyring.mark, *m_keyring ? kHoldsColor : kNeutralColor);
        setTextColor(keyring.state, *m_keyring ? kHoldsColor : kNeutralColor);
    }
    // The wrapped texts take the height they need at the window's width, and no more: a longer
    // advice, or a wider state beside a title, can take a line more.
    fitHeightToWidth(*this);
}

void PermissionsWindow::startCheck()
{
    // One check at a time: a display or a bus that answers slowly never piles checks up.
    if (m_checking || !m_checks)
        return;
    // Set here and cleared in apply(), both on the main thread, so it needs no lock. When a check
    // takes 1.2 seconds, the ticks at 0.5 and 1.0 seconds return at once and the one at 1.5 starts
    // the next.
    m_checking = true;
    QPointer<PermissionsWindow> weak(this);
    // The detached thread may outlive the window. It therefore shares ownership of the checks and
    // never touches the window itself; the weak pointer is tested on the main thread, where the
    // window is also destroyed.
    std::thread([checks = m_checks, weak] {
        const SessionState state = checks->session();
        const bool keyring = checks->keyringAvailable();
        MainQueue::post([weak, state, keyring] {
            if (weak)
                weak->apply(state, keyring);
        });
    }).detach();
}

void PermissionsWindow::apply(const SessionState& state, bool keyring)
{
    // Cleared before the test below, so that a dropped result does not block later checks.
    m_checking = false;
    // A check still under way when the window was closed ends up here. Its result is dropped,
    // since it could otherwise log the grant and close the window again.
    if (!m_poll.isActive())
        return;
    m_state = state;
    m_keyring = keyring;
    showState();
    // The keyring has no say in this: the window closes even while it is not available.
    if (m_state.automationHolds()) {
        m_logger.log(kGrantedLog);
        finish();
    }
}

// Shared by the button and by apply(). close() hides the window and leaves the object to its
// owner.
void PermissionsWindow::finish()
{
    m_poll.stop();
    close();
}

void PermissionsWindow::closeEvent(QCloseEvent* event)
{
    // Closing from the title bar comes here without finish(). After finish() the timer is already
    // stopped, and stopping it again does nothing.
    m_poll.stop();
    QWidget::closeEvent(event);
}

}  // namespace zemblaro

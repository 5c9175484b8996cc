/*
 * Shows the account panel: sign-in by emailed code or Google while there is no session, and the
 * device name with logout while there is one. Both stacks are built once, and `apply` switches
 * between them whenever the session changes, so the button handlers never switch forms themselves.
 * The handlers check their input and start the work through `runBusy`, which locks controls until
 * the operation calls its `Finish`. Blocking calls go to worker threads through `runOffMain` and
 * come back by the main queue. Callbacks that may arrive late hold a `QPointer` to the view and
 * test it first.
 */
#include "shell/AccountSettingsView.h"

#include "shell/GoogleSignInButton.h"
#include "ui/Bindings.h"

#include "account/AuthService.h"
#include "account/DeviceService.h"
#include "account/GoogleSignIn.h"
#include "core/MainQueue.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace zemblaro {

namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QFont smallFont(const QFont& base)
{
    // The small system font: 11 pixels, as every small text of the windows.
    QFont font = base;
    font.setPixelSize(11);
    return font;
}

// A field with nothing but spaces gives an empty string, which is what the handlers test for.
std::string trimmed(const QLineEdit* field)
{
    return field->text().trimmed().toStdString();
}

QPushButton* roundedButton(const char* title, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text(title), parent);
    button->setObjectName(name);
    // Return belongs to "Log in" alone, also inside a dialog.
    button->setAutoDefault(false);
    return button;
}

// Grows sideways with its row from `minimumWidth` on, but keeps its height.
QLineEdit* field(const char* placeholder, const char* name, int minimumWidth, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(text(placeholder));
    edit->setMinimumWidth(minimumWidth);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return edit;
}

}  // namespace

// The ignored horizontal policy keeps a long text from widening the window: the label takes the
// width it is given and shortens its text to fit.
TailElidedLabel::TailElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The full text is kept apart because the label's own text is the shortened one. The tooltip shows
// what was cut off.
void TailElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    setToolTip(text);
    elide();
}

// Zero width lets the layout shrink the label below its text; the height keeps one line free even
// when the text is empty.
QSize TailElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void TailElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Starts from `m_full` each time, not from the text shown, so that widening the label brings the
// cut part back.
void TailElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width())));
}

// `devices` and `google` may be null: the name field and its button are then disabled, or the
// Google button hidden. The services are held by reference or pointer and must outlive the view.
// The three calls at the end depend on their order, as the layout places the controls and `bind`
// fills them at once.
AccountSettingsView::AccountSettingsView(AuthService& auth,
                                         DeviceService* devices,
                                         GoogleSignInService* google,
                                         QWidget* parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_devices(devices)
    , m_google(google)
{
    setObjectName("AccountSettingsView");
    // Called by `afterSignIn` once a sign-in has succeeded; by default it closes the window the
    // view sits in.
    m_endHost = [this] {
        window()->close();
    };
    makeControls();
    layOut();
    bind();
}

// Subscriptions and pending calls go first. Then all workers are asked to stop before the first is
// waited for, so they wind down side by side. Work that ignores its stop token is waited for to
// its end, which blocks the main thread meanwhile.
AccountSettingsView::~AccountSettingsView()
{
    m_bag.disposeAll();
    for (auto& worker : m_workers)
        worker.request_stop();
    m_workers.clear();
}

// Fills the numbered placeholders by plain replacement, so a translation may name the two pages in
// either order.
QString AccountSettingsView::consentText()
{
    QString line = text(AccountTexts::kConsentFormat);
    line.replace("%1$@", text(AccountTexts::kTermsOfService));
    line.replace("%2$@", text(AccountTexts::kPrivacyPolicy));
    return line;
}

// The line is escaped before the names are searched, and the names are escaped the same way: "A &
// B" is "A &amp; B" in both and is still found.
QString AccountSettingsView::consentHTML()
{
    const QString line = consentText();
    QString html = line.toHtmlEscaped();
    // Each page's name becomes a link at its first occurrence; a name not found stays plain.
    auto link = [&html](const char* name, const char* url) {
        const QString escaped = text(name).toHtmlEscaped();
        const qsizetype at = html.indexOf(escaped);
        if (at < 0)
            return;
        // Both values go into one `arg` call, so a "%2" inside the address, as in "%2F", is not
        // taken for the second placeholder.
        html.replace(at, escaped.size(), QString("<a href=\"%1\">%2</a>").arg(text(url), escaped));
    };
    link(AccountTexts::kTermsOfService, AccountTexts::kTermsURL);
    link(AccountTexts::kPrivacyPolicy, AccountTexts::kPrivacyURL);
    return html;
}

QColor AccountSettingsView::secondaryColour() const
{
    return palette().color(QPalette::PlaceholderText);
}

QColor AccountSettingsView::errorColour()
{
    return QColor(255, 59, 48);
}

// Answers the colour last given to `setStatus`.
QColor AccountSettingsView::statusColour() const
{
    return m_statusColour;
}

// Creates the controls as children of the view and connects the buttons. They move into their
// stacks when `layOut` adds them to the layouts.
void AccountSettingsView::makeControls()
{
    m_statusLabel = new TailElidedLabel(this);
    m_statusLabel->setObjectName("statusLabel");
    m_statusLabel->setFont(smallFont(font()));

    m_emailField = field(AccountTexts::kEmailPlaceholder, "emailField", 180, this);
    m_sendCodeButton = roundedButton(AccountTexts::kSendCode, "sendCodeButton", this);
    m_codeField = field(AccountTexts::kCodePlaceholder, "codeField", 180, this);
    m_loginButton = roundedButton(AccountTexts::kLogIn, "loginButton", this);
    m_googleButton = new GoogleSignInButton(this);
    // A widget hidden explicitly stays hidden when its parent is shown, so `apply` can show the
    // stack without bringing this button back.
    m_googleButton->setVisible(m_google != nullptr);

    m_consentLabel = new QLabel(this);
    m_consentLabel->setObjectName("consentLabel");
    m_consentLabel->setFont(smallFont(font()));
    m_consentLabel->setTextFormat(Qt::RichText);
    m_consentLabel->setText(consentHTML());
    m_consentLabel->setWordWrap(true);
    // Clicked links open in the browser without a handler here; the interaction flags below make
    // them reachable by mouse and keyboard.
    m_consentLabel->setOpenExternalLinks(true);
    m_consentLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    QPalette consentPalette = m_consentLabel->palette();
    consentPalette.setColor(QPalette::WindowText, secondaryColour());
    m_consentLabel->setPalette(consentPalette);

    m_signedInLabel = new QLabel(this);
    m_signedInLabel->setObjectName("signedInLabel");
    m_signedInLabel->setFont(smallFont(font()));
    QPalette secondary = m_signedInLabel->palette();
    secondary.setColor(QPalette::WindowText, secondaryColour());
    m_signedInLabel->setPalette(secondary);

    m_deviceNameField = field(AccountTexts::kDeviceNamePlaceholder, "deviceNameField", 160, this);
    m_saveButton = roundedButton(AccountTexts::kSave, "saveButton", this);
    m_logoutButton = roundedButton(AccountTexts::kLogOut, "logoutButton", this);
    // Without a device service there is nothing to save the name with.
    m_saveButton->setEnabled(m_devices != nullptr);
    m_deviceNameField->setEnabled(m_devices != nullptr);

    connect(m_sendCodeButton, &QPushButton::clicked, this, [this] { onSendCode(); });
    connect(m_loginButton, &QPushButton::clicked, this, [this] { onLogin(); });
    connect(m_googleButton, &QAbstractButton::clicked, this, [this] { onGoogleSignIn(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { onSaveName(); });
    connect(m_logoutButton, &QPushButton::clicked, this, [this] { onLogout(); });
}

// Puts the controls into two sibling stacks above a shared status line. Adding a row to a stack's
// layout also makes the stack the parent of the row's widgets, so hiding the stack hides them all.
void AccountSettingsView::layOut()
{
    auto row = [](QWidget* parent) {
        auto* layout = new QHBoxLayout;
        layout->setSpacing(8);
        layout->setContentsMargins(0, 0, 0, 0);
        (void)parent;
        return layout;
    };

    m_loggedOutStack = new QWidget(this);
    m_loggedOutStack->setObjectName("loggedOutStack");
    auto* out = new QVBoxLayout(m_loggedOutStack);
    out->setContentsMargins(0, 0, 0, 0);
    out->setSpacing(8);
    auto* emailRow = row(m_loggedOutStack);
    emailRow->addWidget(m_emailField, 1);
    emailRow->addWidget(m_sendCodeButton);
    auto* codeRow = row(m_loggedOutStack);
    codeRow->addWidget(m_codeField, 1);
    codeRow->addWidget(m_loginButton);
    out->addLayout(emailRow);
    out->addLayout(codeRow);
    out->addWidget(m_googleButton, 0, Qt::AlignLeft);
    out->addWidget(m_consentLabel);

    m_loggedInStack = new QWidget(this);
    m_loggedInStack->setObjectName("loggedInStack");
    auto* in = new QVBoxLayout(m_loggedInStack);
    in->setContentsMargins(0, 0, 0, 0);
    in->setSpacing(8);
    auto* deviceRow = row(m_loggedInStack);
    auto* thisComputer = new QLabel(text(AccountTexts::kThisComputer), m_loggedInStack);
    thisComputer->setObjectName("thisComputerLabel");
    deviceRow->addWidget(thisComputer);
    deviceRow->addWidget(m_deviceNameField, 1);
    deviceRow->addWidget(m_saveButton);
    in->addWidget(m_signedInLabel);
    in->addLayout(deviceRow);
    in->addWidget(m_logoutButton, 0, Qt::AlignLeft);

    auto* root = new QVBoxLayout(this);
    root->setObjectName("rootStack");
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(10);
    root->addWidget(m_loggedOutStack);
    root->addWidget(m_loggedInStack);
    root->addWidget(m_statusLabel);

    // Return is "Log in" while the sign-in forms show.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), m_loggedOutStack);
        // Works only while the focus is inside the sign-in stack, so Return in the device name
        // field does not log in.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The button is disabled while a login runs, so pressing Return again cannot start a
            // second one.
            if (m_loginButton->isEnabled() && m_loggedOutStack->isVisible())
                onLogin();
        });
    }
}

void AccountSettingsView::bind()
{
    // The current session now, every later one on the main thread.
    apply(m_auth.session.valueOr(std::nullopt));
    // A posted call can still be waiting when the view is destroyed, and disposing of the
    // subscription does not take it back. The pointer is therefore tested on the main thread, just
    // before use.
    QPointer<AccountSettingsView> self(this);
    m_bag.insert(m_auth.session.subscribeChanges([self](const std::optional<AuthSession>& session) {
        MainQueue::post([self, session] {
            if (self)
                self->apply(session);
        });
    }));
    if (m_devices) {
        m_bag.insert(observeOnMain<std::string>(
            m_devices->name, this, [this](const std::string& name) { applyDeviceName(name); }));
    }
}

// Runs at start and after each session change. The status is cleared before the early return, so
// messages such as "logging out" do not remain after the session ends.
void AccountSettingsView::apply(const std::optional<AuthSession>& session)
{
    m_loggedInStack->setVisible(session.has_value());
    m_loggedOutStack->setVisible(!session.has_value());
    setStatus({}, secondaryColour());
    if (!session)
        return;
    m_signedInLabel->setText(text(AccountTexts::kSignedInAs).replace("%@", QString::fromStdString(session->email)));
    // Fills only an empty field. A name already there stays, also across a logout and a new
    // sign-in.
    if (m_deviceNameField->text().isEmpty() && m_devices)
        m_deviceNameField->setText(QString::fromStdString(m_devices->name.valueOr({})));
}

void AccountSettingsView::applyDeviceName(const std::string& name)
{
    // The user is typing in the field: their text stands.
    if (m_deviceNameField->hasFocus() && m_deviceNameField->isModified())
        return;
    m_deviceNameField->setText(QString::fromStdString(name));
}

void AccountSettingsView::setStatus(const QString& status, const QColor& colour)
{
    m_statusColour = colour;
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_statusLabel->setPalette(palette);
    m_statusLabel->setFullText(status);
}

// Disables `controls`, shows `status` and calls `operation` at once on the caller's thread. The
// operation must call its `Finish` on the main thread on every path, or the controls stay
// disabled. A cancelled outcome clears the status and a failed one shows its message in the error
// colour. Any other leaves the line alone, so an operation sets its own success text before
// finishing.
void AccountSettingsView::runBusy(std::vector<QWidget*> controls,
                                  const QString& status,
                                  std::function<void(Finish)> operation)
{
    for (QWidget* control : controls)
        control->setEnabled(false);
    setStatus(status, secondaryColour());
    QPointer<AccountSettingsView> self(this);
    // Guarded pointers, since a control may be deleted before the operation ends.
    std::vector<QPointer<QWidget>> locked(controls.begin(), controls.end());
    // Shared by all copies of the callback, so only the first call has an effect, whichever copy
    // makes it.
    auto finished = std::make_shared<bool>(false);
    operation([self, locked, finished](BusyOutcome outcome) {
        if (*finished)
            return;
        *finished = true;
        if (!self)
            return;
        if (outcome.kind == BusyOutcome::Kind::cancelled)
            self->setStatus({}, self->secondaryColour());
        else if (outcome.kind == BusyOutcome::Kind::failed)
            self->setStatus(QString::fromStdString(outcome.message), errorColour());
        for (const auto& control : locked) {
            if (control)
                control->setEnabled(true);
        }
    });
}

// Runs `work` on a new thread, then `done` on the main thread, unless the view is gone by then.
// `done` may thus use the view directly and read what `work` wrote. `work` may run while the view
// is being destroyed and should not touch widgets. The thread object stays in `m_workers` until
// the destructor.
void AccountSettingsView::runOffMain(std::function<void(std::stop_token)> work, std::function<void()> done)
{
    QPointer<AccountSettingsView> self(this);
    m_workers.emplace_back([self, work = std::move(work), done = std::move(done)](std::stop_token stop) {
        work(stop);
        MainQueue::post([self, done] {
            if (self)
                done();
        });
    });
}

// Shared end of both ways to sign in. The code is cleared and the host ended first, so the user
// does not wait for the registration. The controls locked by `runBusy` stay so until the refresh
// returns, or are released at once when there is no device service.
void AccountSettingsView::afterSignIn(Finish finish)
{
    m_codeField->clear();
    if (m_endHost)
        m_endHost();
    if (!m_devices) {
        finish({});
        return;
    }
    // The worker gets the service pointer itself and so never reaches through the view.
    DeviceService* devices = m_devices;
    runOffMain([devices](std::stop_token) { devices->refreshRegistration(); }, [finish] { finish({}); });
}

void AccountSettingsView::onSendCode()
{
    const std::string email = trimmed(m_emailField);
    if (email.empty()) {
        setStatus(text(AccountTexts::kEnterEmailFirst), errorColour());
        return;
    }
    runBusy({m_sendCodeButton}, text(AccountTexts::kSendingCode), [this, email](Finish finish) {
        QPointer<AccountSettingsView> self(this);
        m_bag.insert(m_auth.requestCodeAsync(email, [self, finish](ServiceResult<Done> result) {
            if (!result) {
                finish({BusyOutcome::Kind::failed, result.error().message});
                return;
            }
            // Set before `finish`, which leaves the status as it is on success; otherwise the line
            // would go on saying that the code is being sent.
            if (self)
                self->setStatus(text(AccountTexts::kCodeSent), self->secondaryColour());
            finish({});
        }));
    });
}

// Needs both the email and the code. "Send code" is locked too, so no new code can be requested
// while this one is being checked.
void AccountSettingsView::onLogin()
{
    const std::string email = trimmed(m_emailField);
    const std::string code = trimmed(m_codeField);
    if (email.empty() || code.empty()) {
        setStatus(text(AccountTexts::kEnterEmailAndCode), errorColour());
        return;
    }
    runBusy({m_loginButton, m_sendCodeButton}, text(AccountTexts::kLoggingIn), [this, email, code](Finish finish) {
        QPointer<AccountSettingsView> self(this);
        m_bag.insert(m_auth.verifyCodeAsync(email, code, [self, finish](ServiceResult<AuthSession> result) {
            if (!result) {
                finish({BusyOutcome::Kind::failed, result.error().message});
                return;
            }
            // `finish` is passed on rather than called, because the sign-in counts as busy until
            // `afterSignIn` is through.
            if (self)
                self->afterSignIn(finish);
        }));
    });
}

// Works in two steps: a worker thread runs the Google flow for an ID token, then the auth service
// exchanges it for a session. All three sign-in buttons stay locked throughout, and each way out
// ends in `finish`, directly or through `afterSignIn`.
void AccountSettingsView::onGoogleSignIn()
{
    // The flow is presented for a window; a view that sits in none starts nothing.
    if (!m_google || window() == this || !window()->isVisible())
        return;
    GoogleSignInService* google = m_google;
    runBusy({m_googleButton, m_loginButton, m_sendCodeButton},
            text(AccountTexts::kSigningInWithGoogle),
            [this, google](Finish finish) {
                // Carries the result from the worker to the main thread. Shared ownership keeps it
                // alive for whichever side ends last, and it is read only after the worker has
                // written it.
                auto result = std::make_shared<GoogleSignInService::Result>();
                runOffMain([google, result](std::stop_token stop) { *result = google->signIn(stop); },
                           [this, result, finish] {
                               using Outcome = GoogleSignInService::Result::Outcome;
                               // Cancelling is no error: the status line is cleared instead of
                               // showing a message.
                               if (result->outcome == Outcome::cancelled) {
                                   finish({BusyOutcome::Kind::cancelled, {}});
                                   return;
                               }
                               if (result->outcome == Outcome::failed) {
                                   finish({BusyOutcome::Kind::failed, result->message});
                                   return;
                               }
                               // `this` may be used here because `runOffMain` has tested the view;
                               // the later service callback needs a guard of its own.
                               QPointer<AccountSettingsView> self(this);
                               m_bag.insert(m_auth.verifyGoogleAsync(
                                   result->idToken, [self, finish](ServiceResult<AuthSession> signedIn) {
                                       if (!signedIn) {
                                           finish({BusyOutcome::Kind::failed, signedIn.error().message});
                                           return;
                                       }
                                       if (self)
                                           self->afterSignIn(finish);
                                   }));
                           });
            });
}

void AccountSettingsView::onSaveName()
{
    const std::string name = trimmed(m_deviceNameField);
    if (name.empty()) {
        // Built from pointer and length, so the constant need not end in a zero byte.
        setStatus(QString::fromUtf8(DeviceTexts::kNameEmpty.data(), qsizetype(DeviceTexts::kNameEmpty.size())),
                  errorColour());
        return;
    }
    if (!m_devices)
        return;
    DeviceService* devices = m_devices;
    runBusy({m_saveButton}, text(AccountTexts::kSaving), [this, devices, name](Finish finish) {
        QPointer<AccountSettingsView> self(this);
        m_bag.insert(devices->registerAsync(name, true, [self, finish](ServiceResult<Done> result) {
            if (!result) {
                finish({BusyOutcome::Kind::failed, result.error().message});
                return;
            }
            // The name is not written back here: a change of the service's `name` arrives through
            // the observer set up in `bind`.
            if (self)
                self->setStatus(text(AccountTexts::kSaved), self->secondaryColour());
            finish({});
        }));
    });
}

// Only unlocks the button when done. The sign-in form appears, and the status line clears, when
// the session change reaches `apply`.
void AccountSettingsView::onLogout()
{
    runBusy({m_logoutButton}, text(AccountTexts::kLoggingOut), [this](Finish finish) {
        m_bag.insert(m_auth.logoutAsync([finish] { finish({}); }));
    });
}

}  // namespace zemblaro

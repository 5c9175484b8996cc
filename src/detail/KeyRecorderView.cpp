/*
 * Turns one key press, or a typed text, into the key spec of an action. While recording, an event
 * filter on the application passes the first press that is not a bare modifier to
 * handleRecordedKey, which fills customKey, calls onChange and stops. CustomKeyState does not
 * receive the key: its commit reads customKey from the recorder, or the text field in text mode,
 * and pushes the serialized result into the action. Look and title depend on m_recording, so that
 * flag changes before updateAppearance runs.
 */
#include "detail/KeyRecorderView.h"

#include "detail/DetailCardHelpers.h"
#include "detail/QtKeyCodes.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cctype>

namespace zemblaro {

namespace {

std::string lowered(std::string s)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 text are where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A press of a modifier alone is the start of a shortcut, not the key of one.
bool isModifierOnly(const QKeyEvent& event)
{
    // The lock keys count as modifiers here too. Such a press is swallowed without ending the
    // recording, so Shift followed by A is recorded at the A.
    switch (event.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

}  // namespace

KeyRecorderView::KeyRecorderView(QWidget* parent)
    : QFrame(parent)
{
    // The style sheet selects by this name. A bare QFrame selector would also draw the border
    // around the title, since QLabel is a QFrame.
    setObjectName(QStringLiteral("keyRecorder"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(24);
    setAccessibleName(QString::fromUtf8(kAccessibleName));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("keyRecorderTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    m_titleLabel->setFont(f);
    layout->addWidget(m_titleLabel);
    // Needs m_titleLabel, because it ends by filling in the title.
    updateAppearance();
}

KeyRecorderView::~KeyRecorderView()
{
    if (m_recording)
        qApp->removeEventFilter(this);
}

std::string KeyRecorderView::displayName(const std::string& key)
{
    // The lowered copy serves the comparisons; the fallback upper-cases the original through
    // QString, which also handles non-ASCII letters.
    const std::string k = lowered(key);
    if (k.empty())
        return {};
    if (k == "space" || k == " ")
        return "Space";
    if (k == "tab" || k == "\t")
        return "⇥";
    if (k == "return" || k == "enter" || k == "\n")
        return "↵";
    if (k == "escape" || k == "esc")
        return "⎋";
    if (k == "delete" || k == "backspace")
        return "⌫";
    if (k == "left")
        return "←";
    if (k == "right")
        return "→";
    if (k == "up")
        return "↑";
    if (k == "down")
        return "↓";
    return QString::fromStdString(key).toUpper().toStdString();
}

std::string KeyRecorderView::shortcutText(const CustomKey& key)
{
    // The glyph order is fixed, whatever order the keys were pressed in: command and shift with
    // "a" give "⇧⌘A". Without modifiers or key the result is empty, which refreshTitle takes as
    // the sign to show the prompt.
    std::string text;
    if (key.modifiers.contains(ModifierFlags::control()))
        text += "⌃";
    if (key.modifiers.contains(ModifierFlags::option()))
        text += "⌥";
    if (key.modifiers.contains(ModifierFlags::shift()))
        text += "⇧";
    if (key.modifiers.contains(ModifierFlags::command()))
        text += "⌘";
    return text + displayName(key.key);
}

std::string KeyRecorderView::keyName(const QKeyEvent& event)
{
    // A press without a virtual key code becomes -1 and falls through to the character lookup. Two
    // codes share "return" and two share "delete", so the stored name does not tell those keys
    // apart.
    switch (virtualKeyCodeFromQt(event).value_or(-1)) {
    case 36:
    case 76:
        return "return";
    case 48:
        return "tab";
    case 49:
        return "space";
    case 51:
    case 117:
        return "delete";
    case 53:
        return "escape";
    case 123:
        return "left";
    case 124:
        return "right";
    case 125:
        return "down";
    case 126:
        return "up";
    default:
        break;
    }
    // The character the key types without modifiers: Qt names a letter key by its capital.
    const int key = event.key();
    // Qt numbers its non-character keys from Key_Escape upwards; below that the value is a Unicode
    // code point. Shift+A arrives as 0x41 and gives "a", with the Shift kept in the modifiers
    // alone.
    if (key > 0x20 && key < Qt::Key_Escape && QChar::isPrint(static_cast<char32_t>(key)))
        return QString(QChar(static_cast<char32_t>(key))).toLower().left(1).toStdString();
    // Last resort for keys outside that range: the text the press produced, cut to its first
    // character.
    const QString text = event.text();
    if (!text.isEmpty() && text.at(0).isPrint())
        return text.left(1).toLower().toStdString();
    return {};
}

QString KeyRecorderView::title() const
{
    return m_titleLabel->text();
}

void KeyRecorderView::refreshTitle()
{
    QPalette p = m_titleLabel->palette();
    if (m_recording) {
        m_titleLabel->setText(QString::fromUtf8(kRecordingText));
        p.setColor(QPalette::WindowText, QColor(255, 59, 48));
        setAccessibleDescription(QString::fromUtf8(kRecordingAccessibleValue));
    } else {
        std::string text = shortcutText(customKey);
        if (text.empty())
            text = kPromptText;
        m_titleLabel->setText(QString::fromStdString(text));
        // Taken from the field's own palette, because the label's copy may still hold the red set
        // during recording.
        p.setColor(QPalette::WindowText, palette().color(QPalette::Text));
        setAccessibleDescription(QString::fromStdString(text));
    }
    m_titleLabel->setPalette(p);
}

void KeyRecorderView::updateAppearance()
{
    const QColor border = m_recording ? QColor(255, 59, 48) : separatorColor(palette());
    const int width = m_recording ? 2 : 1;
    // The arguments fill %1 to %7 in order. The :focus rule wins over the plain border, and a
    // clicked field has the focus, so the red has to be passed for %7 as well or recording would
    // show the highlight colour.
    setStyleSheet(
        QStringLiteral("QFrame#keyRecorder { background: %1; border: %2px solid rgba(%3,%4,%5,%6); "
                       "border-radius: 6px; } QFrame#keyRecorder:focus { border-color: %7; }")
            .arg(palette().color(QPalette::Base).name())
            .arg(width)
            .arg(border.red())
            .arg(border.green())
            .arg(border.blue())
            .arg(border.alpha())
            .arg(m_recording ? QStringLiteral("rgb(255,59,48)") : palette().color(QPalette::Highlight).name()));
    refreshTitle();
}

void KeyRecorderView::startRecording()
{
    if (m_recording)
        return;
    m_recording = true;
    updateAppearance();
    // Every key press of the application comes here first while recording.
    qApp->installEventFilter(this);
}

void KeyRecorderView::stopRecording()
{
    if (!m_recording)
        return;
    // Cleared before the redraw, so that the title returns to the stored shortcut or the prompt.
    // customKey is not touched, which is why a cancelled recording keeps the earlier key.
    m_recording = false;
    qApp->removeEventFilter(this);
    updateAppearance();
}

void KeyRecorderView::mousePressEvent(QMouseEvent* event)
{
    // With the focus here, the field can later be started from the keyboard through keyPressEvent.
    setFocus(Qt::MouseFocusReason);
    if (m_recording)
        stopRecording();
    else
        startRecording();
    event->accept();
}

void KeyRecorderView::keyPressEvent(QKeyEvent* event)
{
    const auto code = virtualKeyCodeFromQt(*event);
    // An empty code compares unequal to each number, so unmapped keys go on to the base class.
    if (!m_recording && (code == 36 || code == 76 || code == 49)) {
        startRecording();
        // Accepting keeps this press from moving on to the parent widget, where the filter just
        // installed would record it as the shortcut.
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

bool KeyRecorderView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_recording)
        return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps menu shortcuts from taking the key first.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The key press reaches the application once per widget on its way; record it once.
        if (!key->isAutoRepeat() && !isModifierOnly(*key))
            handleRecordedKey(*key);
        // Consumed even when nothing was recorded, so auto-repeats and bare modifiers do not reach
        // the focused widget.
        return true;
    }
    if (event->type() == QEvent::KeyRelease)
        return true;
    // Mouse events pass through, which lets the second click reach mousePressEvent and cancel.
    return QFrame::eventFilter(watched, event);
}

void KeyRecorderView::focusInEvent(QFocusEvent* event)
{
    update();
    QFrame::focusInEvent(event);
}

void KeyRecorderView::focusOutEvent(QFocusEvent* event)
{
    update();
    QFrame::focusOutEvent(event);
}

void KeyRecorderView::handleRecordedKey(const QKeyEvent& event)
{
    // Just the bare key cancels, without calling onChange; Command+Escape is recorded and shows as
    // "⌘⎋".
    if (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier) {
        stopRecording();
        return;
    }
    customKey = CustomKey{modifierFlagsFromQt(event.modifiers()), keyName(event), false};
    refreshTitle();
    // The callback finds customKey already set but isRecording() still true; the new shortcut
    // appears when stopRecording redraws the title.
    if (onChange)
        onChange(customKey);
    stopRecording();
}

CustomKeyState::CustomKeyState(std::weak_ptr<AutoAction> action,
                               QComboBox* modePopup,
                               KeyRecorderView* recorder,
                               QLineEdit* textField,
                               QObject* parent)
    : QObject(parent)
    , m_action(std::move(action))
    , m_modePopup(modePopup)
    , m_recorder(recorder)
    , m_textField(textField)
{
    // Shows the field that fits the popup's current entry. Nothing is committed, so building the
    // row leaves the action's text as it was.
    applyMode();
}

void CustomKeyState::applyMode()
{
    // Index 1 is text mode; another index, or a popup that is gone, counts as key mode.
    const bool text = m_modePopup && m_modePopup->currentIndex() == 1;
    if (m_recorder)
        m_recorder->setVisible(!text);
    if (m_textField)
        m_textField->setVisible(text);
}

void CustomKeyState::modeChanged()
{
    applyMode();
    // A switch of mode is stored at once, with whatever the newly shown field holds, even if that
    // is empty.
    commit();
}

void CustomKeyState::commit()
{
    auto a = m_action.lock();
    if (!a)
        return;
    CustomKey key;
    // Text mode leaves the modifiers at their default, and key mode leaves isText at its default.
    // If the recorder is gone, a default key is pushed.
    if (m_modePopup && m_modePopup->currentIndex() == 1) {
        key.isText = true;
        key.key = m_textField ? m_textField->text().toStdString() : std::string();
    } else if (m_recorder) {
        key.modifiers = m_recorder->customKey.modifiers;
        key.key = m_recorder->customKey.key;
    }
    a->text.push(key.serialized());
}

}  // namespace zemblaro

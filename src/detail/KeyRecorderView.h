#pragma once

#include "core/AutoAction.h"
#include "core/CustomKey.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;

namespace zemblaro {

// A clickable field that records one key press with its modifiers and shows it as glyphs
// ("⌃⌥⇧⌘" then the key's name). A click, or Return, keypad Enter or Space while focused, starts
// recording; while recording every key press of the application is consumed. Escape without
// modifiers cancels; a second click cancels too. Main thread only.
class KeyRecorderView final : public QFrame
{
public:
    static constexpr const char* kPromptText = "Click to enter shortcut";
    static constexpr const char* kRecordingText = "Waiting for key input...";
    static constexpr const char* kAccessibleName = "Keyboard shortcut";
    static constexpr const char* kRecordingAccessibleValue = "Recording shortcut, press Escape to cancel";

    explicit KeyRecorderView(QWidget* parent = nullptr);
    ~KeyRecorderView() override;

    CustomKey customKey;
    std::function<void(const CustomKey&)> onChange;

    bool isRecording() const { return m_recording; }

    void startRecording();
    void stopRecording();
    void refreshTitle();
    QString title() const;

    // What a stored key shows as: "Space", "⇥", "↵", "⎋", "⌫", arrows, else the key upper-cased.
    static std::string displayName(const std::string& key);
    // The text of a key spec's modifiers and key, as the field shows it.
    static std::string shortcutText(const CustomKey& key);
    // The name a key press is recorded as: "return", "tab", "space", "delete", "escape", the
    // arrows, else the key's unshifted character in lower case ("" when it has none).
    static std::string keyName(const QKeyEvent& event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void handleRecordedKey(const QKeyEvent& event);
    void updateAppearance();

    QLabel* m_titleLabel = nullptr;
    bool m_recording = false;
};

// Ties the key row together: writes the recorder's key (key mode) or the text field's text
// (text mode) into the action as its key spec.
class CustomKeyState final : public QObject
{
public:
    CustomKeyState(std::weak_ptr<AutoAction> action,
                   QComboBox* modePopup,
                   KeyRecorderView* recorder,
                   QLineEdit* textField,
                   QObject* parent);

    void modeChanged();
    void commit();

private:
    void applyMode();

    std::weak_ptr<AutoAction> m_action;
    QPointer<QComboBox> m_modePopup;
    QPointer<KeyRecorderView> m_recorder;
    QPointer<QLineEdit> m_textField;
};

}  // namespace zemblaro

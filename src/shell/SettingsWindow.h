#pragma once

#include "core/Preferences.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;

namespace zemblaro {

class NumberField;

// The settings window: the preferences that runs and new actions read, written on every change
// within their bounds.
class SettingsWindow final : public QWidget
{
public:
    static constexpr const char* kTitle = "Settings";
    static constexpr const char* kDefaultActionDelayKey = "defaultActionDelay";
    static constexpr const char* kMaxRandomDelayKey = "maxRandomDelay";
    static constexpr const char* kClickHoldMsKey = "clickHoldMs";
    static constexpr const char* kHideWindowOnRunKey = "hideWindowOnRun";
    static constexpr const char* kDefaultOCRFilterKey = "defaultOCRFilter";
    static constexpr std::int64_t kDefaultClickHoldMs = 120;

    explicit SettingsWindow(Preferences& preferences, QWidget* parent = nullptr);

    static constexpr const char* kAccountButton = "Account…";

    // Shows the window with the stored values, in front.
    void showAndRaise();
    // Adds the button that opens the Account window.
    void setOpenAccountDialog(std::function<void()> open);

private:
    void load();

    Preferences& m_preferences;
    NumberField* m_defaultActionDelay = nullptr;
    NumberField* m_maxRandomDelay = nullptr;
    NumberField* m_clickHoldMs = nullptr;
    QCheckBox* m_hideWindowOnRun = nullptr;
    QComboBox* m_defaultOCRFilter = nullptr;
    std::function<void()> m_openAccountDialog;
};

}  // namespace zemblaro

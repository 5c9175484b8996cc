#pragma once

#include "core/Preferences.h"

#include <QWidget>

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

    // Shows the window with the stored values, in front.
    void showAndRaise();

private:
    void load();

    Preferences& m_preferences;
    NumberField* m_defaultActionDelay = nullptr;
    NumberField* m_maxRandomDelay = nullptr;
    NumberField* m_clickHoldMs = nullptr;
    QCheckBox* m_hideWindowOnRun = nullptr;
    QComboBox* m_defaultOCRFilter = nullptr;
};

}  // namespace zemblaro

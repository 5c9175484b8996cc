#pragma once

#include <QCalendarWidget>
#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>

#include <functional>

class QTimer;

namespace zemblaro {

// A button that shows a date and time as its title and edits it in a popup with a calendar and a
// time field. The owner sets the value and options, then calls refreshTitle() (or update() when
// it uses showsPastAsNow); it hears of edits through onChange. Main thread only.
class DateTimePickerControl final : public QPushButton
{
public:
    static constexpr const char* kNowTitle = "Now";
    static constexpr const char* kTimeLabel = "Time:";
    static constexpr const char* kMinuteFormat = "yyyy-MM-dd HH:mm";
    static constexpr const char* kSecondFormat = "yyyy-MM-dd HH:mm:ss";
    static constexpr int kNowTickMs = 15000;

    explicit DateTimePickerControl(QWidget* parent = nullptr);
    ~DateTimePickerControl() override;

    QDateTime dateValue = QDateTime::currentDateTime();
    std::function<void(const QDateTime&)> onChange;
    bool includesSeconds = false;
    bool showsPastAsNow = false;

    void refreshTitle();
    // Refreshes the title and keeps the title refresh running exactly while showsPastAsNow holds.
    void update();
    void showPopover();

    QFrame* popover() const { return m_popover; }

    QCalendarWidget* calendarPicker() const { return m_calendarPicker; }

    QTimeEdit* timeTextPicker() const { return m_timeTextPicker; }

    bool hasNowTick() const { return m_nowTickTimer != nullptr; }

private:
    void calendarPickerChanged();
    void timeTextChanged();

    QPointer<QFrame> m_popover;
    QPointer<QCalendarWidget> m_calendarPicker;
    QPointer<QTimeEdit> m_timeTextPicker;
    QTimer* m_nowTickTimer = nullptr;
};

}  // namespace zemblaro

#pragma once

#include <QCalendarWidget>
#include <QDateTime>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>

#include <functional>

class QFrame;
class QTimer;

namespace zemblaro {

// A button that shows a date and time and edits it in a popup with a calendar and a time field.
// The owner sets the value and options, then calls refreshTitle() (or update() when it uses
// showsPastAsNow), and hears of every edit through onChange. Main thread only.
class DateTimePickerControl final : public QPushButton
{
public:
    static constexpr const char* kNowTitle = "Now";
    static constexpr const char* kTimeLabel = "Time:";

    explicit DateTimePickerControl(QWidget* parent = nullptr);

    QDateTime dateValue = QDateTime::currentDateTime();
    std::function<void(const QDateTime&)> onChange;
    bool includesSeconds = false;
    bool showsPastAsNow = false;

    void refreshTitle();
    // Refreshes the title and keeps it current every 15 s while showsPastAsNow holds.
    void update();
    void showPopover();

    QCalendarWidget* calendarPicker() const { return m_calendar; }

    QTimeEdit* timeTextPicker() const { return m_time; }

    QFrame* popover() const { return m_popover; }

    void calendarPickerChanged();
    void timeTextChanged();

private:
    QPointer<QFrame> m_popover;
    QPointer<QCalendarWidget> m_calendar;
    QPointer<QTimeEdit> m_time;
    QTimer* m_nowTickTimer = nullptr;
};

}  // namespace zemblaro

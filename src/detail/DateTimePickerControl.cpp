/*
 * Keeps one date-time value in step with the button title and, while the popup is open, with a
 * calendar and a time field. A click builds a new popup from dateValue. An edit in either field is
 * combined with the other half of dateValue, stored, shown in the title and then reported through
 * onChange. The popup deletes itself on close, so its widgets are held through QPointers and
 * tested before use.
 */
#include "detail/DateTimePickerControl.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QTimer>

namespace zemblaro {

DateTimePickerControl::DateTimePickerControl(QWidget* parent)
    : QPushButton(parent)
{
    setObjectName("dateTimePickerControl");
    connect(this, &QPushButton::clicked, this, [this] { showPopover(); });
    refreshTitle();
}

DateTimePickerControl::~DateTimePickerControl()
{
    if (m_popover)
        m_popover->deleteLater();
}

void DateTimePickerControl::refreshTitle()
{
    // The boundary counts as past. A later value shows as a date and turns into "Now" at the first
    // refresh after the clock reaches it.
    if (showsPastAsNow && dateValue <= QDateTime::currentDateTime()) {
        setText(QString::fromUtf8(kNowTitle));
        return;
    }
    setText(dateValue.toString(QString::fromUtf8(includesSeconds ? kSecondFormat : kMinuteFormat)));
}

void DateTimePickerControl::update()
{
    refreshTitle();
    if (showsPastAsNow) {
        // Repeated calls keep the running timer instead of stacking new ones.
        if (!m_nowTickTimer) {
            m_nowTickTimer = new QTimer(this);
            m_nowTickTimer->setInterval(kNowTickMs);
            connect(m_nowTickTimer, &QTimer::timeout, this, [this] { refreshTitle(); });
            m_nowTickTimer->start();
        }
        return;
    }
    if (m_nowTickTimer) {
        m_nowTickTimer->stop();
        m_nowTickTimer->deleteLater();
        // Clearing the pointer at once makes hasNowTick() false before the deferred deletion runs,
        // and lets a later update() create a new timer.
        m_nowTickTimer = nullptr;
    }
}

void DateTimePickerControl::showPopover()
{
    if (m_popover)
        m_popover->deleteLater();
    // A transient popup closes when the user clicks elsewhere, as a popover does.
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setObjectName("dateTimePopover");
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);

    auto* calendar = new QCalendarWidget(frame);
    calendar->setObjectName("calendarPicker");
    calendar->setSelectedDate(dateValue.date());
    auto* label = new QLabel(QString::fromUtf8(kTimeLabel), frame);
    label->setObjectName("timeLabel");
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    auto* time = new QTimeEdit(dateValue.time(), frame);
    time->setObjectName("timeTextPicker");
    time->setDisplayFormat(includesSeconds ? "HH:mm:ss" : "HH:mm");

    grid->addWidget(calendar, 0, 0, 1, 3);
    grid->addWidget(label, 1, 0);
    grid->addWidget(time, 1, 1);
    grid->setColumnStretch(2, 1);

    // Connected after the fields got their first values, so filling them does not count as an
    // edit.
    connect(calendar, &QCalendarWidget::selectionChanged, this, [this] { calendarPickerChanged(); });
    connect(time, &QTimeEdit::timeChanged, this, [this] { timeTextChanged(); });

    m_popover = frame;
    m_calendarPicker = calendar;
    m_timeTextPicker = time;
    frame->adjustSize();
    frame->move(mapToGlobal(QPoint(0, height())));
    frame->show();
}

void DateTimePickerControl::calendarPickerChanged()
{
    if (!m_calendarPicker)
        return;
    // The calendar picks the day; the time of day stays as it was.
    QDateTime value(m_calendarPicker->selectedDate(), dateValue.time());
    // An invalid combination leaves dateValue alone, and an unchanged one stays silent, so
    // onChange hears real changes only.
    if (!value.isValid() || value == dateValue)
        return;
    dateValue = value;
    refreshTitle();
    if (m_timeTextPicker) {
        // Without the blocker this write could come back through timeTextChanged() as if the user
        // had typed it.
        QSignalBlocker block(m_timeTextPicker);
        m_timeTextPicker->setTime(dateValue.time());
    }
    if (onChange)
        onChange(dateValue);
}

void DateTimePickerControl::timeTextChanged()
{
    if (!m_timeTextPicker)
        return;
    QTime picked = m_timeTextPicker->time();
    // With the seconds hidden, the stored ones are kept: 10:15:42 edited to 10:20 becomes
    // 10:20:42. Milliseconds are dropped to zero.
    QTime time(picked.hour(), picked.minute(), includesSeconds ? picked.second() : dateValue.time().second());
    QDateTime value(dateValue.date(), time);
    if (!value.isValid() || value == dateValue)
        return;
    dateValue = value;
    refreshTitle();
    if (m_calendarPicker) {
        QSignalBlocker block(m_calendarPicker);
        m_calendarPicker->setSelectedDate(dateValue.date());
    }
    if (onChange)
        onChange(dateValue);
}

}  // namespace zemblaro

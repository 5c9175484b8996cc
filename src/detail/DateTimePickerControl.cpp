#include "detail/DateTimePickerControl.h"

#include "detail/DetailCardHelpers.h"

#include <QCalendarWidget>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QTimeEdit>
#include <QTimer>

namespace zemblaro {

DateTimePickerControl::DateTimePickerControl(QWidget* parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("dateTimePicker"));
    connect(this, &QPushButton::clicked, this, &DateTimePickerControl::showPopover);
    refreshTitle();
}

void DateTimePickerControl::refreshTitle()
{
    if (showsPastAsNow && dateValue <= QDateTime::currentDateTime()) {
        setText(QString::fromUtf8(kNowTitle));
        return;
    }
    // Written with a fixed pattern, whatever the locale says.
    setText(dateValue.toString(includesSeconds ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                               : QStringLiteral("yyyy-MM-dd HH:mm")));
}

void DateTimePickerControl::update()
{
    refreshTitle();
    if (showsPastAsNow) {
        if (!m_nowTickTimer) {
            m_nowTickTimer = new QTimer(this);
            m_nowTickTimer->setInterval(15000);
            connect(m_nowTickTimer, &QTimer::timeout, this, &DateTimePickerControl::refreshTitle);
            m_nowTickTimer->start();
        }
    } else if (m_nowTickTimer) {
        m_nowTickTimer->stop();
        m_nowTickTimer->deleteLater();
        m_nowTickTimer = nullptr;
    }
}

void DateTimePickerControl::showPopover()
{
    if (m_popover)
        m_popover->deleteLater();
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("dateTimePopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QGridLayout(popover);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(8);

    auto* calendar = new QCalendarWidget(popover);
    calendar->setObjectName(QStringLiteral("calendarPicker"));
    calendar->setSelectedDate(dateValue.date());
    calendar->setGridVisible(false);
    auto* label = new QLabel(QString::fromUtf8(kTimeLabel), popover);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, secondaryLabelColor(palette()));
    label->setPalette(p);
    auto* time = new QTimeEdit(popover);
    time->setObjectName(QStringLiteral("timeTextPicker"));
    time->setDisplayFormat(includesSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    time->setTime(dateValue.time());

    layout->addWidget(calendar, 0, 0, 1, 3);
    layout->addWidget(label, 1, 0);
    layout->addWidget(time, 1, 1);
    layout->setColumnStretch(2, 1);

    connect(calendar, &QCalendarWidget::clicked, this, &DateTimePickerControl::calendarPickerChanged);
    connect(calendar, &QCalendarWidget::activated, this, &DateTimePickerControl::calendarPickerChanged);
    connect(time, &QTimeEdit::timeChanged, this, &DateTimePickerControl::timeTextChanged);
    m_popover = popover;
    m_calendar = calendar;
    m_time = time;
    popover->adjustSize();
    QPoint below = mapToGlobal(QPoint(0, height()));
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        below.setX(std::clamp(below.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
        if (below.y() + popover->height() > area.bottom())
            below.setY(mapToGlobal(QPoint(0, 0)).y() - popover->height());
    }
    popover->move(below);
    popover->show();
}

void DateTimePickerControl::calendarPickerChanged()
{
    if (!m_calendar)
        return;
    // The calendar edits the day; the time of day stays.
    QDateTime next(m_calendar->selectedDate(), dateValue.time());
    if (!next.isValid() || next == dateValue)
        return;
    dateValue = next;
    refreshTitle();
    if (onChange)
        onChange(dateValue);
}

void DateTimePickerControl::timeTextChanged()
{
    if (!m_time)
        return;
    QTime t = m_time->time();
    if (!includesSeconds)
        t = QTime(t.hour(), t.minute(), dateValue.time().second());
    const QDateTime next(dateValue.date(), t);
    if (!next.isValid() || next == dateValue)
        return;
    dateValue = next;
    refreshTitle();
    if (m_calendar)
        m_calendar->setSelectedDate(next.date());
    if (onChange)
        onChange(dateValue);
}

}  // namespace zemblaro

#pragma once

#include <QObject>
#include <QPointer>

class QScrollArea;

namespace zemblaro {

// Keeps the wheel scrolling the pane: a pop-up, number field or slider inside `area` that does
// not have the keyboard focus passes wheel turns to the pane instead of changing its value, so a
// user scrolling down a form never changes a setting on the way. A focused control still takes
// the wheel. Lives as long as the area (it is the area's child).
class ScrollWheelGuard final : public QObject
{
public:
    explicit ScrollWheelGuard(QScrollArea* area);
    ~ScrollWheelGuard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QScrollArea> m_area;
};

}  // namespace zemblaro

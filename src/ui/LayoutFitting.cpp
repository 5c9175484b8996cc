#include "ui/LayoutFitting.h"

#include <QEvent>
#include <QLayout>

namespace zemblaro {

namespace {

class LayoutFollower final : public QObject
{
public:
    LayoutFollower(QWidget& widget, std::function<void()> refit)
        : QObject(&widget)
        , m_widget(&widget)
        , m_refit(std::move(refit))
    {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::LayoutRequest && m_refit)
            m_refit();
        return false;
    }

private:
    QWidget* m_widget;
    std::function<void()> m_refit;
};

}  // namespace

void followLayout(QWidget& widget, std::function<void()> refit)
{
    new LayoutFollower(widget, std::move(refit));
}

void fitHeightToWidth(QWidget& window)
{
    if (QLayout* layout = window.layout())
        window.setFixedHeight(layout->totalHeightForWidth(window.width()));
}

}  // namespace zemblaro

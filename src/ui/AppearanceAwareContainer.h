#pragma once

#include <QWidget>

#include <functional>

namespace zemblaro {

// A container that reports when its palette changes (the desktop switched between light and
// dark), so that content whose colours were resolved when it was built can be built again.
class AppearanceAwareContainer final : public QWidget
{
public:
    using QWidget::QWidget;

    std::function<void()> onAppearanceChange;

protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace zemblaro

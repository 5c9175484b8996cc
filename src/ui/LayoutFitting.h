#pragma once

#include <QWidget>

#include <functional>

namespace zemblaro {

// Calls `refit` each time the layout of `widget` is to be redone (a text, a size or a widget's
// visibility below it changed), for as long as `widget` exists: for a size that another widget
// keeps from what this one needs, such as a minimum width that must also hold once texts posted
// after the widget was built have come. `refit` must not change `widget`'s own contents. Main
// thread only.
void followLayout(QWidget& widget, std::function<void()> refit);

// Gives a window of fixed width the height its layout needs at that width, so that its wrapped
// texts show all their lines: call it again whenever its texts change. Main thread only.
void fitHeightToWidth(QWidget& window);

}  // namespace zemblaro

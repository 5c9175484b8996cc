#pragma once

class QLayout;

namespace zemblaro {

// What becomes of the widgets of a layout that is emptied.
enum class RemovedWidgets
{
    // Deleted at once.
    deleteNow,
    // Hidden and taken out of their parent at once, deleted once the event loop runs again: for
    // a list that one of its own widgets empties from its own signal (a row's remove button).
    deleteLater,
};

// Takes every item out of `layout` and deletes it, with its widget as `widgets` says. Main
// thread only.
void clearLayout(QLayout& layout, RemovedWidgets widgets);

}  // namespace zemblaro

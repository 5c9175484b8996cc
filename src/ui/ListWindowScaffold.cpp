/*
 * Builds the common frame of a list window in separate steps that share no state: naming and
 * sizing the window, making the add button, setting up the list view and laying the parts out. The
 * caller supplies the list and the detail widget and passes them, with the button, to the
 * arranging step. That step installs the window's root layout, so it expects a window that has no
 * layout yet, and through it the parts end up owned by the window or by a box inside it.
 */
#include "ui/ListWindowScaffold.h"

#include <QBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QTreeView>

namespace zemblaro {

namespace {

// The window's margins and the room between the two sides and between the button and the list.
constexpr int kLeftMargin = 14;
constexpr int kTopMargin = 12;
constexpr int kRightMargin = 16;
constexpr int kBottomMargin = 14;
constexpr int kSideSpacing = 18;
constexpr int kButtonSpacing = 8;
// The detail side starts a little lower, level with the list's first row.
constexpr int kDetailInset = 4;
constexpr int kAddButtonWidth = 32;

QString rowStyleSheet(const QAbstractItemView& view, ListRows rows)
{
    // The rule's selector has to name the view's class, so a tree gets its own; any other view
    // gets the list's.
    const char* item = qobject_cast<const QTreeView*>(&view) ? "QTreeView::item" : "QListView::item";
    if (rows == ListRows::padded)
        return QString("%1 { height: 22px; padding-left: 4px; padding-right: 4px; }").arg(item);
    return QString("%1 { height: 22px; }").arg(item);
}

// The side in a box of its own, which takes its share of the width whatever its contents ask.
QWidget* equalSide(QWidget& window, QLayout* layout, int minimumWidth)
{
    auto* box = new QWidget(&window);
    box->setLayout(layout);
    // Ignored leaves the contents' width hint out of the sharing, so two boxes of equal stretch
    // come out equally wide; the minimum set next still holds.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    box->setMinimumWidth(minimumWidth);
    return box;
}

}  // namespace

void setUpListWindow(QWidget& window, const ListWindowSetup& setup)
{
    window.setObjectName(setup.objectName);
    window.setWindowTitle(setup.title);
    // A default QSize is -1 by -1 and thus not valid, so a size left out of the setup changes
    // nothing.
    if (setup.minimumSize.isValid())
        window.setMinimumSize(setup.minimumSize);
    if (setup.openingSize.isValid())
        window.resize(setup.openingSize);
}

QPushButton* makeAddButton(QWidget& window, const QString& title, const QString& tooltip, std::function<void()> onClick)
{
    auto* button = new QPushButton(title, &window);
    button->setObjectName("addButton");
    button->setToolTip(tooltip);
    button->setFixedWidth(kAddButtonWidth);
    // With the window as context, Qt drops the connection when the window goes; the lambda also
    // swallows the signal's checked flag.
    QObject::connect(button, &QPushButton::clicked, &window, [onClick] { onClick(); });
    return button;
}

void setUpListView(QAbstractItemView& view, const char* objectName, ListRows rows)
{
    view.setObjectName(objectName);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setAlternatingRowColors(true);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setTextElideMode(Qt::ElideRight);
    // Each class has its own setter for this and the base class has none. Equal heights let the
    // view measure one row instead of every row.
    if (auto* list = qobject_cast<QListView*>(&view))
        list->setUniformItemSizes(true);
    else if (auto* tree = qobject_cast<QTreeView*>(&view))
        tree->setUniformRowHeights(true);
    if (rows != ListRows::native)
        view.setStyleSheet(rowStyleSheet(view, rows));
}

void arrangeListWindow(QWidget& window,
                       QWidget* addButton,
                       QWidget* list,
                       QWidget* detail,
                       ListWindowWidths widths,
                       int minimumSideWidth)
{
    // Neither side has a parent yet; its widgets are adopted once it is set on a box or added to
    // the root layout.
    auto* left = new QVBoxLayout();
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(kButtonSpacing);
    left->addWidget(addButton, 0, Qt::AlignLeft);
    left->addWidget(list, 1);
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, kDetailInset, 0, 0);
    right->addWidget(detail);
    // Made after the sides, so that the equal arrangement's boxes take their widgets first.
    QWidget* leftBox = widths == ListWindowWidths::equal ? equalSide(window, left, minimumSideWidth) : nullptr;
    QWidget* rightBox = widths == ListWindowWidths::equal ? equalSide(window, right, minimumSideWidth) : nullptr;
    auto* root = new QHBoxLayout(&window);
    root->setContentsMargins(kLeftMargin, kTopMargin, kRightMargin, kBottomMargin);
    root->setSpacing(kSideSpacing);
    switch (widths) {
    case ListWindowWidths::even:
        root->addLayout(left, 1);
        root->addLayout(right, 1);
        break;
    case ListWindowWidths::fittedList:
        root->addLayout(left);
        root->addLayout(right, 1);
        break;
    case ListWindowWidths::equal:
        root->addWidget(leftBox, 1);
        root->addWidget(rightBox, 1);
        break;
    }
}

}  // namespace zemblaro

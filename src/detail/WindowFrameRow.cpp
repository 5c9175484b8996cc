/*
 * Builds a form row that shows an action's saved window frame beside buttons to pick a window or
 * restore it. The text is filled once at construction and rebuilt whenever the action's text
 * changes, so a pick that alters that text shows up without a direct call back into the row.
 */
#include "detail/WindowFrameRow.h"

#include "pickers/WindowFramePick.h"
#include "ui/Bindings.h"

#include "detail/FormParts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace zemblaro {

std::string windowFrameSummary(const AutoAction& action)
{
    std::string frame = savedWindowFrameText(action);
    return "  " + (frame.empty() ? QWidget::tr(kWindowFrameNotSet).toStdString() : frame);
}

// The returned row has no parent, so the caller must place or delete it; its children go with it.
// The action must not be null, as it is dereferenced here.
QWidget* makeWindowFrameRow(const std::shared_ptr<AutoAction>& action, DisposeBag& bag, PickerContext* pickers)
{
    auto* row = new QWidget;
    row->setObjectName("windowFrameRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Selectable, one line, scrolled rather than wrapped.
    auto* summary = new QLineEdit(row);
    summary->setObjectName("windowFrameSummary");
    summary->setReadOnly(true);
    summary->setFont(formparts::monospacedFont(12));
    summary->setFixedHeight(22);
    summary->setMinimumWidth(120);
    summary->setStyleSheet("QLineEdit#windowFrameSummary { border: 1px solid palette(mid); border-radius: 6px;"
                           " background: palette(base); }");

    auto* pick = new QPushButton(QWidget::tr(kPickWindowButtonTitle), row);
    pick->setObjectName("pickWindowButton");
    pick->setToolTip(QWidget::tr(kPickWindowToolTip));
    auto* restore = new QPushButton(QWidget::tr(kRestoreWindowButtonTitle), row);
    restore->setObjectName("restoreWindowButton");
    restore->setToolTip(QWidget::tr(kRestoreWindowToolTip));
    for (QPushButton* button : {pick, restore}) {
        button->setFont(formparts::sizedFont(formparts::kSmallControlPoints));
        button->setEnabled(pickers != nullptr);
    }
    layout->addWidget(summary, 1);
    layout->addWidget(pick);
    layout->addWidget(restore);

    // A weak pointer keeps this subscription from prolonging the action's life; once the action is
    // gone, updates are ignored.
    std::weak_ptr<AutoAction> weak = action;
    bag.insert(observeOnMain<std::string>(action->text, summary, [summary, weak](const std::string&) {
        if (auto a = weak.lock())
            summary->setText(QString::fromStdString(windowFrameSummary(*a)));
    }));
    summary->setText(QString::fromStdString(windowFrameSummary(*action)));

    // Without a picker context the buttons stay disabled and unconnected. With one, the handlers
    // keep a raw pointer to it, so it must outlive the row, and share ownership of the action.
    if (pickers) {
        QObject::connect(
            pick, &QPushButton::clicked, pick, [pickers, pick, action] { pickWindow(*pickers, pick, action); });
        QObject::connect(
            restore, &QPushButton::clicked, restore, [pickers, action] { restoreWindow(*pickers, action); });
    }
    return row;
}

}  // namespace zemblaro

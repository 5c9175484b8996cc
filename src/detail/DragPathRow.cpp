/*
 * Builds the form row for a recorded drag and the one-line text that sums it up. The row reads the
 * action through dragPathSummary and dragPoints, and reads it again when the observed point or
 * text changes, so the label and the thinning button follow the same data. Clicks go to recordDrag
 * and removeDragWaypoints along with the picker context, and a change to the point or text comes
 * back through the observers.
 */
#include "detail/DragPathRow.h"

#include "pickers/DragRecordingPick.h"
#include "ui/Bindings.h"
#include "ui/TailTruncatedLabel.h"

#include "core/DragWaypoint.h"
#include "detail/FormParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace zemblaro {

namespace {

// Cuts toward zero instead of rounding: 10.7 gives 10 and -3.7 gives -3.
long long whole(double value)
{
    return static_cast<long long>(std::trunc(value));
}

QLabel* summaryLabel(QWidget* parent, const char* name)
{
    auto* label = new TailTruncatedLabel(parent);
    label->setObjectName(name);
    label->setFont(formparts::monospacedFont(12));
    label->setFixedHeight(22);
    // The line takes the row's free width, as the location summary does; a narrow pane cuts it.
    label->setMinimumWidth(120);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label->setStyleSheet(QString("QLabel#%1 { border: 1px solid palette(mid); border-radius: 6px;"
                                 " background: palette(base); }")
                             .arg(name));
    return label;
}

QPushButton* smallButton(QWidget* parent, const char* name, const char* title, const char* tip)
{
    auto* button = new QPushButton(QWidget::tr(title), parent);
    button->setObjectName(name);
    button->setToolTip(QWidget::tr(tip));
    button->setFont(formparts::sizedFont(formparts::kSmallControlPoints));
    return button;
}

}  // namespace

std::string dragPathSummary(const AutoAction& action)
{
    Point start = action.currentPoint();
    std::vector<Point> path = dragPoints(action);
    // A start at the origin counts as unrecorded only when there is no path either; a drag from
    // (0, 0) with a path is still shown.
    if (start.x == 0 && start.y == 0 && path.empty())
        return "  " + QWidget::tr(kDragNotRecorded).toStdString();
    QString end = path.empty() ? QWidget::tr(kDragNoEnd)
                               : QString("(%1, %2)").arg(whole(path.back().x)).arg(whole(path.back().y));
    // The last path point is the end, so it is not counted as a waypoint. A start of (10.7, 20)
    // and three points ending at (300, 400) give start (10, 20), 2 waypoints and end (300, 400).
    // An empty path counts 0, not -1.
    return QWidget::tr(kDragSummaryFormat)
        .arg(whole(start.x))
        .arg(whole(start.y))
        .arg(path.empty() ? 0 : static_cast<long long>(path.size()) - 1)
        .arg(end)
        .toStdString();
}

QWidget* makeDragPathRow(const std::shared_ptr<AutoAction>& action, DisposeBag& bag, PickerContext* pickers)
{
    auto* row = new QWidget;
    row->setObjectName("dragPathRow");
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* summary = summaryLabel(row, "dragPathSummary");
    auto* record = smallButton(row, "recordDragButton", kRecordDragButtonTitle, kRecordDragToolTip);
    auto* thin = smallButton(row, "removeWaypointsButton", kRemoveWaypointsButtonTitle, kRemoveWaypointsToolTip);
    record->setEnabled(pickers != nullptr);
    layout->addWidget(summary, 1);
    layout->addWidget(record);
    layout->addWidget(thin);

    // Held weakly so the observers do not keep the action alive; a call that comes after it is
    // gone leaves the widgets as they are.
    std::weak_ptr<AutoAction> weak = action;
    auto refresh = [summary, thin, weak, pickers] {
        auto a = weak.lock();
        if (!a)
            return;
        summary->setText(QString::fromStdString(dragPathSummary(*a)));
        // A single path point is just the end, so there is nothing in between to remove.
        thin->setEnabled(pickers != nullptr && dragPoints(*a).size() >= 2);
    };
    bag.insert(observeOnMain<Point>(action->point, summary, [refresh](const Point&) { refresh(); }));
    bag.insert(observeOnMain<std::string>(action->text, summary, [refresh](const std::string&) { refresh(); }));
    refresh();

    if (pickers) {
        // Both buttons keep their action.
        QObject::connect(
            record, &QPushButton::clicked, record, [pickers, record, action] { recordDrag(*pickers, record, action); });
        QObject::connect(
            thin, &QPushButton::clicked, thin, [pickers, action] { removeDragWaypoints(*pickers, action); });
    }
    return row;
}

}  // namespace zemblaro

/*
 * Shows an action's scan area as text beside a button that starts picking it. The text is
 * recomputed from the action whenever its point or count changes, and once while the row is built.
 * A click passes the action to the pick, and whatever the pick changes in the point or count comes
 * back to the label through the same observers.
 */
#include "detail/ScanAreaRow.h"

#include "pickers/ScanAreaPick.h"
#include "ui/Bindings.h"

#include "detail/FormParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace zemblaro {

std::string scanAreaSummary(const AutoAction& action)
{
    Point p = action.currentPoint();
    // The test is exact and comes before truncation: (0, 5) counts as set, and (0.4, 0) is shown
    // as centre (0, 0).
    if (p.x == 0 && p.y == 0)
        return "  " + QWidget::tr(kScanAreaNotSet).toStdString();
    auto [width, height] = action.scanAreaSize();
    // Truncation goes toward zero, so 100.9 shows as 100 and -3.7 as -3. The casts to integers
    // matter because a large double passed to arg() would appear in exponent form.
    return QWidget::tr(kScanAreaSummaryFormat)
        .arg(static_cast<long long>(std::trunc(p.x)))
        .arg(static_cast<long long>(std::trunc(p.y)))
        .arg(static_cast<long long>(width))
        .arg(static_cast<long long>(height))
        .toStdString();
}

QWidget* makeScanAreaRow(const std::shared_ptr<AutoAction>& action,
                         DisposeBag& bag,
                         PickerContext* pickers,
                         QPointer<QAbstractButton>* lastPickButton)
{
    auto* row = new QWidget;
    row->setObjectName("scanAreaRow");
    // The summary takes the row's free width in a labelled row.
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* summary = new QLabel(row);
    summary->setObjectName("scanAreaSummary");
    summary->setFont(formparts::monospacedFont(12));
    summary->setFixedHeight(22);
    summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The style rule selects the label by its object name, so the name set above must match or the
    // border and background are lost.
    summary->setStyleSheet("QLabel#scanAreaSummary { border: 1px solid palette(mid); border-radius: 6px;"
                           " background: palette(base); }");

    auto* button = new QPushButton(QWidget::tr(kScanAreaPickButtonTitle), row);
    button->setObjectName("scanAreaPickButton");
    button->setEnabled(pickers != nullptr);
    button->setFont(formparts::sizedFont(formparts::kSmallControlPoints));

    layout->addWidget(summary, 1);
    layout->addWidget(button);

    std::weak_ptr<AutoAction> weak = action;
    // Ignores which value changed and rereads the whole action, so both observers can share it.
    // Once the action is gone, the last text stays.
    auto refresh = [summary, weak] {
        if (auto a = weak.lock())
            summary->setText(QString::fromStdString(scanAreaSummary(*a)));
    };
    bag.insert(observeOnMain<Point>(action->point, summary, [refresh](const Point&) { refresh(); }));
    bag.insert(observeOnMain<std::int64_t>(action->count, summary, [refresh](const std::int64_t&) { refresh(); }));
    // Fills the label at once, without relying on the observers to deliver a first value.
    refresh();

    // The context is captured as a plain pointer and must outlive the button.
    if (pickers) {
        // The button keeps its action: the pick finds it through the button's handler.
        QObject::connect(button, &QPushButton::clicked, button, [pickers, button, action] {
            pickScanArea(*pickers, button, action);
        });
    }
    if (lastPickButton)
        *lastPickButton = button;
    return row;
}

}  // namespace zemblaro

/*
 * Builds an editor row for an action's point, with values passing both ways. Changes to the point
 * are observed and written into the two fields as whole numbers, while typed text is parsed and
 * pushed back as a new point. The button takes a separate path and hands the action to the
 * position pick. The observation lives in the caller's bag, and the handlers check that the action
 * and the fields still exist before using them.
 */
#include "detail/PointRow.h"

#include "pickers/PointPick.h"
#include "ui/Bindings.h"
#include "ui/NumberField.h"

#include "core/NumberText.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/FormParts.h"
#include "detail/FormRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace zemblaro {

namespace {

QLineEdit* makeCoordinateField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFont(formparts::monospacedFont(12));
    field->setFixedWidth(64);
    // A comma here could be a decimal comma or an "x,y" pair, so it is not read at all; an empty
    // field has no coordinate either. Either keeps the stored one, and the field says so.
    markUnreadableNumbers(
        field, NumberKind::decimal, [](const std::string& text) { return coordinateFromText(text).has_value(); });
    return field;
}

QLabel* axisLabel(QWidget* parent, const char* title, const QPalette& palette)
{
    QLabel* label = formparts::label(QString::fromUtf8(title), 11, tertiaryLabelColor(palette));
    label->setParent(parent);
    return label;
}

// The field shows the coordinate truncated, unless the user is typing in it.
void showCoordinate(QLineEdit* field, double value)
{
    // The pointer is null once the row has been destroyed. Skipping a field being edited matters
    // because typing 12.5 pushes 12.5, and the observer would otherwise put 12 under the user's
    // cursor.
    if (!field || isBeingEdited(field))
        return;
    // A value with no whole-number form leaves the old text standing.
    auto whole = truncatedInteger(value);
    if (!whole)
        return;
    const QString text = QString::number(*whole);
    // Setting a line edit's text moves the cursor to the end and drops the selection and undo
    // history, so equal text is not written again.
    if (field->text() != text)
        field->setText(text);
}

}  // namespace

std::optional<double> coordinateFromText(const std::string& text)
{
    const QString trimmed = QString::fromStdString(text).trimmed();
    auto value = parseDecimal(trimmed.toStdString());
    // The finite check keeps inf and nan out of the stored point even when the parser accepts
    // them. For example, " 12.5 " is trimmed and gives 12.5.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

QWidget* makePointRow(const std::shared_ptr<AutoAction>& action,
                      DisposeBag& bag,
                      PickerContext* pickers,
                      QPointer<QAbstractButton>* lastPickButton,
                      const QPalette& palette)
{
    auto* row = new QWidget;
    row->setObjectName("pointRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    QLineEdit* x = makeCoordinateField(row, "pointXField");
    QLineEdit* y = makeCoordinateField(row, "pointYField");
    auto* pick = new QPushButton(QWidget::tr(kPickPositionButtonTitle), row);
    pick->setObjectName("pickPositionButton");
    pick->setFont(formparts::sizedFont(formparts::kSmallControlPoints));
    pick->setEnabled(pickers != nullptr);

    layout->addWidget(axisLabel(row, kPointRowXLabel, palette), 0, Qt::AlignVCenter);
    layout->addWidget(x, 0, Qt::AlignVCenter);
    // Adds 4 to the layout's own spacing of 6, so that 10 pixels separate the X field from the Y
    // label.
    layout->addSpacing(10 - layout->spacing());
    layout->addWidget(axisLabel(row, kPointRowYLabel, palette), 0, Qt::AlignVCenter);
    layout->addWidget(y, 0, Qt::AlignVCenter);
    layout->addWidget(pick, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    // Held weakly so that the typing handler does not keep a removed action alive.
    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLineEdit> wx(x), wy(y);
    bag.insert(observeOnMain<Point>(action->point, row, [wx, wy](const Point& p) {
        showCoordinate(wx, p.x);
        showCoordinate(wy, p.y);
    }));

    auto typed = [weak, wx, wy](const std::string&) {
        auto a = weak.lock();
        if (!a || !wx || !wy)
            return;
        const Point current = a->currentPoint();
        // Both fields are read whichever one changed. A field whose text is unreadable falls back
        // to the stored coordinate, so with (12, 30) stored, an empty X and 45 in Y give (12, 45).
        const Point next{coordinateFromText(wx->text().toStdString()).value_or(current.x),
                         coordinateFromText(wy->text().toStdString()).value_or(current.y)};
        // Observers hear only of real changes. With (12, 30) stored, retyping X as 12.0 parses to
        // the same point and pushes nothing.
        if (next == current)
            return;
        a->point.push(next);
    };
    new TextFieldChangeDelegate(x, typed);
    new TextFieldChangeDelegate(y, typed);

    // The click handler holds the context as a plain pointer, so the context has to outlive the
    // button.
    if (pickers) {
        // The button keeps its action: the pick finds it through the button's handler.
        QObject::connect(
            pick, &QPushButton::clicked, pick, [pickers, pick, action] { pickPoint(*pickers, pick, action); });
    }
    if (lastPickButton)
        *lastPickButton = pick;
    return row;
}

}  // namespace zemblaro

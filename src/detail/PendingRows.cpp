// The rows whose buttons start on-screen picks, on the builder's picker context, and the
// stand-in of the one row that is not built yet (the point row).
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DragPathRow.h"
#include "detail/ScanAreaRow.h"
#include "detail/WindowFrameRow.h"

#include <QLabel>

namespace zemblaro {

QLabel* ActionDetailBuilder::makePendingRowText() const
{
    auto* text = new QLabel(QString::fromUtf8(kPendingFormText));
    text->setObjectName(QStringLiteral("pendingFormText"));
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, secondaryLabelColor(m_palette));
    text->setPalette(p);
    return text;
}

QWidget* ActionDetailBuilder::makePointRow(const AutoActionPtr&, DisposeBag&)
{
    return makePendingRowText();
}

QWidget* ActionDetailBuilder::makeDragPathRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makeDragPathRow(action, bag, pickers);
}

QWidget* ActionDetailBuilder::makeScanAreaRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makeScanAreaRow(action, bag, pickers, &lastScanAreaPickButton);
}

QWidget* ActionDetailBuilder::makeWindowFrameRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makeWindowFrameRow(action, bag, pickers);
}

}  // namespace zemblaro

// The rows whose buttons start on-screen picks, on the builder's picker context, and the
// stand-in text of rows whose stores the builder was not given.
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DragPathRow.h"
#include "detail/PointRow.h"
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

QWidget* ActionDetailBuilder::makePointRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makePointRow(action, bag, m_services.pickers, &lastPointPickButton, m_palette);
}

QWidget* ActionDetailBuilder::makeDragPathRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makeDragPathRow(action, bag, m_services.pickers);
}

QWidget* ActionDetailBuilder::makeScanAreaRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makeScanAreaRow(action, bag, m_services.pickers, &lastScanAreaPickButton);
}

QWidget* ActionDetailBuilder::makeWindowFrameRow(const AutoActionPtr& action, DisposeBag& bag)
{
    return zemblaro::makeWindowFrameRow(action, bag, m_services.pickers);
}

}  // namespace zemblaro

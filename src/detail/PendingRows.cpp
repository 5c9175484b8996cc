// Stand-ins for rows and cards that other parts of the pane provide. Each shows that its part is
// not available yet; delete a stand-in here when the real row lands.
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"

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

QWidget* ActionDetailBuilder::makeDragPathRow(const AutoActionPtr&, DisposeBag&)
{
    return makePendingRowText();
}

QWidget* ActionDetailBuilder::makeScanAreaRow(const AutoActionPtr&)
{
    return makePendingRowText();
}

QWidget* ActionDetailBuilder::makeWindowFrameRow(const AutoActionPtr&, DisposeBag&)
{
    return makePendingRowText();
}

}  // namespace zemblaro

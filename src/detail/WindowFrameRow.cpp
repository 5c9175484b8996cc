#include "detail/WindowFrameRow.h"

#include "pickers/WindowFramePick.h"
#include "ui/Bindings.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace zemblaro {

std::string windowFrameSummary(const AutoAction& action)
{
    std::string frame = savedWindowFrameText(action);
    return "  " + (frame.empty() ? QWidget::tr(kWindowFrameNotSet).toStdString() : frame);
}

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
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    summary->setFont(mono);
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
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        button->setFont(small);
        button->setEnabled(pickers != nullptr);
    }
    layout->addWidget(summary, 1);
    layout->addWidget(pick);
    layout->addWidget(restore);

    std::weak_ptr<AutoAction> weak = action;
    bag.insert(observeOnMain<std::string>(action->text, summary, [summary, weak](const std::string&) {
        if (auto a = weak.lock())
            summary->setText(QString::fromStdString(windowFrameSummary(*a)));
    }));
    summary->setText(QString::fromStdString(windowFrameSummary(*action)));

    if (pickers) {
        QObject::connect(
            pick, &QPushButton::clicked, pick, [pickers, pick, action] { pickWindow(*pickers, pick, action); });
        QObject::connect(
            restore, &QPushButton::clicked, restore, [pickers, action] { restoreWindow(*pickers, action); });
    }
    return row;
}

}  // namespace zemblaro

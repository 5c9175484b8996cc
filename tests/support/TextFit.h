#pragma once

#include "ui/TailTruncatedLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

namespace zemblaro::testing {

namespace textfit {

inline std::string describe(const QWidget& w, const QString& text, const QString& why)
{
    return (QString(w.metaObject()->className()) + "#" + w.objectName() + " '" + text + "': " + why).toStdString();
}

inline QString sizes(int have, int need)
{
    return QString::number(have) + " of the " + QString::number(need) + " it needs";
}

// Whether `w` is the contents of a scroll area, which may be larger than its viewport: scrolling
// brings the rest into view.
inline bool scrolled(const QWidget& w)
{
    const QWidget* viewport = w.parentWidget();
    auto* area = viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->viewport() == viewport;
}

// How wide a push button's title and icon are, and how much room its frame leaves them.
inline std::pair<int, int> pushButtonRoom(const QPushButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    if (button.isFlat())
        option.features |= QStyleOptionButton::Flat;
    if (button.autoDefault() || button.isDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect room = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    QString title = button.text();
    title.remove(QChar('&'));
    int need = button.fontMetrics().horizontalAdvance(title);
    if (!button.icon().isNull())
        need += button.iconSize().width() + 4;
    return {room.width(), need};
}

inline int comboTextRoom(const QComboBox& combo)
{
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    option.currentText = combo.currentText();
    return combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo).width();
}

}  // namespace textfit

// The texts under `root` (a shown window, or a part of one) that a person does not see whole, as
// "Class#name 'text': why": a label narrower or lower than its text, a wrapped label shorter
// than its lines, a button, box or popup too narrow for its title, and a widget that reaches out
// of the widget it stands in (out of sight past the window's edge, say). The contents of a scroll
// area may reach past its viewport, since scrolling shows them; labels that cut their text short
// with an ellipsis on purpose are passed over. Empty when all fits. Reads the sizes as the
// layouts have made them: call it once the window is shown and its events are handled. Header
// only, for the test binaries that link Qt Widgets.
inline std::vector<std::string> cutTexts(const QWidget& root)
{
    using textfit::describe;
    using textfit::sizes;
    std::vector<std::string> cut;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w->isWindow() || !w->isVisibleTo(&root) || w->objectName().startsWith("qt_"))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !dynamic_cast<TailTruncatedLabel*>(label)) {
            if (!label->text().isEmpty() && label->pixmap().isNull()) {
                if (label->wordWrap()) {
                    const int need = label->heightForWidth(label->width());
                    if (label->height() + 1 < need)
                        cut.push_back(describe(
                            *label, label->text(), "wrapped into a height of " + sizes(label->height(), need)));
                } else {
                    const QSize need = label->sizeHint();
                    if (label->width() + 1 < need.width())
                        cut.push_back(
                            describe(*label, label->text(), "a width of " + sizes(label->width(), need.width())));
                    if (label->height() + 1 < label->fontMetrics().height())
                        cut.push_back(describe(*label,
                                               label->text(),
                                               "a height of " + sizes(label->height(), label->fontMetrics().height())));
                }
            }
        } else if (auto* push = qobject_cast<QPushButton*>(w)) {
            if (!push->text().isEmpty()) {
                const auto [room, need] = textfit::pushButtonRoom(*push);
                if (room < need)
                    cut.push_back(describe(*push, push->text(), "a title room of " + sizes(room, need)));
            }
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            auto* box = static_cast<QAbstractButton*>(w);
            const int need = box->sizeHint().width();
            if (!box->text().isEmpty() && box->width() + 1 < need)
                cut.push_back(describe(*box, box->text(), "a width of " + sizes(box->width(), need)));
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            const int need = tool->sizeHint().width();
            if (!tool->text().isEmpty() && tool->toolButtonStyle() != Qt::ToolButtonIconOnly
                && tool->width() + 1 < need)
                cut.push_back(describe(*tool, tool->text(), "a width of " + sizes(tool->width(), need)));
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            const int room = textfit::comboTextRoom(*combo);
            const int need = combo->fontMetrics().horizontalAdvance(combo->currentText());
            if (room < need)
                cut.push_back(describe(*combo, combo->currentText(), "a text room of " + sizes(room, need)));
        }
        if (auto* field = qobject_cast<QLineEdit*>(w)) {
            const int need = field->minimumSizeHint().height();
            if (field->height() + 1 < need)
                cut.push_back(describe(*field, field->text(), "a height of " + sizes(field->height(), need)));
        }
        // The room the widget stands in: its parent's, unless scrolling brings it into view.
        QWidget* parent = w->parentWidget();
        if (parent && w != &root && !textfit::scrolled(*w) && !qobject_cast<QAbstractScrollArea*>(parent)
            && !parent->rect().contains(w->geometry()))
            cut.push_back(describe(*w,
                                   "",
                                   QString("reaches out of %1#%2 (%3,%4 %5x%6 in %7x%8)")
                                       .arg(parent->metaObject()->className(), parent->objectName())
                                       .arg(w->x())
                                       .arg(w->y())
                                       .arg(w->width())
                                       .arg(w->height())
                                       .arg(parent->width())
                                       .arg(parent->height())));
    }
    return cut;
}

}  // namespace zemblaro::testing

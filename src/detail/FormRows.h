#pragma once

#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace zemblaro {

// A row of exclusive buttons, one per segment: the selected one is checked.
class SegmentedControl final : public QWidget
{
public:
    SegmentedControl(const std::vector<QString>& titles, int width, QWidget* parent = nullptr);

    int selectedIndex() const;
    void setSelectedIndex(int index);
    QAbstractButton* segment(int index) const;

    int count() const { return static_cast<int>(m_segments.size()); }

    // Called when the user picks another segment (not for setSelectedIndex).
    std::function<void(int)> onChange;

private:
    std::vector<QAbstractButton*> m_segments;
    QButtonGroup* m_group = nullptr;
};

// The small unit label after a number field ("ms", "times"): 11 pt, tertiary colour.
QLabel* makeUnitLabel(const QString& unit, const QPalette& palette);

// Views side by side, vertically centred, hugging their content.
QWidget* makeHStack(std::initializer_list<QWidget*> views, int spacing);

// Whether the user is editing the field: it has the focus, or would have it once its window is
// active again. A field being edited is never rewritten from the model.
bool isBeingEdited(const QWidget* field);

// A small push button of the forms' pick and list rows.
QAbstractButton* makeSmallButton(const QString& title);

}  // namespace zemblaro

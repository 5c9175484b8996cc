/*
 * Provides the shared controls of form rows: a segmented choice, unit labels, tight horizontal
 * boxes, small buttons and a test for a field in use. The segmented control keeps its buttons both
 * in a vector and in an exclusive group, with the vector index as the group id, so lookups by
 * index and reported clicks agree. User clicks travel from the group to onChange, while selection
 * from code stays silent.
 */
#include "detail/FormRows.h"

#include "detail/DetailCardHelpers.h"
#include "detail/FormParts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zemblaro {

SegmentedControl::SegmentedControl(const std::vector<QString>& titles, int width, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        // Expanding segments share out the fixed width set on the control below.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The id must equal the position in m_segments: selectedIndex and onChange report ids,
        // while setSelectedIndex and segment index the vector.
        m_group->addButton(button, static_cast<int>(i));
        layout->addWidget(button);
        m_segments.push_back(button);
    }
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // onChange is looked up at the click, so it can be assigned or replaced after construction.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (onChange)
            onChange(id);
    });
}

// Gives -1 while no segment is checked, which is the state after construction.
int SegmentedControl::selectedIndex() const
{
    return m_group->checkedId();
}

// An index outside the segments keeps the current selection, so -1 does not clear it.
void SegmentedControl::setSelectedIndex(int index)
{
    if (index >= 0 && index < count())
        m_segments[static_cast<std::size_t>(index)]->setChecked(true);
}

// Returns null for an index out of range, which the caller has to check.
QAbstractButton* SegmentedControl::segment(int index) const
{
    return index >= 0 && index < count() ? m_segments[static_cast<std::size_t>(index)] : nullptr;
}

QLabel* makeUnitLabel(const QString& unit, const QPalette& palette)
{
    auto* label = new QLabel(unit);
    label->setObjectName(QStringLiteral("unitLabel"));
    QFont f = QApplication::font();
    f.setPixelSize(11);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, tertiaryLabelColor(palette));
    label->setPalette(p);
    return label;
}

QWidget* makeHStack(std::initializer_list<QWidget*> views, int spacing)
{
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views)
        layout->addWidget(v, 0, Qt::AlignVCenter);
    // The fixed policy holds the box at its natural width; formparts::hstack instead lets it grow
    // and fills the rest with a stretch.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return box;
}

// A null field counts as not edited. The window's focusWidget still names the field while another
// window is active, when hasFocus is already false.
bool isBeingEdited(const QWidget* field)
{
    return field && (field->hasFocus() || (field->window() && field->window()->focusWidget() == field));
}

QAbstractButton* makeSmallButton(const QString& title)
{
    auto* button = new QPushButton(title);
    button->setFont(formparts::sizedFont(formparts::kSmallControlPoints));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace zemblaro

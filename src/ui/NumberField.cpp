#include "ui/NumberField.h"

#include "core/NumberText.h"

namespace zemblaro {

NumberField::NumberField(double fallback, QWidget* parent)
    : QLineEdit(parent)
    , m_fallback(fallback)
{
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (onValueChanged)
            onValueChanged(value());
    });
}

void NumberField::setValue(double v)
{
    setText(QString::fromStdString(compactString(v)));
}

double NumberField::value() const
{
    return parseDecimal(text().trimmed().toStdString()).value_or(m_fallback);
}

}  // namespace zemblaro

#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>

namespace zemblaro {

// A field for a decimal number that reads and writes "." whatever the process locale says.
// A text that is not a number gives the field's fallback.
class NumberField : public QLineEdit
{
public:
    explicit NumberField(double fallback, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const;
    // Called with the value on every change of the text.
    std::function<void(double)> onValueChanged;

private:
    double m_fallback;
};

}  // namespace zemblaro

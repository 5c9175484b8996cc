#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

namespace zemblaro {

// What a number field takes. A comma means the decimal point in a decimal field; in a whole
// number it could be a decimal or a thousands separator, so there it is not a number.
enum class NumberKind
{
    decimal,
    whole
};

// The tooltip and accessible description of a field whose text is not a number of its kind.
inline constexpr const char* kNotADecimalNumberText = "Not a number — the last value is kept";
inline constexpr const char* kNotAWholeNumberText = "Not a whole number (digits only) — the last value is kept";

// Marks `field` while `readable` answers false for its text: the text (and the frame, while the
// field has the focus) turns red, and the tooltip and accessible description say that the field
// keeps its last stored value; the property "unreadableNumber" is true meanwhile. Asked on every
// change of the text, typed or set, so the mark goes as soon as the field shows a number again.
// The mark lives as long as the field.
void markUnreadableNumbers(QLineEdit* field, NumberKind kind, std::function<bool(const std::string&)> readable);

// Whether `field` carries that mark now.
bool showsUnreadableNumber(const QLineEdit* field);

// A field for one number that reads and writes "." whatever the process locale says, and takes a
// decimal comma where it takes a decimal (ui/NumberReading.h). An empty field gives its
// fallback; a text that is not a number is marked and stores nothing.
class NumberField : public QLineEdit
{
public:
    NumberField(double fallback, NumberKind kind, QWidget* parent = nullptr);

    void setValue(double value);
    // The number the text stands for; nothing when it is not one.
    std::optional<double> value() const;
    // Called with the value on every typed change of the text that reads as a number.
    std::function<void(double)> onValueChanged;

private:
    double m_fallback;
    NumberKind m_kind;
};

}  // namespace zemblaro

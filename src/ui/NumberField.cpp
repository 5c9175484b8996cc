/*
 * Marks a line edit while its text does not read as a number. A helper object, a child of the
 * field, tests the text on every change and leaves its state in a dynamic property, through which
 * other code can ask for it. NumberField is a line edit that puts this helper on itself with its
 * own value() as the test. Its callback hangs on textEdited, which Qt sends for typing but not for
 * setText, so setValue updates the mark without calling back.
 */
#include "ui/NumberField.h"

#include "ui/NumberReading.h"

#include "core/NumberText.h"

#include <QPointer>

namespace zemblaro {

namespace {

constexpr const char* kUnreadableProperty = "unreadableNumber";

// The red the windows use for errors.
const QColor kUnreadableTextColor(255, 59, 48);

// Remembers what the field looked like before it was marked, to give it back.
class UnreadableNumberMark final : public QObject
{
public:
    UnreadableNumberMark(QLineEdit* field, NumberKind kind, std::function<bool(const std::string&)> readable)
        : QObject(field)
        , m_field(field)
        , m_kind(kind)
        , m_readable(std::move(readable))
    {
        connect(field, &QLineEdit::textChanged, this, [this] { update(); });
        // The text already in the field sends no signal, so it is tested once here.
        update();
    }

private:
    void update()
    {
        if (!m_field || !m_readable)
            return;
        const bool readable = m_readable(m_field->text().toStdString());
        // Goes on only when the state flips. Without this, a second unreadable text in a row would
        // save the red palette as the look to restore.
        if (readable == !m_marked)
            return;
        if (!readable) {
            m_palette = m_field->palette();
            m_toolTip = m_field->toolTip();
            m_description = m_field->accessibleDescription();
            QPalette red = m_palette;
            red.setColor(QPalette::Text, kUnreadableTextColor);
            // The frame of a field being typed in takes the highlight colour: red as well.
            red.setColor(QPalette::Highlight, kUnreadableTextColor);
            m_field->setPalette(red);
            const QString why
                = QString::fromUtf8(m_kind == NumberKind::whole ? kNotAWholeNumberText : kNotADecimalNumberText);
            m_field->setToolTip(why);
            m_field->setAccessibleDescription(why);
        } else {
            m_field->setPalette(m_palette);
            m_field->setToolTip(m_toolTip);
            m_field->setAccessibleDescription(m_description);
        }
        m_marked = !readable;
        m_field->setProperty(kUnreadableProperty, m_marked);
    }

    QPointer<QLineEdit> m_field;
    NumberKind m_kind;
    std::function<bool(const std::string&)> m_readable;
    bool m_marked = false;
    QPalette m_palette;
    QString m_toolTip;
    QString m_description;
};

}  // namespace

void markUnreadableNumbers(QLineEdit* field, NumberKind kind, std::function<bool(const std::string&)> readable)
{
    if (field)
        new UnreadableNumberMark(field, kind, std::move(readable));
}

bool showsUnreadableNumber(const QLineEdit* field)
{
    // A field that never had a mark lacks the property; the invalid variant then reads as false.
    return field && field->property(kUnreadableProperty).toBool();
}

NumberField::NumberField(double fallback, NumberKind kind, QWidget* parent)
    : QLineEdit(parent)
    , m_fallback(fallback)
    , m_kind(kind)
{
    // The mark calls value() at once, so it has to come after m_fallback and m_kind are set.
    markUnreadableNumbers(this, kind, [this](const std::string&) { return value().has_value(); });
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (auto v = value(); v && onValueChanged)
            onValueChanged(*v);
    });
}

void NumberField::setValue(double v)
{
    setText(QString::fromStdString(compactString(v)));
}

std::optional<double> NumberField::value() const
{
    const std::string typed = text().toStdString();
    if (m_kind == NumberKind::decimal) {
        // Tested first because readFieldDecimal gives nothing for an empty text, which would mark
        // an empty field as unreadable.
        if (text().trimmed().isEmpty())
            return m_fallback;
        return readFieldDecimal(typed);
    }
    // The 0 only gets an empty text past the check; the last line replaces it with m_fallback,
    // which is a double and need not be whole.
    auto whole = readWholeNumber(typed, true, 0);
    if (!whole)
        return std::nullopt;
    return text().trimmed().isEmpty() ? m_fallback : static_cast<double>(*whole);
}

}  // namespace zemblaro

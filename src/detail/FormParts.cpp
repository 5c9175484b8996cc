/*
 * Makes the small pieces the forms are put together from: fonts, coloured labels, boxes of views,
 * and the text of numbers and colours. The label and box builders return widgets without a parent,
 * so the caller has to place them in a layout or own them. The number formatters go through
 * std::to_chars, which ignores the locale.
 */
#include "detail/FormParts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <charconv>
#include <cstdio>

namespace zemblaro::formparts {

QFont sizedFont(int points, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(points);
    f.setWeight(weight);
    return f;
}

QFont monospacedFont(int points, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(points);
    f.setWeight(weight);
    return f;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Starts from the widget's own palette so its other colours stay. Both roles are set because
    // labels draw with WindowText and text fields with Text.
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

QLabel* label(const QString& text, int points, const QColor& color, const char* objectName)
{
    auto* l = new QLabel(text);
    if (objectName)
        l->setObjectName(QString::fromUtf8(objectName));
    l->setFont(sizedFont(points));
    setTextColor(l, color);
    return l;
}

QWidget* hstack(std::initializer_list<QWidget*> views, int spacing, bool top)
{
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views)
        layout->addWidget(v, 0, top ? Qt::AlignTop : Qt::AlignVCenter);
    // Takes up the spare width, so the views stay together at the left when the box is stretched.
    layout->addStretch(1);
    return box;
}

QWidget* vstack(std::initializer_list<QWidget*> views, int spacing)
{
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views)
        layout->addWidget(v, 0, Qt::AlignLeft);
    return box;
}

QString fixed(double value, int decimals)
{
    std::array<char, 64> buffer{};
    auto [end, ec]
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // A value too long for the buffer, such as 1e70 with its 71 digits, is shown as a dash.
    if (ec != std::errc())
        return QStringLiteral("—");
    return QString::fromLatin1(buffer.data(), static_cast<int>(end - buffer.data()));
}

// For example 0.50 becomes "0.5" and 1234567 becomes "1.23457e+06".
std::string shortest(double value)
{
    // "%g": six significant digits, no trailing zeros.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    if (ec != std::errc())
        return "0";
    return std::string(buffer.data(), end);
}

std::string hexText(const OCRColor& color)
{
    // Room for seven characters and the terminator. Components (300, 5, 255) give "#2C05FF", since
    // the low eight bits of 300 are 44.
    std::array<char, 8> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "#%02X%02X%02X", color.r & 0xFF, color.g & 0xFF, color.b & 0xFF);
    return buffer.data();
}

}  // namespace zemblaro::formparts

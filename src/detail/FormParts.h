#pragma once

#include "ui/MatImage.h"

#include "core/OCRFilter.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <initializer_list>
#include <optional>
#include <string>

class QWidget;

namespace zemblaro::formparts {

// Small pieces shared by the image, filter, AI and capture cards.

inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The text size of small controls (the forms' pick and record buttons).
inline constexpr int kSmallControlPoints = 11;

// A font of the application's family at `points` screen points (logical pixels here).
QFont sizedFont(int points, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(int points, QFont::Weight weight = QFont::Normal);

void setTextColor(QWidget* widget, const QColor& color);

// A label of `points` in `color`.
QLabel* label(const QString& text, int points, const QColor& color, const char* objectName = nullptr);

// Views side by side (or stacked), centred on the cross axis unless `top`.
QWidget* hstack(std::initializer_list<QWidget*> views, int spacing, bool top = false);
QWidget* vstack(std::initializer_list<QWidget*> views, int spacing);

// "%.2f" and "%.1f" of a value, independent of the locale.
QString fixed(double value, int decimals);
// "%g" of a value, independent of the locale.
std::string shortest(double value);

// "#RRGGBB" of a colour, each component taken as its low eight bits.
std::string hexText(const OCRColor& color);

using zemblaro::imageFromMat;
using zemblaro::matFromImage;

}  // namespace zemblaro::formparts

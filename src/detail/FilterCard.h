#pragma once

#include "detail/OCRFilterAccess.h"

#include <QImage>

namespace zemblaro {

// Texts of the "Image Filters" card.
inline constexpr const char* kFilterOriginal = "Original";
inline constexpr const char* kFilterBinarize = "Binarize";
inline constexpr const char* kFilterColor = "Color (HSV)";
inline constexpr const char* kContrastLabel = "Contrast";
inline constexpr const char* kToleranceLabel = "Tolerance";
inline constexpr const char* kPickColorTitle = "💧 Pick Color";

// `image` under the action's current filter, at the same size; the image itself without a filter
// or when the filter cannot be applied.
QImage filteredPreviewImage(const QImage& image, const OCRFilterAccess& access);
// The same on the settings directly (the template previews use it).
QImage filteredImage(const QImage& image, const OCRFilterSettings& settings);

}  // namespace zemblaro

#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>

namespace zemblaro {

// Pictures between the stores' 8-bit BGR(A) matrices and Qt images. An empty matrix gives a null
// image and the other way round; a matrix of another depth or channel count gives a null image.
// Pictures are read through the stores (their decoder refuses what is too large), never loaded
// by Qt from the files.
QImage imageFromMat(const cv::Mat& mat);
cv::Mat matFromImage(const QImage& image);

}  // namespace zemblaro

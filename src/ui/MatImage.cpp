/*
 * Converts pictures both ways by laying a borrowed view over the source's pixels and then copying
 * it, so that each result owns its memory.
 */
#include "ui/MatImage.h"

#include <opencv2/imgproc.hpp>

namespace zemblaro {

QImage imageFromMat(const cv::Mat& mat)
{
    if (mat.empty() || mat.depth() != CV_8U)
        return {};
    cv::Mat bgra;
    if (mat.channels() == 4)
        bgra = mat;
    else if (mat.channels() == 3)
        cv::cvtColor(mat, bgra, cv::COLOR_BGR2BGRA);
    else if (mat.channels() == 1)
        cv::cvtColor(mat, bgra, cv::COLOR_GRAY2BGRA);
    else
        return {};
    // Qt's ARGB32 is B G R A in memory on little-endian machines, the matrix's own order.
    QImage view(bgra.data, bgra.cols, bgra.rows, static_cast<qsizetype>(bgra.step), QImage::Format_ARGB32);
    // The view only points into bgra, which ends with this call, so the pixels have to be copied
    // out here.
    return view.copy();
}

cv::Mat matFromImage(const QImage& image)
{
    if (image.isNull())
        return {};
    // Fixes the format at four bytes a pixel, which the CV_8UC4 view below relies on.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    cv::Mat view(argb.height(),
                 argb.width(),
                 CV_8UC4,
                 const_cast<uchar*>(argb.constBits()),
                 static_cast<size_t>(argb.bytesPerLine()));
    return view.clone();
}

}  // namespace zemblaro

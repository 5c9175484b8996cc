#pragma once

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace zemblaro::testing {

// One line of text drawn by renderText: its left edge, its baseline and its size in pixels.
struct TextLine
{
    std::string text;
    int x = 0;
    int baseline = 0;
    int pixelSize = 28;
};

// A width x height picture (CV_8UC4, B G R A), black text on white, drawn by ImageMagick with
// the Noto CJK font, which has both Latin and Hangul. Empty when drawing fails.
cv::Mat renderText(int width, int height, const std::vector<TextLine>& lines);

}  // namespace zemblaro::testing

/*
 * Draws lines of text by running ImageMagick's convert into a temporary PNG, reads that file back
 * with OpenCV and adds an alpha channel. A failed run, a timeout or an unreadable file gives an
 * empty matrix, so callers should test empty() before using the pixels.
 */
#include "RenderedText.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zemblaro::testing {

namespace {

constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

}  // namespace

cv::Mat renderText(int width, int height, const std::vector<TextLine>& lines)
{
    TempDir dir;
    const std::string out = (dir.path() / "text.png").string();
    std::vector<std::string> argv{"convert",
                                  "-size",
                                  std::to_string(width) + "x" + std::to_string(height),
                                  "xc:white",
                                  "-font",
                                  kFont,
                                  "-fill",
                                  "black"};
    for (const TextLine& line : lines) {
        // -pointsize holds for the operations after it, so it has to stand before the -annotate of
        // its own line.
        argv.insert(argv.end(),
                    {"-pointsize",
                     std::to_string(line.pixelSize),
                     "-annotate",
                     "+" + std::to_string(line.x) + "+" + std::to_string(line.baseline),
                     line.text});
    }
    // Eight-bit RGB, so that the picture reads back the same on every ImageMagick.
    argv.insert(argv.end(), {"-depth", "8", "-type", "TrueColor", out});
    const ProcessResult result = runProcess(argv, {}, {}, std::chrono::seconds(30));
    if (!result.finished || result.exitCode != 0)
        return {};
    cv::Mat picture = cv::imread(out, cv::IMREAD_COLOR);
    // cvtColor throws on an empty matrix, so this test has to come before it.
    if (picture.empty())
        return {};
    cv::Mat bgra;
    // The file is read as three channels; the conversion adds an alpha of 255.
    cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

}  // namespace zemblaro::testing

#include "assisted/TableCaptureAction.h"
#include "core/TableCaptureSettings.h"

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

struct GridCase
{
    std::string name;
    std::int64_t rows;
    std::int64_t cols;
    std::vector<double> rowLines;
    std::vector<double> colLines;
    // Expected x edges of the first row and y edges of the first column.
    std::vector<int> xs;
    std::vector<int> ys;
};

TEST(TableCells, CutTheCaptureAtTheDividers)
{
    const std::vector<GridCase> cases{
        {"single cell", 1, 1, {}, {}, {0, 200}, {0, 100}},
        {"uneven dividers", 2, 3, {0.25}, {0.1, 0.5}, {0, 20, 100, 200}, {0, 25, 100}},
        // Equal dividers give an empty cell, which is kept so the columns stay aligned.
        {"duplicate divider", 1, 3, {}, {0.5, 0.5}, {0, 100, 100, 200}, {0, 100}},
        // A divider list of the wrong length falls back to even dividers.
        {"wrong count", 2, 2, {0.1, 0.2, 0.3}, {}, {0, 100, 200}, {0, 50, 100}},
    };
    for (const GridCase& c : cases) {
        TableCaptureSettings settings;
        settings.rows = c.rows;
        settings.cols = c.cols;
        settings.rowLines = c.rowLines;
        settings.colLines = c.colLines;
        const auto cells = tableCellRects(settings, 200, 100);
        ASSERT_EQ(cells.size(), c.ys.size() - 1) << c.name;
        std::vector<int> xs{0};
        for (const cv::Rect& cell : cells.front())
            xs.push_back(cell.x + cell.width);
        std::vector<int> ys{0};
        for (const auto& row : cells) {
            ASSERT_EQ(row.size(), c.xs.size() - 1) << c.name;
            ys.push_back(row.front().y + row.front().height);
        }
        EXPECT_EQ(xs, c.xs) << c.name;
        EXPECT_EQ(ys, c.ys) << c.name;
    }
}

TEST(TableCells, JoinTheLinesInReadingOrder)
{
    const std::vector<OCRObservation> lines{
        {{"second"}, Rect{0, 40, 80, 20}}, {{}, Rect{0, 80, 80, 20}}, {{"first"}, Rect{0, 0, 80, 20}}};
    EXPECT_EQ(tableCellText(lines), "first second");
    EXPECT_EQ(tableCellText({}), "");
}

}  // namespace
}  // namespace zemblaro::testing

/*
 * Turns a screen area into table rows. runTableCapture finds the referenced table, decodes its
 * grid settings and takes one screenshot, which tableCellRects divides into cells. Each cell
 * passes through withoutRuledLines, gets a frame, is recognised, and is flattened to one string by
 * tableCellText. The rows stay in memory until the last cell is read and then go to the capture
 * store in a single append, so a stop part-way appends nothing.
 */
#include "assisted/TableCaptureAction.h"

#include "core/TableCaptureSettings.h"
#include "engine/AutomationRunner.h"
#include "stores/Placeholders.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/OCRScoring.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace {

// The share of a cell's side, at each end, where ruled lines are looked for.
constexpr double kRuleBand = 0.2;
// A pixel line counts as ruled when this share of it differs clearly from the cell's background.
constexpr double kRuleCover = 0.7;

// A copy of the cell with the grid's ruled lines near its edges painted in the background
// colour: the dividers of a drawn table rarely fall exactly on the configured fractions, and a
// line at the edge reads as "|" or hides the text from the recogniser.
cv::Mat withoutRuledLines(const cv::Mat& cell)
{
    // The cell may be a view into the screenshot's pixels, so the painting is done on a deep copy.
    cv::Mat image = cell.clone();
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    // The background is taken as pure white or pure black, whichever half the mean grey falls in.
    // With a mean of 200 it is 255, and a pixel then differs when its grey is 158 or darker.
    const double background = cv::mean(grey)[0] >= 128 ? 255 : 0;
    cv::Mat differs = cv::abs(grey - background) > 96;
    const cv::Scalar fill = background > 0 ? cv::Scalar(255, 255, 255, 255) : cv::Scalar(0, 0, 0, 255);
    // A cell 32 pixels high gets bands of 6 rows at the top and bottom. The minimum of 1 keeps the
    // outermost line checked in cells under 5 pixels.
    const int bandRows = std::max(1, static_cast<int>(grey.rows * kRuleBand));
    const int bandCols = std::max(1, static_cast<int>(grey.cols * kRuleBand));
    std::vector<int> ruledRows;
    std::vector<int> ruledCols;
    for (int y = 0; y < grey.rows; ++y) {
        // Only the bands are searched, so a long stroke in the middle of the cell is kept as
        // content.
        if ((y < bandRows || y >= grey.rows - bandRows) && cv::countNonZero(differs.row(y)) >= kRuleCover * grey.cols)
            ruledRows.push_back(y);
    }
    for (int x = 0; x < grey.cols; ++x) {
        if ((x < bandCols || x >= grey.cols - bandCols) && cv::countNonZero(differs.col(x)) >= kRuleCover * grey.rows)
            ruledCols.push_back(x);
    }
    // Both lists come from the mask made before any painting, so clearing a row cannot lower the
    // coverage of a column that crosses it.
    for (int y : ruledRows)
        image.row(y).setTo(fill);
    for (int x : ruledCols)
        image.col(x).setTo(fill);
    return image;
}

// Pixel edges of the cells along one axis: 0, the dividers, the full length.
std::vector<int> cellEdges(const std::vector<double>& lines, std::int64_t count, int length)
{
    std::vector<double> dividers = lines;
    // The configured dividers count only when there is exactly one fewer than the cells, so 3 rows
    // need 2. Any other number falls back to an even grid.
    if (static_cast<std::int64_t>(dividers.size()) != count - 1)
        dividers = TableCaptureSettings::evenGridLines(count);
    std::vector<int> edges{0};
    // Rounds each fraction to a pixel: 0.333 of 100 gives 33. A fraction outside 0 to 1 lands on
    // the nearest end.
    for (double line : dividers)
        edges.push_back(std::clamp(static_cast<int>(std::lround(line * length)), 0, length));
    edges.push_back(length);
    return edges;
}

}  // namespace

std::vector<std::vector<cv::Rect>> tableCellRects(const TableCaptureSettings& settings, int width, int height)
{
    // A count of 0 or less becomes 1, so there is at least one cell on each axis.
    const std::int64_t rows = std::clamp<std::int64_t>(settings.rows, 1, TableCaptureSettings::maxGridCount);
    const std::int64_t cols = std::clamp<std::int64_t>(settings.cols, 1, TableCaptureSettings::maxGridCount);
    const std::vector<int> ys = cellEdges(settings.rowLines, rows, height);
    const std::vector<int> xs = cellEdges(settings.colLines, cols, width);
    std::vector<std::vector<cv::Rect>> cells;
    // There is one more edge than there are cells, so the loops stop one short of the last edge.
    for (std::size_t r = 0; r + 1 < ys.size(); ++r) {
        std::vector<cv::Rect>& row = cells.emplace_back();
        // Neighbours share an edge: 0, 33, 100 gives widths 33 and 67 with no gap. A divider
        // placed before its predecessor would give a negative size, which is cut to 0.
        for (std::size_t c = 0; c + 1 < xs.size(); ++c)
            row.emplace_back(xs[c], ys[r], std::max(0, xs[c + 1] - xs[c]), std::max(0, ys[r + 1] - ys[r]));
    }
    return cells;
}

std::string tableCellText(const std::vector<OCRObservation>& observations)
{
    std::string text;
    // Lines without a usable best reading are skipped before the space is added, so they leave no
    // double spaces. A cell with no readable line gives an empty string.
    for (const OCRObservation& line : OCRScoring::inReadingOrder(observations)) {
        if (line.candidates.empty() || line.candidates.front().empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += line.candidates.front();
    }
    return text;
}

void runTableCapture(const ActionContext& context, const AssistedActionServices& services)
{
    AutomationRunner& runner = context.runner;
    TableStore& tables = services.tables;
    const std::string reference = tableCaptureTableId(*context.action);
    const auto table = reference.empty() ? std::nullopt : tables.tableWithIdString(reference);
    if (!table || !table->captureAction) {
        runner.log(kTableCaptureNoTable);
        return;
    }
    const AutoAction& captureAction = *table->captureAction;
    TableCaptureSettings settings = TableCaptureSettings::decode(captureAction.currentText());
    settings.fitColumnNames();
    const auto [w, h] = captureAction.scanAreaSize();
    if (w <= 0 || h <= 0) {
        runner.log(kTableCaptureNoScanArea);
        return;
    }
    ScreenCapture& screen = services.capture;
    const Rect rect = ScreenCapture::captureRect(captureAction.currentPoint(), w, h, screen.mainScreenHeight());
    auto shot = screen.captureScreen(rect, screen.backingScaleFactor(rect), false);
    if (!shot || shot->image.empty()) {
        runner.log(kTableCaptureFailed);
        return;
    }

    TextRecognizer& recognizer = services.recognizer;
    std::vector<std::vector<std::string>> rows;
    // The grid is laid over the image's own pixel size, not w and h, because a backing scale above
    // 1 yields more pixels than the scan area has units.
    for (const auto& cellRow : tableCellRects(settings, shot->image.cols, shot->image.rows)) {
        std::vector<std::string>& row = rows.emplace_back();
        for (const cv::Rect& cell : cellRow) {
            // Checked before each cell because recognition is the repeated work here. Returning
            // drops the rows read so far.
            if (context.stopToken.stop_requested())
                return;
            // An empty cell still adds an empty text, so the later cells of the row keep their
            // column.
            if (cell.width <= 0 || cell.height <= 0) {
                row.emplace_back();
                continue;
            }
            // A white frame keeps text near the cell's border from being trimmed as cut off.
            cv::Mat padded;
            // The ruled lines are removed before the frame is added, since the search bands are
            // measured from the cell's own edges.
            cv::copyMakeBorder(withoutRuledLines(shot->image(cell)),
                               padded,
                               12,
                               12,
                               12,
                               12,
                               cv::BORDER_CONSTANT,
                               cv::Scalar(255, 255, 255, 255));
            row.push_back(tableCellText(recognizer.recognize(padded, {}, 1)));
        }
    }

    VariableStore& variables = services.variables;
    // Placeholders are filled in on a copy and only after recognition, so all rows of this capture
    // share the variable values found at that point.
    std::vector<TableVariableColumn> vars = settings.vars;
    for (TableVariableColumn& column : vars)
        column.value = substitutePlaceholders(column.value, variables);
    TableCaptureStore& captures = services.captures;
    // The clock is read once for the whole capture, and a supplied clock takes precedence over the
    // system one.
    const auto now = services.now ? services.now() : std::chrono::system_clock::now();
    const std::int64_t appended
        = captures.append(table->id, TableCaptureStore::timeText(now), vars, settings.colNames, rows);
    runner.log(std::string(kTableCaptureSavedPrefix) + table->name + kTableCaptureRowsInfix + std::to_string(appended)
               + kTableCaptureRowsSuffix);
}

}  // namespace zemblaro

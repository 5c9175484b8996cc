/*
 * Runs the table capture action end to end: a picture of a grid is shown in a window on a virtual
 * X server, the action is run through a runner, and the rows that reach the capture store are
 * compared with the drawn words. The fixture owns the server, window, recognizer and stores, and
 * SetUp passes them to the dispatcher as services. The action that is run carries only a reference
 * to a table; scan area, columns and variables are set on that table's own capture action. Log
 * lines are read from the shared logger under the runner's key.
 */
#include "assisted/AssistedActions.h"
#include "assisted/TableCaptureAction.h"
#include "core/TableCaptureSettings.h"
#include "engine/EngineDoubles.h"
#include "platform/x11/X11ScreenSource.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"
#include "vision/RenderedText.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

// After gtest: Xlib defines None and Bool as macros.
#include "support/X11TestWindow.h"
#include "support/Xvfb.h"

namespace zemblaro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A 2 x 3 grid of 150 x 60 cells with black divider lines, drawn at window (0, 0).
cv::Mat renderedGrid()
{
    // Five texts for six cells: row 2, column 3 stays blank, and the test expects it as an empty
    // string.
    cv::Mat picture = renderText(450,
                                 120,
                                 {{"Apple", 20, 42, 26},
                                  {"42", 170, 42, 26},
                                  {"사과", 320, 42, 26},
                                  {"Pear", 20, 102, 26},
                                  {"17", 170, 102, 26}});
    // Handed back undrawn, so that the check in SetUp reports a failed rendering.
    if (picture.empty())
        return picture;
    const cv::Scalar black(0, 0, 0, 255);
    // 120 / 2 = 60 and 450 / 3 = 150, so the lines fall on an even split and the test needs no
    // dividers of its own.
    cv::line(picture, {0, 60}, {449, 60}, black, 2);
    cv::line(picture, {150, 0}, {150, 119}, black, 2);
    cv::line(picture, {300, 0}, {300, 119}, black, 2);
    cv::rectangle(picture, cv::Rect(0, 0, 450, 120), black, 2);
    return picture;
}

// The grid in a real window at (200, 100); the capture reads the server's screen and real
// Tesseract reads each cell.
class TableCaptureOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.valid());
        ASSERT_FALSE(picture.empty());
        // The capture reads whatever the server shows, so the window has to be on screen before a
        // test runs.
        ASSERT_TRUE(window.waitShown());

        AssistedActionServices services{.tables = tables,
                                        .captures = captures,
                                        .capture = capture,
                                        .recognizer = recognizer,
                                        .variables = variables};
        registerAssistedActions(h.dispatcher, services);
        runner = &h.makeRunner();
        // The logger stores a line only while its key is capturing; without this, log() would miss
        // what the action writes.
        AppLogger::shared().setCapturing(runner->key(), true);
    }

    void TearDown() override
    {
        // TearDown also runs when an assertion stopped SetUp, and runner is still null then. The
        // logger is shared by the whole process, so capturing must not stay on.
        if (runner)
            AppLogger::shared().setCapturing(runner->key(), false);
    }

    void run(const std::string& text)
    {
        ActionFields fields;
        fields.text = text;
        runner->runHandler(makeAction(ActionType::plain(ActionType::Kind::tableCapture), "capture", fields), {});
    }

    std::vector<std::string> log() const { return messages(AppLogger::shared().lines(runner->key())); }

    // The order of these members matters. The window and the screen source take the server's
    // display, the window takes the picture, and the stores take references or pointers to stores
    // declared before them. Destruction runs backwards, so the server outlives its window.
    XvfbServer server{1024, 768};
    RunnerHarness h;
    cv::Mat picture = renderedGrid();
    X11TestWindow window{server.display(), 200, 100, picture};
    ScreenCapture capture{std::make_shared<X11ScreenSource>(server.display().c_str())};
    TextRecognizer recognizer{2};
    TableCaptureStore captures{h.dir.path() / "tables"};
    TableStore tables{h.dir.path(), TableStoreLinks{&captures, nullptr, nullptr, nullptr}};
    VariableImageStore variableImages{h.dir.path() / "variable-images"};
    VariableStore variables{h.dir.path() / "variables", variableImages};
    AutomationRunner* runner = nullptr;
};

TEST_F(TableCaptureOnX11, AppendsTheRecognisedCellsAndTheExpandedVariableColumns)
{
    const MacroTable table = tables.addTable(std::string("Fruit"));
    AutoAction& grid = *table.captureAction;
    // The scan area is the window: centre (425, 160), 450 x 120.
    grid.point.push(Point{425, 160});
    grid.setScanAreaSize(450, 120);
    setTableCaptureRows(grid, 2);
    setTableCaptureColumns(grid, 3);
    setTableCaptureColumnName(grid, 0, "name");
    setTableCaptureColumnName(grid, 1, "count");
    setTableCaptureColumnName(grid, 2, "korean");
    addTableCaptureVariable(grid);
    // Decoding the current text first keeps the rows, columns and names set above; only the
    // variable list is replaced.
    TableCaptureSettings settings = TableCaptureSettings::decode(grid.currentText());
    settings.vars = {{"shop", "store {city}"}};
    grid.text.push(settings.encode());
    variables.setValue("city", "Seoul", VariableType::text);

    run(tableCaptureReferenceText(table.id));

    const CapturedRows rows = captures.allRows(table.id);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_THAT(rows.columns, ::testing::IsSupersetOf({"shop", "name", "count", "korean"}));
    // Looks a column up by name, because the test does not fix the order of the columns. The name
    // must be one of those checked above.
    auto cell = [&](std::size_t row, const std::string& column) {
        const auto at = std::find(rows.columns.begin(), rows.columns.end(), column);
        return rows.rows[row][static_cast<std::size_t>(at - rows.columns.begin())];
    };
    EXPECT_EQ(cell(0, "shop"), "store Seoul");
    EXPECT_EQ(cell(0, "name"), "Apple");
    EXPECT_EQ(cell(0, "count"), "42");
    EXPECT_EQ(cell(0, "korean"), "사과");
    EXPECT_EQ(cell(1, "name"), "Pear");
    EXPECT_EQ(cell(1, "count"), "17");
    // The blank cell is kept as an empty string, so the row still has a value for each column.
    EXPECT_EQ(cell(1, "korean"), "");
    // One line for the whole capture, not one per row.
    EXPECT_THAT(log(), ElementsAre(std::string(kTableCaptureSavedPrefix) + "Fruit: 2 row(s) appended"));
}

TEST_F(TableCaptureOnX11, MissingTableLogsTheLineAndCapturesNothing)
{
    const MacroTable kept = tables.addTable(std::string("Kept"));
    // Three ways to name no table: no text, a value that is no id, and a well-formed id that no
    // table has. Each run logs one line.
    for (const std::string& text : {std::string(),
                                    std::string("@tableId=nonsense"),
                                    tableCaptureReferenceText("6F9619FF-8B86-D011-B42D-00C04FC964FF")}) {
        run(text);
    }
    EXPECT_THAT(log(), ElementsAre(kTableCaptureNoTable, kTableCaptureNoTable, kTableCaptureNoTable));
    // The only existing table must not be used in place of the one that was not found.
    EXPECT_FALSE(captures.exists(kept.id));
}

}  // namespace
}  // namespace zemblaro::testing

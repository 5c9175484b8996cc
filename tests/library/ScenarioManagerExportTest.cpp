/*
 * Exports a scenario to a JSON file and checks the outcome as raw bytes, as parsed fields and by
 * loading it into a second set of stores. The shared fixture prepares one scenario with an image
 * and table references, and the window's file chooser is replaced by a function so that no dialog
 * blocks; the last test drives the real dialog with a timer. The failure test relies on the file
 * being written elsewhere first and renamed at the end. Exports need one selected scenario, so
 * each window test shows the window before exporting.
 */
#include "library/ScenarioManagerExport.h"

#include "core/TableCaptureSettings.h"
#include "library/ScenarioManagerFixture.h"
#include "stores/ScenarioExchange.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

namespace zemblaro::testing {
namespace {

// Reads in binary mode so that the bytes are compared as they were written. A file that cannot be
// opened gives an empty string, which callers must tell apart from real content.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ScenarioExportFileName, NamesAreMadeSafeAndShort)
{
    // Makes 300 bytes of text, more than a file name may hold, with characters that must not be
    // cut in the middle.
    std::string hangul;
    for (int i = 0; i < 100; ++i)
        hangul += "가";  // three bytes each

    struct Case
    {
        std::string name;
        std::string expected;
    };

    // Slashes and control characters become "-", outer blanks are dropped, and a name with nothing
    // left becomes "scenario". The long name keeps 249 bytes, which is 83 whole characters; with
    // the five bytes of ".json" that makes 254. One byte more would fit into 255 but would split a
    // character.
    const Case cases[] = {
        {"Daily/Login", "Daily-Login.json"},
        {"a:b", "a:b.json"},
        {"  Login  ", "Login.json"},
        {"tab\there\nnew", "tab-here-new.json"},
        {"", "scenario.json"},
        {"   ", "scenario.json"},
        {"/", "-.json"},
        {hangul, hangul.substr(0, 249) + ".json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScenarioExport::suggestedFileName(c.name), c.expected) << c.name;
    // Single-byte characters can fill the name up to the limit, so here only the upper bound of
    // 255 bytes is checked.
    EXPECT_LE(ScenarioExport::suggestedFileName(std::string(400, 'x')).size(), 255u);
}

struct ExportFixture : ScenarioManagerFixture
{
    // A scenario with an image-carrying click and three table-capture actions: A, B, A again, then
    // one naming a table that no longer exists.
    Scenario makeScenario()
    {
        auto click = AutoAction::create(ActionType::plain(ActionType::Kind::click), "Press / release");
        cv::Mat noise(24, 24, CV_8UC3);
        // Random pixels make the later comparison meaningful; a plain image could match by chance
        // after a wrong read.
        cv::randu(noise, 0, 255);
        // The image is stored under the action's identifier, which is how the export finds it.
        EXPECT_TRUE(snapshots.save(noise, click->id()));
        tableA = tables.addTable(std::string("Prices"));
        tableB = tables.addTable(std::string("Stock"));
        // This table has to exist long enough to lend its identifier to an action. It is deleted
        // further down, which leaves a reference that leads nowhere.
        auto gone = tables.addTable(std::string("Gone"));
        auto capture = [](const std::string& id) {
            auto a = AutoAction::create(ActionType::plain(ActionType::Kind::tableCapture), "Capture");
            a->text.push(tableCaptureReferenceText(id));
            return a;
        };
        Scenario s{newIdentifier(),
                   "Daily/Login",
                   {click, capture(tableA.id), capture(tableB.id), capture(tableA.id), capture(gone.id)}};
        tables.deleteTables({gone.id});
        // The window and the export work on the stored tree, so the scenario has to be put there
        // before the window is shown.
        scenarios.setTree({s});
        scenarios.save();
        return s;
    }

    // Both tables are filled in by makeScenario and mean nothing before it has run.
    MacroTable tableA;
    MacroTable tableB;
};

TEST_F(ExportFixture, TheFileCarriesTheScenarioItsImagesAndItsTablesInFirstReferenceOrder)
{
    Scenario s = makeScenario();
    window->showSelecting(0);
    std::filesystem::path chosen = dir.path() / "out" / "Daily-Login.json";
    // The folder is made in advance, so the export needs to create only the file.
    std::filesystem::create_directories(chosen.parent_path());
    std::string suggested;
    // Stands in for the save dialog: it keeps the suggested name and answers with the path at
    // once.
    window->chooseExportFile = [&](const std::string& name) {
        suggested = name;
        return std::optional<std::filesystem::path>(chosen);
    };
    auto before = logged().size();
    window->exportSelectedScenario();
    EXPECT_EQ(suggested, "Daily-Login.json");
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"💾 Scenario exported: Daily/Login → Daily-Login.json"});

    // The bytes are examined before parsing, because escaped slashes and indentation can no longer
    // be seen in the parsed object.
    std::string bytes = readFile(chosen);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find('/', 0) != std::string::npos && bytes[bytes.find('/') - 1] != '\\', false)
        << "every / is written as \\/";
    EXPECT_NE(bytes.find("Daily\\/Login"), std::string::npos);
    EXPECT_NE(bytes.find("\n  "), std::string::npos) << "indented";
    auto root = Dictionary::parse(bytes);
    EXPECT_EQ(root["version"], 2);
    // A JSON 2.0 would also compare equal to 2, so the number's type is checked separately.
    EXPECT_TRUE(root["version"].is_number_integer());
    EXPECT_EQ(root["scenarioExport"], true);
    const auto& scenario = root["scenario"];
    EXPECT_EQ(scenario["id"], s.id);
    EXPECT_EQ(scenario["name"], "Daily/Login");
    EXPECT_FALSE(scenario.contains("kind"));
    // The click and the four captures are all written, including the one whose table is gone.
    ASSERT_EQ(scenario["actions"].size(), 5u);
    EXPECT_TRUE(scenario["actions"][0].contains("snapshotPNG"));
    EXPECT_FALSE(scenario["actions"][1].contains("snapshotPNG"));
    EXPECT_EQ(scenario["actions"][0]["id"], s.actions[0]->id());
    // The references run A, B, A, gone. A is listed once at its first place, B follows, and the
    // deleted table has no entry, which leaves two.
    ASSERT_EQ(root["tables"].size(), 2u);
    EXPECT_EQ(root["tables"][0]["id"], tableA.id);
    EXPECT_EQ(root["tables"][0]["name"], "Prices");
    EXPECT_EQ(root["tables"][1]["id"], tableB.id);
    EXPECT_TRUE(root["tables"][1]["action"].contains("actionType"));
    EXPECT_EQ(scenario["actions"][4]["text"], s.actions[4]->text.valueOr({}))
        << "the stale reference is exported as is";

    // Read back into another installation's stores: the same scenario, image and tables.
    OCRSnapshotStore otherSnapshots(dir.path() / "other-snapshots");
    TemplateImageStore otherTemplates(dir.path() / "other-templates");
    // The reader puts the embedded images into the other stores while the actions are being built,
    // so the image can be looked up right afterwards.
    auto back
        = Scenario::fromJSON(scenario, nullptr, actionImageReader(ActionImageStores{otherSnapshots, otherTemplates}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, s.name);
    ASSERT_EQ(back->actions.size(), s.actions.size());
    for (std::size_t i = 0; i < s.actions.size(); ++i) {
        EXPECT_EQ(back->actions[i]->name(), s.actions[i]->name());
        EXPECT_EQ(back->actions[i]->text.valueOr({}), s.actions[i]->text.valueOr({}));
    }
    auto original = snapshots.image(s.actions[0]->id());
    auto copied = otherSnapshots.image(back->actions[0]->id());
    ASSERT_TRUE(original && copied);
    // The infinity norm is the largest difference of any pixel channel, so zero means that the
    // images are identical.
    EXPECT_EQ(cv::norm(*original, *copied, cv::NORM_INF), 0.0);
    auto table = MacroTable::fromDict(root["tables"][0]);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "Prices");
    EXPECT_EQ(table->id, tableA.id);

    // A scenario without table-capture actions carries an empty list.
    auto plain = ScenarioExport::exportObject(
        Scenario{newIdentifier(), "Plain", {}}, tables.tables(), ActionImageStores{snapshots, templates});
    EXPECT_TRUE(plain["tables"].is_array());
    EXPECT_TRUE(plain["tables"].empty());
}

TEST_F(ExportFixture, AFailedWriteKeepsTheEarlierFileAndIsLogged)
{
    makeScenario();
    window->showSelecting(0);
    // The chosen name stands for a folder that holds an earlier file: the rename at the end fails.
    std::filesystem::path folder = dir.path() / "exports";
    std::filesystem::path target = folder / "Daily-Login.json";
    // Creates the target itself as a directory, not just its parent. With a file inside, it cannot
    // be replaced by a rename.
    std::filesystem::create_directories(target);
    {
        std::ofstream(target / "earlier") << "earlier";
    }
    window->chooseExportFile = [&](const std::string&) {
        return std::optional<std::filesystem::path>(target);
    };
    auto before = logged().size();
    window->exportSelectedScenario();
    auto lines = loggedSince(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "⚠️ Export failed: Is a directory");
    EXPECT_EQ(readFile(target / "earlier"), "earlier");
    // Counts the entries of the folder. Only the target directory may be there; a leftover
    // temporary file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left";

    // Over an earlier file the new one replaces it whole.
    std::filesystem::path file = folder / "Other.json";
    {
        std::ofstream(file) << "earlier";
    }
    window->chooseExportFile = [&](const std::string&) {
        return std::optional<std::filesystem::path>(file);
    };
    window->exportSelectedScenario();
    // The file must start with the opening brace of the new document, so nothing of the old text
    // is left in front of it.
    EXPECT_EQ(readFile(file).rfind("{\n", 0), 0u);

    // Cancelled: nothing written, nothing logged; a group selected: nothing at all.
    window->chooseExportFile = [](const std::string&) {
        return std::optional<std::filesystem::path>();
    };
    // The successful export above has added a log line, so the starting point is taken again.
    before = logged().size();
    window->exportSelectedScenario();
    EXPECT_TRUE(loggedSince(before).empty());
    // Counts the questions, because a group must end the export before a file name is asked for.
    int asks = 0;
    window->chooseExportFile = [&](const std::string&) {
        ++asks;
        return std::optional<std::filesystem::path>();
    };
    build({"G(a)", "b"});
    window->showSelecting(0);
    select({"G"});
    window->exportSelectedScenario();
    EXPECT_EQ(asks, 0);
}

// The editor's import of the file gives another installation the same scenario, images and tables.
TEST_F(ExportFixture, TheImportReadsTheExportBackWhole)
{
    Scenario s = makeScenario();
    window->showSelecting(0);
    std::filesystem::path file = dir.path() / "Daily-Login.json";
    window->chooseExportFile = [&](const std::string&) {
        return std::optional<std::filesystem::path>(file);
    };
    window->exportSelectedScenario();

    // The second installation gets its own folder and a full set of stores, linked to one another
    // and not to the fixture's.
    std::filesystem::path other = dir.path() / "other";
    std::filesystem::create_directories(other);
    ActionStore otherActions(other / "actions.sqlite3");
    OCRSnapshotStore otherSnapshots(other / "snapshots");
    TemplateImageStore otherTemplates(other / "templates");
    ScenarioStore otherScenarios(other / "scenarios.json",
                                 ScenarioSideStores{&otherActions, &otherSnapshots, &otherTemplates});
    FlowModeStore otherModes(other / "flowModes.json");
    TableStore otherTables(other, TableStoreLinks{nullptr, &otherSnapshots, &otherTemplates, &otherActions});
    ScenarioExchange::Stores stores{
        otherScenarios, otherModes, otherTables, otherActions, ActionImageStores{otherSnapshots, otherTemplates}};

    std::string error;
    // Reading and applying are separate steps: the document's kind is known before anything is
    // written to the stores.
    auto document = ScenarioExchange::readDocumentFile(file, &error);
    ASSERT_TRUE(document) << error;
    EXPECT_EQ(document->kind, ScenarioExchange::Kind::scenarioExport);
    auto imported = ScenarioExchange::applyScenarioImport(*document, stores, &error);
    ASSERT_TRUE(imported) << error;
    EXPECT_EQ(imported->name, s.name);
    ASSERT_EQ(imported->actions.size(), s.actions.size());
    for (std::size_t i = 0; i < s.actions.size(); ++i)
        EXPECT_EQ(imported->actions[i]->name(), s.actions[i]->name());
    auto original = snapshots.image(s.actions[0]->id());
    // The image is looked up by the imported action's own identifier, so the test does not depend
    // on identifiers surviving the import.
    auto copied = otherSnapshots.image(imported->actions[0]->id());
    ASSERT_TRUE(original && copied);
    EXPECT_EQ(cv::norm(*original, *copied, cv::NORM_INF), 0.0);
    std::vector<std::string> names;
    for (const auto& t : otherTables.tables())
        names.push_back(t.name);
    // Only the two existing tables arrive, in the order of their first reference; the stale
    // reference creates none.
    EXPECT_EQ(names, (std::vector<std::string>{"Prices", "Stock"}));
}

// The save dialog itself: it suggests the file name, and what it is given is written.
TEST_F(ExportFixture, TheSaveDialogSuggestsTheNameAndWritesWhereItIsPointed)
{
    makeScenario();
    window->showSelecting(0);
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    std::filesystem::path target = dir.path() / "chosen.json";
    std::string suggested;
    QTimer timer;
    // exportSelectedScenario does not return until the dialog is closed, so the dialog has to be
    // operated from a timer that runs inside its event loop. Early ticks find no visible panel and
    // simply wait for the next one.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* panel = window->findChild<QFileDialog*>("exportPanel");
        if (!panel || !panel->isVisible() || !panel->windowHandle() || !panel->windowHandle()->isExposed())
            return;
        // Stopped before the panel is touched, so that a later tick cannot operate it a second
        // time.
        timer.stop();
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        suggested = name->text().toStdString();
        EXPECT_EQ(panel->windowTitle(), "Export Scenario");
        saveScreenshot(*panel, "scenario-export-dialog");
        name->setText(QString::fromStdString(target.string()));
        // QFileDialog makes accept protected, while it is public in QDialog. The call is virtual,
        // so the file dialog's own version still runs.
        static_cast<QDialog*>(panel)->accept();
    });
    // Must be started before the export, since the next line blocks until the timer has closed the
    // dialog.
    timer.start(50);
    window->exportSelectedScenario();
    EXPECT_EQ(suggested, "Daily-Login.json");
    ASSERT_TRUE(std::filesystem::exists(target)) << logged().back();
    EXPECT_EQ(Dictionary::parse(readFile(target))["scenarioExport"], true);
}

}  // namespace
}  // namespace zemblaro::testing

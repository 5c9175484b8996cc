// Stores on a medium that refuses writes: what they could not write is reported, kept in memory
// and written once the medium takes it again; databases that are no databases are set aside.

#include "support/ScratchMount.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/Identifier.h"
#include "core/Preferences.h"
#include "core/SaveReporter.h"
#include "stores/ActionStore.h"
#include "stores/DatabasePath.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/SharedScriptStore.h"
#include "stores/StoreDatabase.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <iostream>
#include <mutex>

using namespace std::chrono_literals;

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchMount;
using testing::TempDir;
using testing::waitUntil;
using testing::writeFile;

constexpr auto kDeadline = 10s;

// A reporter that keeps its lines and retries quickly.
struct Reporting
{
    std::mutex mutex;
    std::vector<std::string> lines;
    SaveReporter reporter{[this](const std::string& line) {
                              std::lock_guard lock(mutex);
                              lines.push_back(line);
                          },
                          100ms};

    std::vector<std::string> logged()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

    bool hasLogged(const std::string& line)
    {
        return waitUntil(
            [&] {
                auto all = logged();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            kDeadline);
    }

    bool unsaved(const std::string& name)
    {
        auto files = reporter.unsaved();
        return std::find(files.begin(), files.end(), name) != files.end();
    }

    bool allSaved()
    {
        return waitUntil([&] { return !reporter.hasUnsaved(); }, kDeadline);
    }
};

AutoActionPtr clickAction(const std::string& id, double delay)
{
    ActionFields fields;
    fields.delay = delay;
    return std::make_shared<AutoAction>(id, ActionType::plain(ActionType::Kind::click), "click", fields);
}

std::optional<double> storedDelay(ActionStore& store, const std::string& id)
{
    auto probe = clickAction(id, -1);
    if (!store.restore(*probe))
        return std::nullopt;
    return probe->currentDelay();
}

cv::Mat picture(int shade)
{
    return cv::Mat(8, 8, CV_8UC3, cv::Scalar(shade, shade, shade));
}

Dictionary scriptDictionary(const std::string& id, const std::string& name)
{
    return Dictionary{{"id", id}, {"name", name}, {"source", "return 1"}};
}

// The names in the folder that hold `part`.
std::vector<std::string> namesWith(const fs::path& folder, const std::string& part)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().find(part) != std::string::npos)
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> unreadableCopies(const fs::path& folder)
{
    return namesWith(folder, ".unreadable");
}

struct MediumTest : ::testing::Test
{
    ScratchMount medium;
    Reporting reporting;
    fs::path folder = medium.path() / "Kestrix";

    void SetUp() override
    {
        SKIP_WITHOUT_SCRATCH_MOUNT(medium);
        fs::create_directories(folder);
    }
};

TEST_F(MediumTest, JsonFilesThatDoNotFitAreKeptAndWrittenOnceThereIsRoom)
{
    ScenarioStore scenarios(folder / ScenarioStore::kFileName, {}, &reporting.reporter);
    FlowModeStore flowModes(folder / FlowModeStore::kFileName, &reporting.reporter);
    Preferences preferences(folder / Preferences::kFileName, &reporting.reporter);
    scenarios.start();
    flowModes.start();
    preferences.set("isLogOpen", false);
    ASSERT_FALSE(reporting.reporter.hasUnsaved());

    ASSERT_TRUE(medium.fill());
    const std::string scenarioId = newIdentifier();
    scenarios.withTree([&](auto& tree) { tree.emplace_back(Scenario{scenarioId, "Kept in memory", {}}); });
    scenarios.save();
    flowModes.rename(0, "Night shift");
    preferences.set("isLogOpen", true);

    EXPECT_TRUE(reporting.hasLogged("⚠️ Not saved: scenarios.json — No space left on device"));
    EXPECT_TRUE(reporting.hasLogged("⚠️ Not saved: flowModes.json — No space left on device"));
    EXPECT_TRUE(reporting.hasLogged("⚠️ Not saved: preferences.json — No space left on device"));
    EXPECT_TRUE(scenarios.hasUnsavedChanges());
    // The program goes on with the edits; the files still hold what was there before.
    EXPECT_TRUE(scenarios.scenario(scenarioId).has_value());
    EXPECT_EQ(preferences.boolValue("isLogOpen"), true);
    EXPECT_EQ(readFile(folder / ScenarioStore::kFileName).find("Kept in memory"), std::string::npos);
    EXPECT_NE(readFile(folder / Preferences::kFileName).find("false"), std::string::npos);
    // No temporary file of a failed write is left to take the room.
    EXPECT_TRUE(namesWith(folder, ".tmp-").empty());

    medium.unfill();
    ASSERT_TRUE(reporting.allSaved());
    EXPECT_TRUE(reporting.hasLogged("💾 Saved again: scenarios.json"));
    EXPECT_TRUE(reporting.hasLogged("💾 Saved again: flowModes.json"));
    EXPECT_TRUE(reporting.hasLogged("💾 Saved again: preferences.json"));
    EXPECT_FALSE(scenarios.hasUnsavedChanges());

    ScenarioStore reread(folder / ScenarioStore::kFileName);
    EXPECT_TRUE(reread.scenario(scenarioId).has_value());
    FlowModeStore rereadModes(folder / FlowModeStore::kFileName);
    EXPECT_EQ(rereadModes.flowModes().front()->name(), "Night shift");
    EXPECT_EQ(Preferences(folder / Preferences::kFileName).boolValue("isLogOpen"), true);
    // Each episode was said once, however many retries failed in between.
    auto lines = reporting.logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "⚠️ Not saved: scenarios.json — No space left on device"),
              1);
}

TEST_F(MediumTest, EditsMadeOnAReadOnlyMediumReachEveryFileWhenItComesBack)
{
    const std::string tableId = newIdentifier();
    const std::string keptActionId = newIdentifier();
    const std::string editedActionId = newIdentifier();
    const std::string imageKey = newIdentifier();
    {
        ActionStore actions(folder / ActionStore::kFileName);
        actions.save(*clickAction(keptActionId, 1));
        actions.save(*clickAction(editedActionId, 2));
        OCRSnapshotStore snapshots(folder / OCRSnapshotStore::kFolder);
        VariableImageStore images(folder / VariableImageStore::kFolder);
        VariableStore variables(folder, images);
        variables.setValue("before", "1", VariableType::number);
        SharedScriptStore scripts(folder);
        scripts.importJSON({scriptDictionary(newIdentifier(), "older")});
        TableCaptureStore captures(folder / TableCaptureStore::kFolderName);
        TableStore tables(folder, TableStoreLinks{&captures, &snapshots, nullptr, &actions});
        tables.addTable(std::string("Older table"));
        captures.append(tableId, "2024-01-01 00:00:00", {}, {"A"}, {{"first"}});
    }
    ASSERT_TRUE(medium.setReadOnly(true));

    SaveReporter& reporter = reporting.reporter;
    ActionStore actions(folder / ActionStore::kFileName, &reporter);
    OCRSnapshotStore snapshots(folder / OCRSnapshotStore::kFolder, &reporter);
    VariableImageStore images(folder / VariableImageStore::kFolder, &reporter);
    VariableStore variables(folder, images, &reporter);
    SharedScriptStore scripts(folder, &reporter);
    TableCaptureStore captures(folder / TableCaptureStore::kFolderName, &reporter);
    TableStore tables(folder, TableStoreLinks{&captures, &snapshots, nullptr, &actions}, &reporter);

    EXPECT_FALSE(actions.save(*clickAction(editedActionId, 7.5)));
    variables.setValue("after", "2", VariableType::number);
    scripts.importJSON({scriptDictionary(newIdentifier(), "older"), scriptDictionary(newIdentifier(), "newer")});
    tables.addTable(std::string("Newer table"));
    EXPECT_EQ(captures.append(tableId, "2024-01-02 00:00:00", {}, {"A"}, {{"second"}}), 0);
    EXPECT_FALSE(snapshots.save(picture(90), imageKey));
    EXPECT_FALSE(images.save(picture(40), imageKey));

    const std::string capturesFile = "table_" + tableId + ".sqlite";
    const std::vector<std::string> unsaved = {"actions.sqlite3",
                                              "variables.sqlite3",
                                              "shared_scripts.sqlite3",
                                              "tables.sqlite3",
                                              capturesFile,
                                              imageKey + ".png"};
    for (const auto& name : unsaved)
        EXPECT_TRUE(reporting.unsaved(name)) << name;
    EXPECT_TRUE(reporting.hasLogged("⚠️ Not saved: actions.sqlite3 — attempt to write a readonly database"));
    // What is kept is what the program reads meanwhile.
    EXPECT_EQ(storedDelay(actions, editedActionId), 7.5);
    EXPECT_TRUE(snapshots.fileData(imageKey).has_value());
    EXPECT_TRUE(images.exists(imageKey));
    // A read-only file is no unreadable one.
    EXPECT_TRUE(unreadableCopies(folder).empty());

    ASSERT_TRUE(medium.setReadOnly(false));
    ASSERT_TRUE(reporting.allSaved()) << ::testing::PrintToString(reporter.unsaved());
    EXPECT_TRUE(reporting.hasLogged("💾 Saved again: " + capturesFile));
    EXPECT_FALSE(actions.hasUnsavedChanges());
    EXPECT_FALSE(captures.hasUnsavedChanges());

    // A new start finds every edit beside what was there before.
    ActionStore actionsAgain(folder / ActionStore::kFileName);
    EXPECT_EQ(storedDelay(actionsAgain, editedActionId), 7.5);
    EXPECT_EQ(storedDelay(actionsAgain, keptActionId), 1);
    VariableImageStore imagesAgain(folder / VariableImageStore::kFolder);
    VariableStore variablesAgain(folder, imagesAgain);
    EXPECT_EQ(variablesAgain.valueForKey("before"), "1");
    EXPECT_EQ(variablesAgain.valueForKey("after"), "2");
    SharedScriptStore scriptsAgain(folder);
    EXPECT_TRUE(scriptsAgain.scriptNamed("newer").has_value());
    TableCaptureStore capturesAgain(folder / TableCaptureStore::kFolderName);
    TableStore tablesAgain(folder, TableStoreLinks{&capturesAgain, nullptr, nullptr, nullptr});
    EXPECT_EQ(tablesAgain.tables().size(), 2u);
    auto rows = capturesAgain.allRows(tableId).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].back(), "second");
    OCRSnapshotStore snapshotsAgain(folder / OCRSnapshotStore::kFolder);
    EXPECT_TRUE(snapshotsAgain.image(imageKey).has_value());
    EXPECT_TRUE(imagesAgain.exists(imageKey));
}

TEST_F(MediumTest, KeptActionRowsAreTheLatestPerIdentifierAndKeepTheirDeletions)
{
    ActionStore actions(folder / ActionStore::kFileName, &reporting.reporter);
    const std::string edited = newIdentifier(), deleted = newIdentifier(), added = newIdentifier();
    ASSERT_TRUE(actions.save(*clickAction(edited, 1)));
    ASSERT_TRUE(actions.save(*clickAction(deleted, 1)));

    ASSERT_TRUE(medium.fill());
    EXPECT_FALSE(actions.save(*clickAction(edited, 2)));
    EXPECT_FALSE(actions.save(*clickAction(edited, 3)));
    actions.deleteRow(deleted);
    EXPECT_FALSE(actions.save(*clickAction(added, 4)));
    EXPECT_TRUE(actions.hasUnsavedChanges());
    EXPECT_EQ(storedDelay(actions, edited), 3);
    EXPECT_EQ(storedDelay(actions, deleted), std::nullopt);
    EXPECT_TRUE(reporting.unsaved(ActionStore::kFileName));

    medium.unfill();
    ASSERT_TRUE(reporting.allSaved());
    ActionStore again(folder / ActionStore::kFileName);
    EXPECT_EQ(storedDelay(again, edited), 3);
    EXPECT_EQ(storedDelay(again, deleted), std::nullopt);
    EXPECT_EQ(storedDelay(again, added), 4);
}

TEST_F(MediumTest, AnUnreadableScenarioFileIsSetAsideBeforeAnythingReplacesIt)
{
    const fs::path file = folder / ScenarioStore::kFileName;
    writeFile(file, "{ not a scenario tree");
    ASSERT_TRUE(medium.setReadOnly(true));
    ScenarioStore scenarios(file, {}, &reporting.reporter);
    scenarios.start();
    EXPECT_TRUE(reporting.unsaved(ScenarioStore::kFileName));
    EXPECT_EQ(readFile(file), "{ not a scenario tree");

    ASSERT_TRUE(medium.setReadOnly(false));
    ASSERT_TRUE(reporting.allSaved());
    EXPECT_EQ(readFile(folder / "scenarios.json.unreadable"), "{ not a scenario tree");
    EXPECT_EQ(ScenarioStore(file).readState(), StoreFile::ReadState::read);
}

// Databases in a plain temporary folder: these need no medium of their own.
struct DatabaseFiles : ::testing::Test
{
    TempDir dir;
    Reporting reporting;
    fs::path folder = dir.path();
};

// Opens the store that owns `file` and writes one row through it, the way its users do.
struct DatabaseCase
{
    std::string label;
    fs::path file;
    std::function<void(const fs::path& folder, SaveReporter* reporter)> writeOne;
    std::function<bool(const fs::path& folder)> holdsTheRow;
};

std::vector<DatabaseCase> databaseCases()
{
    static const std::string actionId = newIdentifier();
    static const std::string tableId = newIdentifier();
    return {
        {"actions",
         ActionStore::kFileName,
         [](const fs::path& folder, SaveReporter* reporter) {
             ActionStore(folder / ActionStore::kFileName, reporter).save(*clickAction(actionId, 5));
         },
         [](const fs::path& folder) {
             ActionStore store(folder / ActionStore::kFileName);
             return storedDelay(store, actionId) == 5;
         }},
        {"variables",
         VariableStore::kDatabaseFile,
         [](const fs::path& folder, SaveReporter* reporter) {
             VariableImageStore images(folder / "variable-images");
             VariableStore(folder, images, reporter).setValue("count", "5", VariableType::number);
         },
         [](const fs::path& folder) {
             VariableImageStore images(folder / "variable-images");
             return VariableStore(folder, images).valueForKey("count") == "5";
         }},
        {"tables",
         TableStore::kFileName,
         [](const fs::path& folder, SaveReporter* reporter) {
             TableStore(folder, {}, reporter).addTable(std::string("Prices"));
         },
         [](const fs::path& folder) {
             return TableStore(folder, {}).tableNamed("Prices").has_value();
         }},
        {"shared scripts",
         SharedScriptStore::kDatabaseFile,
         [](const fs::path& folder, SaveReporter* reporter) {
             SharedScriptStore(folder, reporter).importJSON({scriptDictionary(newIdentifier(), "helpers")});
         },
         [](const fs::path& folder) {
             return SharedScriptStore(folder).scriptNamed("helpers").has_value();
         }},
        {"captured rows",
         fs::path("tables") / ("table_" + tableId + ".sqlite"),
         [](const fs::path& folder, SaveReporter* reporter) {
             TableCaptureStore(folder / "tables", reporter).append(tableId, "2024-05-01 10:00:00", {}, {"A"}, {{"x"}});
         },
         [](const fs::path& folder) {
             return TableCaptureStore(folder / "tables").allRows(tableId).rows.size() == 1;
         }},
    };
}

TEST_F(DatabaseFiles, AFileThatIsNoDatabaseIsSetAsideAndAFreshOneTakesTheSaves)
{
    for (const auto& c : databaseCases()) {
        SCOPED_TRACE(c.label);
        TempDir caseDir;
        const fs::path file = caseDir.path() / c.file;
        fs::create_directories(file.parent_path());
        const std::string name = file.filename().string();
        writeFile(file, std::string(4096, 'x'));
        // An earlier copy keeps its name: the new one takes the next free suffix.
        writeFile(fs::path(file.string() + ".unreadable"), "earlier");

        c.writeOne(caseDir.path(), &reporting.reporter);

        EXPECT_EQ(readFile(fs::path(file.string() + ".unreadable")), "earlier");
        EXPECT_EQ(readFile(fs::path(file.string() + ".unreadable-2")), std::string(4096, 'x'));
        EXPECT_TRUE(reporting.hasLogged(std::string(storedb::kSetAsidePrefix) + name + " → " + name + ".unreadable-2"));
        EXPECT_TRUE(c.holdsTheRow(caseDir.path()));
        EXPECT_FALSE(reporting.unsaved(name));
    }
}

TEST_F(DatabaseFiles, ALinkInADatabasesPlaceIsSetAsideWithoutTouchingWhatItPointsTo)
{
    // Another program's database, and a document of the user's: neither may be written or moved.
    TempDir elsewhere;
    const fs::path otherDatabase = elsewhere.path() / "other.sqlite3";
    {
        SQLite::Database other(otherDatabase.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')");
    }
    const fs::path document = elsewhere.path() / "letter.txt";
    writeFile(document, "Dear reader");
    const std::string databaseBytes = readFile(otherDatabase);

    for (const auto& c : databaseCases()) {
        for (const fs::path& target : {otherDatabase, document}) {
            // The user's own path to the folder may hold a link: the file's place still may not.
            for (bool linkedFolder : {false, true}) {
                SCOPED_TRACE(c.label + " -> " + target.filename().string()
                             + (linkedFolder ? " in a linked folder" : ""));
                TempDir caseDir;
                const fs::path real = caseDir.path() / "real";
                fs::create_directories(real);
                const fs::path caseFolder = linkedFolder ? caseDir.path() / "linked" : real;
                if (linkedFolder)
                    fs::create_directory_symlink(real, caseFolder);
                const fs::path file = real / c.file;
                fs::create_directories(file.parent_path());
                fs::create_symlink(target, file);
                // A journal beside the link is no journal of a fresh database: it goes with the link.
                writeFile(fs::path(file.string() + "-journal"), "beside the link");

                c.writeOne(caseFolder, &reporting.reporter);

                EXPECT_EQ(readFile(fs::path(file.string() + ".unreadable-journal")), "beside the link");
                EXPECT_EQ(readFile(otherDatabase), databaseBytes);
                EXPECT_EQ(readFile(document), "Dear reader");
                const fs::path aside(file.string() + ".unreadable");
                ASSERT_TRUE(fs::is_symlink(aside));
                EXPECT_EQ(fs::read_symlink(aside), target);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
                EXPECT_TRUE(c.holdsTheRow(caseFolder));
            }
        }
    }
}

// The user's own path to the data folder may hold links (/home -> /var/home, a linked HOME or
// XDG_DATA_HOME, a data folder moved to another disk): every database opens through it, and what
// one store wrote the next reads, through the links or the real path.
TEST_F(DatabaseFiles, EveryDatabaseOpensInAFolderReachedThroughLinks)
{
    struct Layout
    {
        const char* what;
        // Makes the links below `root`, whose "var/home/user/data" is the real folder, and answers
        // the linked path to it.
        std::function<fs::path(const fs::path& root)> linkedPath;
    };

    const std::vector<Layout> layouts = {
        {"a link in a middle component",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "var" / "home", root / "home");
             return root / "home" / "user" / "data";
         }},
        {"the folder itself a link",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "var" / "home" / "user" / "data", root / "data");
             return root / "data";
         }},
        {"a link to a link above it",
         [](const fs::path& root) {
             fs::create_directory_symlink(root / "var" / "home" / "user", root / "second");
             fs::create_directory_symlink("second", root / "first");
             return root / "first" / "data";
         }},
    };
    for (const Layout& layout : layouts) {
        for (const auto& c : databaseCases()) {
            SCOPED_TRACE(c.label + " in " + layout.what);
            TempDir caseDir;
            const fs::path real = caseDir.path() / "var" / "home" / "user" / "data";
            fs::create_directories(real);
            const fs::path linked = layout.linkedPath(caseDir.path());

            c.writeOne(linked, &reporting.reporter);

            EXPECT_FALSE(reporting.reporter.hasUnsaved());
            EXPECT_TRUE(c.holdsTheRow(linked));
            EXPECT_TRUE(c.holdsTheRow(real));
            const fs::path file = real / c.file;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_GT(fs::file_size(file), 0u);
            EXPECT_TRUE(unreadableCopies(file.parent_path()).empty());
        }
    }
    for (const std::string& line : reporting.logged())
        ADD_FAILURE() << line;
}

// SQLite opens a database at a path of up to its limit and refuses a longer one (measured on the
// real path, so a short link to a long folder is as long as the folder). Found here by trying
// lengths on both sides; every store writes at the limit, and one byte over it says why not,
// without leaving an empty file behind.
TEST_F(DatabaseFiles, SQLiteOpensDatabasePathsUpToItsLimitAndTheStoresSayWhyALongerOneFails)
{
    const std::size_t limit = storedb::databasePathLimit();
    std::optional<std::size_t> longestOpened;
    for (std::size_t length = limit - 3; length <= limit + 3; ++length) {
        TempDir caseDir;
        const fs::path file = testing::folderOfLength(caseDir.path(), length - 9) / "database";
        ASSERT_EQ(file.native().size(), length);
        sqlite3* db = nullptr;
        int opened = sqlite3_open_v2(
            file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (opened == SQLITE_OK)
            opened = sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        if (opened == SQLITE_OK)
            longestOpened = length;
        else
            EXPECT_EQ(opened, SQLITE_CANTOPEN) << length;
    }
    EXPECT_EQ(longestOpened, limit);
    std::cout << "SQLite " << sqlite3_libversion() << " opens database paths of up to " << limit << " bytes"
              << std::endl;

    for (const auto& c : databaseCases()) {
        SCOPED_TRACE(c.label);
        const std::string name = c.file.filename().string();
        for (std::size_t length : {limit, limit + 1}) {
            TempDir caseDir;
            const fs::path caseFolder = testing::folderOfLength(caseDir.path(), length - 1 - c.file.native().size());
            ASSERT_EQ((caseFolder / c.file).native().size(), length);
            c.writeOne(caseFolder, &reporting.reporter);
            if (length == limit) {
                EXPECT_TRUE(c.holdsTheRow(caseFolder));
                EXPECT_FALSE(reporting.unsaved(name));
                continue;
            }
            EXPECT_TRUE(reporting.hasLogged(std::string(SaveReporter::kNotSavedPrefix) + name + " — its path is "
                                            + std::to_string(length) + " bytes long, over the " + std::to_string(limit)
                                            + " bytes SQLite can open"));
            EXPECT_FALSE(fs::exists(fs::symlink_status(caseFolder / c.file)));
            EXPECT_FALSE(c.holdsTheRow(caseFolder));
            // A short link to the folder: SQLite would resolve it, and the store says the same.
            fs::create_directory_symlink(caseFolder, caseDir.path() / "short");
            std::string failure;
            EXPECT_FALSE(storedb::openForStore(caseDir.path() / "short" / c.file, nullptr, failure));
            EXPECT_EQ(failure, storedb::tooLongForDatabase(caseFolder / c.file));
        }
    }
}

TEST_F(DatabaseFiles, CapturedRowsAreNeverReadThroughALink)
{
    const std::string tableId = newIdentifier();
    TempDir elsewhere;
    const fs::path other = elsewhere.path() / "rows.sqlite";
    TableCaptureStore(elsewhere.path()).append(tableId, "2024-05-01 10:00:00", {}, {"A"}, {{"private"}});
    fs::rename(elsewhere.path() / ("table_" + tableId + ".sqlite"), other);
    TableCaptureStore captures(folder / "tables");
    fs::create_symlink(other, folder / "tables" / ("table_" + tableId + ".sqlite"));
    EXPECT_TRUE(captures.allRows(tableId).rows.empty());
    EXPECT_TRUE(captures.columns(tableId).empty());
}

TEST_F(DatabaseFiles, AFolderInADatabasesPlaceIsNotSetAsideAndTheSavesWaitForIt)
{
    // What cannot be opened is not unreadable: the folder stays where it is, untouched.
    const fs::path file = folder / VariableStore::kDatabaseFile;
    fs::create_directories(file / "inside");
    VariableImageStore images(folder / "variable-images");
    VariableStore variables(folder, images, &reporting.reporter);
    variables.setValue("waiting", "1", VariableType::text);
    EXPECT_TRUE(reporting.hasLogged("⚠️ Not saved: variables.sqlite3 — it is not a regular file"));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_TRUE(unreadableCopies(folder).empty());
    EXPECT_TRUE(variables.hasUnsavedChanges());

    fs::remove_all(file);
    ASSERT_TRUE(reporting.allSaved());
    VariableImageStore imagesAgain(folder / "variable-images");
    EXPECT_EQ(VariableStore(folder, imagesAgain).valueForKey("waiting"), "1");
}

TEST_F(DatabaseFiles, RowsABusyFileHidAtStartAreKeptBesideWhatWasAddedMeanwhile)
{
    // Each store's file holds a row already; another program keeps each locked while the store starts.
    VariableImageStore images(folder / "variable-images");
    VariableStore(folder, images).setValue("stored", "old", VariableType::text);
    SharedScriptStore(folder).importJSON({scriptDictionary(newIdentifier(), "stored")});
    TableStore(folder, {}).addTable(std::string("Stored"));

    std::vector<std::unique_ptr<SQLite::Database>> lockers;
    for (const char* name : {VariableStore::kDatabaseFile, SharedScriptStore::kDatabaseFile, TableStore::kFileName}) {
        lockers.push_back(std::make_unique<SQLite::Database>((folder / name).string(), SQLite::OPEN_READWRITE));
        lockers.back()->exec("BEGIN EXCLUSIVE");
    }

    VariableStore variables(folder, images, &reporting.reporter);
    SharedScriptStore scripts(folder, &reporting.reporter);
    TableStore tables(folder, {}, &reporting.reporter);
    variables.setValue("added", "new", VariableType::text);
    {
        std::lock_guard guard(scripts.lock());
        scripts.scriptsStorage().push_back({newIdentifier(), "added", ""});
        EXPECT_FALSE(scripts.persistAllTransaction());
    }
    tables.addTable(std::string("Added"));
    EXPECT_TRUE(reporting.unsaved(VariableStore::kDatabaseFile));
    EXPECT_TRUE(reporting.unsaved(SharedScriptStore::kDatabaseFile));
    EXPECT_TRUE(reporting.unsaved(TableStore::kFileName));

    for (auto& locker : lockers)
        locker->exec("COMMIT");
    lockers.clear();
    ASSERT_TRUE(reporting.allSaved());
    // The running stores show the rows they could not read at first.
    EXPECT_EQ(variables.valueForKey("stored"), "old");
    EXPECT_TRUE(tables.tableNamed("Stored").has_value());

    VariableImageStore imagesAgain(folder / "variable-images");
    VariableStore variablesAgain(folder, imagesAgain);
    EXPECT_EQ(variablesAgain.valueForKey("stored"), "old");
    EXPECT_EQ(variablesAgain.valueForKey("added"), "new");
    SharedScriptStore scriptsAgain(folder);
    EXPECT_TRUE(scriptsAgain.scriptNamed("stored").has_value());
    EXPECT_TRUE(scriptsAgain.scriptNamed("added").has_value());
    TableStore tablesAgain(folder, {});
    EXPECT_TRUE(tablesAgain.tableNamed("Stored").has_value());
    EXPECT_TRUE(tablesAgain.tableNamed("Added").has_value());
    EXPECT_TRUE(unreadableCopies(folder).empty());
}

}  // namespace
}  // namespace zemblaro

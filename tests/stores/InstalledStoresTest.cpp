/*
 * Pins down how the shared accessors of the stores and preferences depend on an explicitly
 * installed object. Without one, an accessor ends the process with a message instead of creating a
 * store on the user's data folder. With one, it hands out that same object until its owner
 * uninstalls it.
 */
#include "support/TempDir.h"

#include "core/DataPaths.h"
#include "core/Installed.h"
#include "core/Preferences.h"
#include "stores/ActionStore.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/SharedScriptStore.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;

// Uses the overloads that report through an error code, so nothing is thrown; a folder whose state
// cannot be determined counts as missing if the first question fails.
bool emptyOrMissing(const fs::path& folder)
{
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

// An accessor asked while nothing is installed builds nothing on the data folder: it ends the
// process at once, with a message that names it.
TEST(InstalledStores, AnAccessorAskedBeforeAnythingIsInstalledAbortsAndTouchesNoFolder)
{
    // In this style the child process runs the test program afresh up to the death statement,
    // instead of continuing from a bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    struct Case
    {
        // A regular expression, hence the escaped parentheses.
        const char* message;
        std::function<void()> ask;
    };

    const Case cases[] = {
        {"ActionStore::shared\\(\\)",
         [] {
             ActionStore::shared();
         }},
        {"ScenarioStore::shared\\(\\)",
         [] {
             ScenarioStore::shared();
         }},
        {"FlowModeStore::shared\\(\\)",
         [] {
             FlowModeStore::shared();
         }},
        {"TableCaptureStore::shared\\(\\)",
         [] {
             TableCaptureStore::shared();
         }},
        {"TableStore::shared\\(\\)",
         [] {
             TableStore::shared();
         }},
        {"VariableStore::shared\\(\\)",
         [] {
             VariableStore::shared();
         }},
        {"SharedScriptStore::shared\\(\\)",
         [] {
             SharedScriptStore::shared();
         }},
        {"OCRSnapshotStore",
         [] {
             OCRSnapshotStore::shared();
         }},
        {"TemplateImageStore",
         [] {
             TemplateImageStore::shared();
         }},
        {"VariableImageStore",
         [] {
             VariableImageStore::shared();
         }},
        {"Preferences::shared\\(\\)",
         [] {
             Preferences::shared();
         }},
    };
    // The accessor is called in a child process, so its abort does not end the loop.
    for (const Case& c : cases)
        EXPECT_DEATH(c.ask(), std::string(c.message) + ".*none is installed") << c.message;
    // These are the folders the program itself would use, so the check needs them to be empty or
    // missing before the test starts.
    EXPECT_TRUE(emptyOrMissing(DataPaths::dataFolder()));
    EXPECT_TRUE(emptyOrMissing(DataPaths::configFolder()));
}

TEST(InstalledStores, AnAccessorAnswersTheInstalledStoreUntilItIsUninstalled)
{
    testing::TempDir dir;
    // Two stores on separate files, so they are distinct objects that share nothing.
    ActionStore mine(dir.path() / ActionStore::kFileName);
    ActionStore other(dir.path() / "other.sqlite3");
    // Installs a plain pointer to a local object; it must be uninstalled before that object goes
    // out of scope.
    Installed<ActionStore>::install(&mine);
    // Compares addresses, because an equal copy would not be the installed store.
    EXPECT_EQ(&ActionStore::shared(), &mine);
    // Only the installed store uninstalls itself: a late uninstall of another changes nothing.
    Installed<ActionStore>::uninstall(&other);
    EXPECT_EQ(&ActionStore::shared(), &mine);
    Installed<ActionStore>::uninstall(&mine);
    // Unlike the shared accessor, this query may be asked with nothing installed and answers null.
    EXPECT_EQ(Installed<ActionStore>::get(), nullptr);
}

}  // namespace
}  // namespace zemblaro

/*
 * Takes the variables through a full export and import in a real editor window, and checks both
 * what the replace-all question says and what the stores hold afterwards. The variable stores live
 * in the fixture's temporary directory and are lent to the editor that open() builds.
 * importScenarios() blocks inside the question's own event loop, so answerWith() has to be called
 * before it, and its Answer is read once the import has returned. The last test needs no window
 * and checks the wording alone.
 */
#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"

#include "core/Identifier.h"
#include "editor/EditorTexts.h"
#include "editor/ViewController.h"
#include "stores/VariableStore.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// An editor whose exports and imports carry the variables, as the program's do.
struct FullImportFixture : ::testing::Test, DesktopFixture
{
    // Declared before the variable store, whose constructor takes it; members are built in this
    // order and destroyed in reverse, so the editor goes before both stores it points to.
    VariableImageStore variableImages{dir.path() / VariableImageStore::kFolder};
    VariableStore variables{dir.path(), variableImages};
    std::unique_ptr<ViewController> editor;
    std::vector<std::thread> helpers;

    // A std::thread destroyed while still joinable terminates the program, so the clicking helpers
    // are joined before the members go.
    ~FullImportFixture() override
    {
        for (auto& t : helpers)
            if (t.joinable())
                t.join();
    }

    ViewController& open(const std::string& scenarioId)
    {
        // Written before the editor is constructed, so the preference is already in place when the
        // constructor runs.
        preferences.set(EditorTexts::kLastScenarioIdKey, scenarioId);
        EditorServices services = editorServices();
        services.variables = &variables;
        editor = std::make_unique<ViewController>(services);
        editor->resize(800, 500);
        editor->move(40, 40);
        editor->show();
        editor->raise();
        editor->activateWindow();
        pumpUntil([&] { return editor->isActiveWindow(); });
        pumpEvents();
        return *editor;
    }

    // Shared between the timer's callback and the test; the strings stay empty if the question
    // never shows.
    struct Answer
    {
        std::string text, info;
        bool clicked = false;
    };

    // Answers the question by a real click on `button` once it shows; the question runs its own
    // event loop, so a timer inside it finds it and a helper thread clicks.
    std::shared_ptr<Answer> answerWith(const char* button, const std::string& screenshot)
    {
        auto answer = std::make_shared<Answer>();
        // The editor is both the timer's parent and the connection's context, so the callback
        // cannot run on an editor that is gone.
        auto* timer = new QTimer(editor.get());
        auto ticks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, editor.get(), [this, answer, timer, button, ticks, screenshot] {
            auto* alert = editor->findChild<QMessageBox*>("replaceAllAlert");
            if (!alert || !alert->isVisible()) {
                if (answer->clicked)
                    timer->stop();
                return;
            }
            // A click that went astray is repeated; a question nobody answers ends the wait.
            if ((*ticks)++ % 20 != 0)
                return;
            // The count is already raised here and runs only while the question shows: clicks go
            // out at counts 1, 21, 41, 61 and 81, a second apart at 50 ms a tick, and count 101,
            // about five seconds in, rejects the question.
            if (*ticks > 100) {
                alert->reject();
                return;
            }
            answer->text = alert->text().toStdString();
            answer->info = alert->informativeText().toStdString();
            saveScreenshot(*alert, screenshot);
            auto* b = alert->findChild<QPushButton*>(button);
            // The position is worked out here because widgets belong to the main thread; the
            // helper gets just the screen point, which is what xdotool needs.
            QPoint at = b->mapToGlobal(b->rect().center());
            helpers.emplace_back([at] {
                runProcess(
                    {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}, {}, "", 5s);
            });
            answer->clicked = true;
        });
        timer->start(50);
        return answer;
    }
};

}  // namespace

// The full import replaces the variables too, so the question says how many it replaces; a file
// that carries none leaves them, and the question says that as well.
TEST_F(FullImportFixture, TheQuestionCountsTheVariablesTheImportReplaces)
{
    Scenario s = addScenario("Kept", {"a"});
    Variable name{newIdentifier(), "name", "Ann", VariableType::text, true};
    Variable logo{newIdentifier(), "logo", "", VariableType::image, false};
    variables.replaceTree({name, logo});
    cv::Mat picture(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
    // The picture is filed under the variable's id while the variable's own value stays empty, so
    // the two can be lost separately, as happens below.
    ASSERT_TRUE(variableImages.save(picture, logo.id));
    auto& e = open(s.id);
    const std::filesystem::path file = dir.path() / "export" / "zemblaro-scenarios.json";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(e.transfer().exportAllScenarios(file));
    const auto exported = variables.tree();

    // Later: a third variable and a lost picture.
    variables.appendVariable(Variable{newIdentifier(), "later", "1", VariableType::number, false});
    // The store now holds three variables and the file two, which gives the "3 here, 2 in the
    // file" expected below.
    variableImages.deleteImage(logo.id);

    auto answer = answerWith("replaceAllButton", "replace-all-with-variables");
    ASSERT_TRUE(e.transfer().importScenarios(file));
    EXPECT_EQ(answer->text, "Replace all scenarios?");
    EXPECT_NE(answer->info.find("It also replaces all variables: 3 here, 2 in the file."), std::string::npos)
        << answer->info;
    EXPECT_EQ(variables.tree(), exported);
    auto back = variableImages.image(logo.id);
    ASSERT_TRUE(back);
    // NORM_INF is the largest difference in any channel of any pixel, so 0 means the picture came
    // back exactly.
    EXPECT_EQ(cv::norm(*back, picture, cv::NORM_INF), 0);

    // An export written before the variables travelled: asked, declined, nothing changes.
    std::ifstream exportedFile(file);
    Dictionary older = Dictionary::parse(exportedFile);
    older.erase("variables");
    const std::filesystem::path olderFile = dir.path() / "export" / "older.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // import opens it.
    std::ofstream(olderFile) << older.dump(2);
    answer = answerWith("replaceAllCancelButton", "replace-all-without-variables");
    EXPECT_FALSE(e.transfer().importScenarios(olderFile));
    EXPECT_NE(answer->info.find("The file carries no variables, so the variables here are kept (2)."),
              std::string::npos)
        << answer->info;
    EXPECT_EQ(variables.tree(), exported);
}

TEST(FullImportQuestion, NamesTheVariablesAndHowManyGo)
{
    EXPECT_EQ(ScenarioTransfer::replaceAllInformative(12, 5),
              "The import replaces every scenario, flow mode and table with those of the file. A copy of the current "
              "scenario file is kept beside it.\n\nIt also replaces all variables: 12 here, 5 in the file. No copy "
              "of them is kept.");
    // Length of the fixed text plus the two newlines after it, so substr(rest) starts at the
    // sentence about the variables; the first expectation pins the whole text.
    const std::size_t rest = std::string(EditorTexts::kReplaceAllInformative).size() + 2;
    EXPECT_EQ(ScenarioTransfer::replaceAllInformative(0, 0).substr(rest),
              "It also replaces all variables: 0 here, 0 in the file. No copy of them is kept.");
    // nullopt stands for a file without variables, which differs from a file carrying 0 of them:
    // the latter still replaces those here.
    EXPECT_EQ(ScenarioTransfer::replaceAllInformative(1, std::nullopt).substr(rest),
              "The file carries no variables, so the variables here are kept (1).");
}

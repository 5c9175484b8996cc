#include "shell/DesktopFixture.h"

#include "core/Identifier.h"
#include "editor/ActionKinds.h"
#include "editor/ActionListViews.h"
#include "editor/ViewController.h"

#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;
using K = ActionType::Kind;

namespace {

struct ActionListFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<ViewController> editor;
    Scenario scenario;

    // A scenario of several kinds; the third action is disabled.
    void openWithKinds()
    {
        scenario = Scenario{newIdentifier(), "Kinds", {}};
        for (const auto& type : {ActionType::plain(K::click),
                                 ActionType::ocr(OCRMode::click),
                                 ActionType::wait(WaitType::time),
                                 ActionType::plain(K::key),
                                 ActionType::imageMatch(ImageMatchMode::click),
                                 ActionType::plain(K::script),
                                 ActionType::plain(K::tableCapture),
                                 ActionType::openBrowser("https://example.com")})
            scenario.actions.push_back(makeDefaultAction(type, preferences));
        scenario.actions[2]->disabled.push(true);
        scenario.actions[5]->setName("A script whose name is far too long to fit into the list's narrow column, "
                                     "however wide the window is made");
        scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(scenario); });
        scenarios.save();
        editor = std::make_unique<ViewController>(editorServices());
        editor->resize(900, 560);
        editor->show();
        pumpEvents();
    }

    QTableWidget* table() { return editor->findChild<QTableWidget*>("tableView"); }

    ActionListCellView* cell(int row)
    {
        auto* w = table()->cellWidget(row, 0);
        return w ? dynamic_cast<ActionListCellView*>(w->findChild<QWidget*>("actionCell")) : nullptr;
    }

    ActiveRowView* rowView(int row) { return dynamic_cast<ActiveRowView*>(table()->cellWidget(row, 0)); }
};

}  // namespace

TEST_F(ActionListFixture, RowsShowNumberSymbolAndNameAndDimDisabledActions)
{
    openWithKinds();
    ASSERT_EQ(table()->rowCount(), 8);
    for (int row = 0; row < table()->rowCount(); ++row) {
        EXPECT_EQ(table()->rowHeight(row), 25) << row;
        ActionListCellView* c = cell(row);
        ASSERT_TRUE(c) << row;
        EXPECT_EQ(c->numberLabel->text(), QString::number(row + 1));
        EXPECT_FALSE(c->iconView->pixmap().isNull()) << row;
        EXPECT_FALSE(c->progressView->isVisible());
    }
    EXPECT_EQ(cell(0)->nameLabel->text(), "Click");
    EXPECT_EQ(cell(1)->nameLabel->text(), "Text Recognition");
    // A long name is cut at its end, not wrapped or clipped.
    EXPECT_TRUE(cell(5)->nameLabel->text().endsWith(QChar(0x2026))) << cell(5)->nameLabel->text().toStdString();

    EXPECT_EQ(cell(2)->accessibleName(), "3. Wait Time, Disabled");
    EXPECT_EQ(cell(0)->accessibleName(), "1. Click");
    auto opacity = [](QWidget* w) {
        auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        return e ? e->opacity() : 1.0;
    };
    EXPECT_DOUBLE_EQ(opacity(cell(2)->nameLabel), 0.35);
    EXPECT_DOUBLE_EQ(opacity(cell(2)->iconView), 0.35);
    EXPECT_DOUBLE_EQ(opacity(cell(1)->nameLabel), 1.0);
    EXPECT_LT(cell(2)->nameLabel->palette().color(QPalette::WindowText).alphaF(),
              cell(1)->nameLabel->palette().color(QPalette::WindowText).alphaF());
}

TEST_F(ActionListFixture, TheRunningRowIsTintedAndItsRingFillsOverTheDelay)
{
    openWithKinds();
    scenario.actions[0]->delay.push(0.0);
    scenario.actions[3]->delay.push(30.0);
    editor->setCurrentRunningIndex(0);
    pumpEvents();
    EXPECT_TRUE(rowView(0)->isActive);
    EXPECT_FALSE(rowView(1)->isActive);
    // A delay of 0 shows the ring full at once.
    ASSERT_TRUE(pumpUntil([&] { return cell(0)->progressView->isVisible(); }));
    EXPECT_DOUBLE_EQ(cell(0)->progressView->strokeEnd(), 1.0);
    EXPECT_FALSE(cell(0)->progressView->isAnimating());
    EXPECT_EQ(cell(0)->accessibleName(), "1. Click, Running");

    editor->setCurrentRunningIndex(3);
    pumpEvents();
    EXPECT_FALSE(rowView(0)->isActive);
    EXPECT_FALSE(cell(0)->progressView->isVisible()) << "the previous row is made anew without the ring";
    EXPECT_TRUE(rowView(3)->isActive);
    ASSERT_TRUE(pumpUntil([&] { return cell(3)->progressView->isAnimating(); }));
    EXPECT_LT(cell(3)->progressView->strokeEnd(), 0.5);
    saveScreenshot(*editor, "action-list-kinds");

    // A disabled action that runs gets no ring.
    editor->setCurrentRunningIndex(2);
    pumpEvents();
    EXPECT_TRUE(rowView(2)->isActive);
    EXPECT_FALSE(cell(2)->progressView->isVisible());
    EXPECT_EQ(cell(2)->accessibleName(), "3. Wait Time, Disabled");
}

TEST(RowViews, TheRingWaitsForItsFirstLayoutAndResetsWhenIdle)
{
    desktopApplication();
    CircularProgressView ring;
    ring.resize(2, 2);
    ring.animateFill(0);
    EXPECT_DOUBLE_EQ(ring.strokeEnd(), 1.0);
    ring.reset();
    EXPECT_DOUBLE_EQ(ring.strokeEnd(), 0.0);

    ActionListCellView c;
    c.configure(0, ActionType::plain(K::click), "Click", false, 5.0);
    EXPECT_EQ(c.progressView->pendingDuration, 5.0) << "not laid out yet";
    EXPECT_FALSE(c.progressView->isAnimating());
    c.resize(300, 25);
    c.show();
    ASSERT_TRUE(pumpUntil([&] { return c.progressView->isAnimating(); }));
    EXPECT_FALSE(c.progressView->pendingDuration);

    c.configure(0, ActionType::plain(K::click), "Click", false, std::nullopt);
    EXPECT_FALSE(c.progressView->isVisible());
    EXPECT_FALSE(c.progressView->isAnimating());
    EXPECT_DOUBLE_EQ(c.progressView->strokeEnd(), 0.0);
}

TEST(RowViews, ProgressBarFractionsAndTheirAccessibleValues)
{
    struct Case
    {
        double min, max, value;
        double fraction;
        int accessible;
    };

    for (const Case& c : {Case{0, 1, 0.5, 0.5, 50},
                          Case{0, 10, 0, 0, 0},
                          Case{2, 4, 1, -0.5, 0},
                          Case{0, 1, 3, 3, 100},
                          Case{5, 5, 5.0001, 1, 100}}) {
        double f = GradientProgressBar::fraction(c.min, c.max, c.value);
        EXPECT_NEAR(f, c.fraction, 1e-9) << c.min << " " << c.max << " " << c.value;
        EXPECT_EQ(GradientProgressBar::accessibilityValue(f), c.accessible);
    }
}

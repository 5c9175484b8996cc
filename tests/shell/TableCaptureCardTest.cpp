/*
 * Tests the card that ties a capture action to a table, and then the toolbar button that opens the
 * tables window. A choice in the card's popup becomes a reference in the action's text and goes
 * straight into the stored row. Renames and deletes made in the table store on another thread must
 * reach the open card through the event loop, without changing which table the action refers to.
 */
#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"

#include "core/TableCaptureSettings.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/TablePickerRow.h"
#include "library/TablesWindow.h"
#include "stores/TableStore.h"

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

class TableCaptureCardTest : public ::testing::Test, protected DesktopFixture
{
protected:
    int managed = 0;
    ActionDetailBuilder builder{detailServices()};
    DisposeBag bag;
    AutoActionPtr action = AutoAction::create(ActionType::plain(ActionType::Kind::tableCapture), "Capture");
    // Declared last and so destroyed first: the widgets go before the bag and the action they were
    // built with.
    std::unique_ptr<QWidget> pane;

    ActionDetailServices detailServices()
    {
        ActionDetailServices services{actions, NotificationCenter::defaultCenter()};
        services.tables = &tables;
        services.onManageTables = [this] {
            ++managed;
        };
        return services;
    }

    QComboBox* showCard()
    {
        // The popup belongs to the pane, so a pointer returned earlier is dead once a new card
        // replaces the old one.
        pane.reset(builder.build(action, bag, QApplication::palette()));
        pane->resize(640, 480);
        pane->show();
        return pane->findChild<QComboBox*>("tablePopup");
    }

    static std::vector<std::string> items(QComboBox* popup)
    {
        std::vector<std::string> out;
        for (int i = 0; i < popup->count(); ++i)
            out.push_back(popup->itemText(i).toStdString());
        return out;
    }

    static void choose(QComboBox* popup, int index)
    {
        // Setting the index from code does not emit activated, which Qt keeps for choices made by
        // the user, so the signal is sent by hand.
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
};

TEST_F(TableCaptureCardTest, WithoutTablesOnlyTheChoicePromptIsOffered)
{
    QComboBox* popup = showCard();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(items(popup), (std::vector<std::string>{"(Select a table)"}));
    EXPECT_EQ(popup->currentIndex(), 0);
    pane->findChild<QPushButton*>("manageTablesButton")->click();
    EXPECT_EQ(managed, 1);
    saveScreenshot(*pane, "table_capture_card");
}

TEST_F(TableCaptureCardTest, AChoiceWritesTheReferenceAloneAndSavesAtOnce)
{
    tables.addTable(std::string("Sales"));
    const auto stock = tables.addTable(std::string("Stock"));
    // This text names no table, so the card opens on the prompt. The choice below replaces the
    // whole text, including the other setting and the body.
    action->text.push("@other=1\nbody");
    QComboBox* popup = showCard();
    EXPECT_EQ(items(popup), (std::vector<std::string>{"(Select a table)", "Sales", "Stock"}));
    EXPECT_EQ(popup->currentIndex(), 0);
    // Entry 0 is the prompt, so the second table, Stock, is at index 2.
    choose(popup, 2);
    EXPECT_EQ(action->text.valueOr({}), "@tableId=" + stock.id);
    EXPECT_EQ(stock.id.size(), 36u);
    // The row is read without pumping events first, so the save has to happen within the choice
    // itself.
    auto saved = savedRow(action->id());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["text"], "@tableId=" + stock.id);
    // Going back to the prompt removes the reference and leaves an empty text.
    choose(popup, 0);
    EXPECT_EQ(action->text.valueOr({}), "");
}

TEST_F(TableCaptureCardTest, FollowsRenamesAndDeletesMadeOnAnotherThread)
{
    const auto sales = tables.addTable(std::string("Sales"));
    const auto stock = tables.addTable(std::string("Stock"));
    action->text.push(tableCaptureReferenceText(stock.id));
    QComboBox* popup = showCard();
    EXPECT_EQ(popup->currentIndex(), 2);

    // The rename is complete once the thread is joined, but the popup is updated from this
    // thread's event loop, hence the wait.
    std::thread([&] { tables.rename(sales.id, "Revenue"); }).join();
    ASSERT_TRUE(pumpUntil([&] { return popup->itemText(1) == "Revenue"; }));
    EXPECT_EQ(popup->currentIndex(), 2);

    std::thread([&] { tables.deleteTables({stock.id}); }).join();
    // The count stays at 3: the prompt, Revenue and an entry in place of the deleted table, which
    // keeps the action's reference visible.
    ASSERT_TRUE(pumpUntil([&] { return popup->count() == 3 && popup->itemText(2) == "(Deleted table)"; }));
    EXPECT_EQ(popup->currentIndex(), 2);
    // Choosing it writes the same reference again.
    choose(popup, 2);
    EXPECT_EQ(action->text.valueOr({}), "@tableId=" + stock.id);
}

}  // namespace

namespace {

TEST(TablesFromTheEditor, TheToolbarButtonBringsUpTheTablesWindow)
{
    // The fixture is a local declared before the window, so its stores outlive the window that
    // uses them.
    DesktopFixture f;
    f.tables.addTable(std::string("Sales"));
    ShellServices services = f.shellServices();
    services.tableCaptures = &f.captures;
    MainWindowController window(services);
    window.show();
    auto* button = window.findChild<QToolButton*>("tablesButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    ASSERT_NE(window.tablesWindow(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window.tablesWindow()->isVisible(); }));
    EXPECT_EQ(window.tablesWindow()->windowTitle(), "Tables");
    // The window opens with its first table already selected.
    EXPECT_EQ(window.tablesWindow()->selectedIds(), (std::vector<std::string>{f.tables.tables().front().id}));
    window.tablesWindow()->close();
}

}  // namespace

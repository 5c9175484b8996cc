/*
 * Drives a real SharedScriptsWindowController over the stores of LibraryFixture and checks both
 * what it shows and what it leaves behind. A test fills the store with add(), calls open(), then
 * acts through the controller's methods or through Qt events on its child widgets. Results are
 * read from the store, the widgets, the log, the questions asked and the count of change
 * notifications. The store's lock must be held to touch its storage and must be free when script()
 * runs, which shapes the helpers.
 */
#include "core/Identifier.h"
#include "library/SharedScriptsWindowController.h"
#include "library/VariablesDesktop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace zemblaro::testing::librarywindows {
namespace {

// Members are destroyed in reverse order and before the base classes: the observer bag goes first,
// then the window, and after them the LibraryFixture stores that the window was given.
class SharedScriptsWindowTest : public ::testing::Test, public LibraryFixture
{
protected:
    SharedScriptsWindowTest()
    {
        m_bag.insert(
            notifications.addObserver(SharedScriptStore::kDidChangeNotification, [this](const Notification& n) {
                if (n.object == &scripts)
                    ++posts;
            }));
    }

    SharedScriptsWindowController& open()
    {
        if (!m_window) {
            m_window = std::make_unique<SharedScriptsWindowController>(
                SharedScriptsWindowServices{scripts, notifications, logger, preferences});
            // Answers in the user's place: the texts go into `asked`, and the reply is the value
            // `answer` has at the time of asking.
            m_window->confirm = [this](const std::string& message, const std::string& informative) {
                asked.emplace_back(message, informative);
                return answer;
            };
        }
        m_window->show();
        pumpEvents();
        return *m_window;
    }

    // Writes straight to the storage, without the controller. It takes the store's lock, so the
    // caller must not hold it already.
    std::string add(const std::string& name, const std::string& source = "")
    {
        SharedScript s{newIdentifier(), name, source};
        std::lock_guard guard(scripts.lock());
        scripts.scriptsStorage().push_back(s);
        scripts.persistAllTransaction();
        return s.id;
    }

    // Joins the names in storage order with one space, so a name with spaces runs into the next:
    // "New Script 2 New Script" is two scripts.
    std::string names()
    {
        std::string out;
        std::lock_guard guard(scripts.lock());
        for (const auto& s : scripts.scriptsStorage())
            out += (out.empty() ? "" : " ") + s.name;
        return out;
    }

    std::string nameOf(const std::string& id) { return scripts.script(id)->name; }

    template <typename T> T* child(const char* name) { return m_window->findChild<T*>(name); }

    int posts = 0;
    bool answer = true;
    std::vector<std::pair<std::string, std::string>> asked;
    std::unique_ptr<SharedScriptsWindowController> m_window;

private:
    DisposeBag m_bag;
};

TEST_F(SharedScriptsWindowTest, EmptyStoreAndFirstSelection)
{
    auto& w = open();
    EXPECT_TRUE(child<QLabel>("emptyLabel")->isVisible());
    EXPECT_FALSE(child<QLineEdit>("nameField")->isVisible());
    w.populateContextMenu(QModelIndex());
    EXPECT_TRUE(w.contextMenu()->isEmpty());
    w.onDelete();
    EXPECT_TRUE(asked.empty());

    auto first = add("Helpers", "function helper() {}");
    add("Other");
    // `w` stays valid across close(), as the fixture owns the window and open() shows the same one
    // again. On that second showing the first script is selected without a click.
    w.close();
    open();
    EXPECT_EQ(w.selectedIds(), std::vector<std::string>{first});
    EXPECT_EQ(child<QLineEdit>("nameField")->text(), "Helpers");
    EXPECT_EQ(child<QPlainTextEdit>("sourceView")->toPlainText(), "function helper() {}");
    saveScreenshot(w, "shared-scripts-window");
}

TEST_F(SharedScriptsWindowTest, AddingNamesNewScriptsUniquely)
{
    auto& w = open();
    add("New Script 2");
    w.onAdd();
    EXPECT_EQ(names(), "New Script 2 New Script");
    w.onAdd();
    // "New Script" and "New Script 2" are both taken by now, so the number goes on to 3.
    EXPECT_EQ(names(), "New Script 2 New Script New Script 3");
    EXPECT_EQ(logged.back(), "➕ Shared script added: New Script 3");
    EXPECT_EQ(child<QLineEdit>("nameField")->selectedText(), "New Script 3");
    EXPECT_EQ(w.selectedIds().size(), 1u);
}

TEST_F(SharedScriptsWindowTest, NamesAreTrimmedUniqueAndOnOneLine)
{
    auto taken = add("Taken");
    auto id = add("Mine");
    auto& w = open();
    (void)taken;
    w.reload({id});
    auto* field = child<QLineEdit>("nameField");

    struct Case
    {
        const char* typed;
        const char* stored;
        const char* field;
        const char* log;
    };

    // The cases run in order on one script, so each starts from the name the one before left.
    // "Taken" belongs to the other script: it is refused with a log line and the field returns to
    // "Spaced". "taken" differs in case and is accepted. A blank name or one with a line break is
    // turned down silently, and the field returns to "taken".
    for (const Case& c :
         {Case{"  Spaced  ", "Spaced", "  Spaced  ", nullptr},
          Case{"Taken", "Spaced", "Spaced", "⚠️ A shared script with this name already exists: Taken"},
          Case{"taken", "taken", "taken", nullptr},
          Case{"   ", "taken", "taken", nullptr},
          Case{"two\nlines", "taken", "taken", nullptr}}) {
        logged.clear();
        field->setText(QString::fromUtf8(c.typed));
        w.commitNameEdit();
        EXPECT_EQ(nameOf(id), c.stored) << c.typed;
        EXPECT_EQ(field->text().toStdString(), c.field) << c.typed;
        if (c.log)
            EXPECT_EQ(logged, std::vector<std::string>{c.log});
        else
            EXPECT_TRUE(logged.empty()) << c.typed;
    }
    // While typing, a taken name is skipped silently and the field keeps it.
    field->setText("Taken");
    w.liveRename();
    EXPECT_EQ(nameOf(id), "taken");
    EXPECT_EQ(field->text(), "Taken");
    EXPECT_TRUE(logged.empty());
    field->setText("Fresh");
    w.liveRename();
    EXPECT_EQ(nameOf(id), "Fresh");
}

TEST_F(SharedScriptsWindowTest, EveryKeystrokeOfTheSourceIsStoredUntrimmed)
{
    auto id = add("S", "x");
    auto& w = open();
    auto* source = child<QPlainTextEdit>("sourceView");
    source->setFocus();
    source->moveCursor(QTextCursor::End);
    posts = 0;
    for (QChar ch : QString(" ;\n")) {
        // The space and the semicolon travel as the event's text with key code 0; the line break
        // is sent as the Return key.
        QKeyEvent press(QEvent::KeyPress, ch == '\n' ? Qt::Key_Return : 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(source, &press);
    }
    EXPECT_EQ(scripts.script(id)->source, "x ;\n");
    EXPECT_EQ(posts, 3);
    w.commitSource("x ;\n");
    EXPECT_EQ(posts, 3) << "the same text stores and posts nothing";
    pumpEvents();
    EXPECT_EQ(source->toPlainText(), "x ;\n") << "the window's own change does not reload it";
}

TEST_F(SharedScriptsWindowTest, DeletionTexts)
{
    auto a = add("Alpha");
    auto b = add("Beta");
    auto c = add("%1 %@");
    auto& w = open();
    w.reload({b});
    answer = false;
    w.onDelete();
    EXPECT_EQ(asked.back(), std::make_pair(std::string("Delete"), std::string("Beta")));
    EXPECT_EQ(names(), "Alpha Beta %1 %@");

    answer = true;
    w.reload({b, c});
    w.onDelete();
    EXPECT_EQ(asked.back(), std::make_pair(std::string("Delete Selected"), std::string("Delete 2 shared scripts?")));
    EXPECT_EQ(names(), "Alpha");
    EXPECT_EQ(logged.back(), "🗑 Shared scripts deleted: 2");
    EXPECT_EQ(w.selectedIds(), std::vector<std::string>{a});
}

TEST_F(SharedScriptsWindowTest, DropsReorderAndReselect)
{
    std::map<std::string, std::string> ids;
    // Puts back A to E with fresh ids. The inner braces release the lock before add() takes it;
    // holding it there would end the program.
    auto build = [&] {
        {
            std::lock_guard guard(scripts.lock());
            scripts.scriptsStorage().clear();
        }
        for (const char* n : {"A", "B", "C", "D", "E"})
            ids[n] = add(n);
    };
    auto& w = open();

    struct Case
    {
        int row;
        const char* order;
        int posts;
    };

    // `row` is a gap in the list as it stands before the move, and here each script that changes
    // places brings one post. At gap 2, between B and C, B stays and D alone moves: one post. At
    // gap 5, the end, or gap 0, the start, both move: two posts.
    for (const Case& c : {Case{2, "A B D C E", 1}, Case{5, "A C E B D", 2}, Case{0, "B D A C E", 2}}) {
        build();
        w.reload({});
        posts = 0;
        EXPECT_TRUE(w.acceptDrop({ids["B"], ids["D"]}, c.row));
        EXPECT_EQ(names(), c.order) << c.row;
        EXPECT_EQ(posts, c.posts) << c.row;
        EXPECT_EQ(w.selectedIds(), (std::vector<std::string>{ids["B"], ids["D"]}));
    }
    build();
    w.reload({});
    posts = 0;
    // Gap 2 lies between B and C, so the order comes out the same: the drop is accepted and
    // selects them, but nothing is posted.
    EXPECT_TRUE(w.acceptDrop({ids["B"], ids["C"]}, 2)) << "where they already are";
    EXPECT_EQ(names(), "A B C D E");
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(w.selectedIds(), (std::vector<std::string>{ids["B"], ids["C"]}));
    EXPECT_FALSE(w.acceptDrop({}, 1));

    // Onto a row, from another program, or without readable rows: refused.
    auto* list = child<QListView>("tableView");
    QMimeData data;
    data.setData(sharedscripts::kRowPasteboardType, QByteArray::fromStdString(ids["A"] + "\nnot-an-id"));
    EXPECT_EQ(sharedscripts::draggedIds(&data), std::vector<std::string>{ids["A"]});
    // In Qt's terms row -1 with a valid parent means onto that row, while row 1 without a parent
    // is the gap before row 1.
    EXPECT_FALSE(list->model()->canDropMimeData(&data, Qt::MoveAction, -1, 0, list->model()->index(1, 0)));
    EXPECT_TRUE(list->model()->canDropMimeData(&data, Qt::MoveAction, 1, 0, QModelIndex()));
    QPoint at = list->visualRect(list->model()->index(1, 0)).center();
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << "a drag whose source is not this list";
}

TEST_F(SharedScriptsWindowTest, ARealDragReordersTheList)
{
    std::map<std::string, std::string> ids;
    for (const char* n : {"A", "B", "C", "D"})
        ids[n] = add(n);
    auto& w = open();
    auto* list = child<QListView>("tableView");
    ASSERT_TRUE(pumpUntil([&] { return w.isActiveWindow(); }));
    w.reload({ids["A"]});
    pumpEvents();
    QRect below = list->visualRect(list->model()->index(2, 0));
    QPoint from = list->viewport()->mapToGlobal(list->visualRect(list->model()->index(0, 0)).center());
    // The gap between C and D.
    QPoint to = list->viewport()->mapToGlobal(QPoint(below.center().x(), below.bottom()));
    // The drag runs beside this thread, which goes on handling events in pumpUntil(). A dropped at
    // gap 3 gives B C A D.
    dragInBackground(from, to);
    ASSERT_TRUE(pumpUntil([&] { return names() == "B C A D"; }, std::chrono::seconds(15))) << names();
    EXPECT_EQ(w.selectedIds(), std::vector<std::string>{ids["A"]});
    joinBackground();
    pumpEvents();
    saveScreenshot(w, "shared-scripts-after-drop");
}

TEST_F(SharedScriptsWindowTest, TheStoreRefusesToBeCalledBackWhileLocked)
{
    // Taking the lock again on its own thread would hang; it ends the program with a message.
    EXPECT_DEATH(
        {
            std::lock_guard guard(scripts.lock());
            scripts.script("00000000-0000-0000-0000-000000000000");
        },
        "lock taken again");
    // The opposite rule: the storage is handed out only while the lock is held, which is why add()
    // and names() take the guard first. EXPECT_DEATH runs its statement in a child process, so
    // this test lives on.
    EXPECT_DEATH(scripts.scriptsStorage(), "does not hold");
}

// Deleting the window hides it, which ends the editing of the focused name field after the
// window's own members are gone: that late signal must not reach it.
TEST_F(SharedScriptsWindowTest, DeletedWhileANameIsTypedTheWindowHearsNothingMore)
{
    auto id = add("Mine");
    auto& w = open();
    w.reload({id});
    w.activateWindow();
    auto* field = child<QLineEdit>("nameField");
    field->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
    // setText() does not emit textEdited, so the store still says "Mine". If "Typed" got there
    // later, it would come from the signal sent while the window is destroyed.
    field->setText("Typed");
    const int postsBefore = posts;
    m_window.reset();
    pumpEvents();
    EXPECT_EQ(nameOf(id), "Mine");
    EXPECT_EQ(posts, postsBefore);
}

}  // namespace
}  // namespace zemblaro::testing::librarywindows

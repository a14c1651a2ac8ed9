// Adding items from the add field: Return, Shift+Return, the 200 and 500 item limits.
#include "TodoScreenFixture.h"

#include "screens/notes/QXTimelineItemAdder.h"

#include <QScrollBar>
#include <QTableView>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

// Gives each test a note with one open item, "older", already in it. Counts in the tests below
// include that item.
class TodoAddTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        note = makeTodoNote("工作");
        makeItem(note, "older");
    }
    // Takes the focus first, then types at the end of what the field holds; calling it twice
    // builds up one text, as the Shift+Return test does.
    void typeIntoAdd(const QString& text) {
        controller->addTF()->setFocus();
        typeInto(controller->addTF(), text);
    }
    // Local open rows of the note, made directly (no request), `count` of them.
    void storeOpenItems(int count, const char* prefix, const Setup& setup = {}) {
        // The names run from prefix0 upwards. `setup` may change a row before it is stored, and
        // the limit test uses that to make finished rows with the same loop.
        for (int i = 0; i < count; ++i)
            storeItem(note->note_id, prefix + std::to_string(i), setup);
    }
    // Counts the stored rows of the note whatever their state, finished ones included, so it shows
    // whether a row was added but not how many are open.
    std::int64_t itemCount() const {
        return QXTodoChunksModel::rowCountWithWhere(
            DBWhere("note_id = ?", {qx::Value(note->note_id)}));
    }
    NotePtr note;
};

// Follows one new item from the key press to the list, the server and the local table. Two rows
// are expected at the end, "older" and the new one; a second item from the second Return would
// make three.
TEST_F(TodoAddTest, ReturnAddsTheItemOnTopClearsTheFieldAtOnceAndSendsOffFlags) {
    host();
    typeIntoAdd(QStringLiteral("买牛奶"));
    QTest::keyClick(controller->addTF(), Qt::Key_Return);
    // Cleared before any reply: a second Return has nothing to add.
    EXPECT_EQ(controller->addTF()->text(), QString());
    QTest::keyClick(controller->addTF(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return controller->chunksArray().size() == 2; }));
    ASSERT_TRUE(idle());
    EXPECT_THAT(rowTexts(), ElementsAre("买牛奶", "older"));
    EXPECT_EQ(itemCount(), 2);
    const auto made = controller->chunksArray().front()->record();
    ASSERT_NE(made, nullptr);
    // Zero once the server's reply has been taken in, so the id used on the next line is the one
    // the server knows.
    EXPECT_EQ(made->isLocal, 0);
    const auto record = serverItem(made->chunk_id);
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record.value("done", ""), "off");
    // The default decides how strict a check is: "done" and "top" must really be in the record,
    // while "closed" and the text may also be left out.
    EXPECT_EQ(record.value("closed", "off"), "off");
    EXPECT_EQ(record.value("top", ""), "off");
    EXPECT_EQ(record.value("content_text", std::string("买牛奶")), "买牛奶");
    // The local row carries the flags too: its first check finishes it.
    const auto local = stored(*made);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->done, "off");
    EXPECT_EQ(local->closed, "off");
    EXPECT_EQ(local->top, "off");
    // A higher sort value stands further up, so the new item gets the one of "older" plus one.
    EXPECT_EQ(local->sort, stored(note->note_id, chunkIdOf("older"))->sort + 1);
}

// In a long note the new item goes on top: the list shows it there, wherever it was scrolled.
TEST_F(TodoAddTest, TheListShowsTheItemJustAddedInALongNote) {
    storeOpenItems(40, "item");
    host();
    QTableView* table = controller->tableView();
    ASSERT_GT(controller->chunksModel()->rowCount(), 40);
    // Tries the list at its top and halfway down. Both positions are worked out before the first
    // item is added.
    for (const int scrolled : {0, table->verticalScrollBar()->maximum() / 2}) {
        SCOPED_TRACE(scrolled);
        table->verticalScrollBar()->setValue(scrolled);
        const auto rows = controller->chunksArray().size();
        const QString text = QStringLiteral("新的一项%1").arg(scrolled);
        typeIntoAdd(text);
        QTest::keyClick(controller->addTF(), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return controller->chunksArray().size() == rows + 1; }));
        ASSERT_TRUE(idle());
        // Lets layout and scrolling finish before the row's position is measured.
        settle();
        const int row = rowOf(text.toStdString());
        ASSERT_EQ(row, 0);
        const QRect shown = table->visualRect(controller->chunksModel()->index(row, 0));
        // The whole row must lie inside the viewport; from halfway down this holds just when the
        // list has scrolled back up.
        EXPECT_TRUE(table->viewport()->rect().contains(shown))
            << shown.y() << " in " << table->viewport()->height();
    }
}

TEST_F(TodoAddTest, ShiftReturnBreaksTheLineInsteadOfAdding) {
    host();
    typeIntoAdd(QStringLiteral("一"));
    QTest::keyClick(controller->addTF(), Qt::Key_Return, Qt::ShiftModifier);
    typeIntoAdd(QStringLiteral("二"));
    EXPECT_EQ(controller->addTF()->text(), QStringLiteral("一\n二"));
    settle();
    EXPECT_TRUE(idle());
    // Still one row, "older": neither the line break nor the text typed after it sent anything
    // off.
    EXPECT_EQ(itemCount(), 1);
}

// Walks both sides of each limit. "older" adds one to the `open` column: 198 + 1 = 199 gives no
// message, 199 + 1 = 200 gives the advice and still adds, 498 + 1 = 499 does the same, and 499 + 1
// = 500 stops. In the last case 600 finished rows and one open row raise no message.
TEST_F(TodoAddTest, ItemLimitsCountOnlyOpenItems) {
    struct Case {
        const char* name;
        int open, finished;
        const char* alert;
        bool added;
    };
    const Case cases[] = {
        {"199 open", 198, 0, nullptr, true},
        {"200 open", 199, 0, QXTimelineItemAdder::kAdviceMessage, true},
        {"499 open", 498, 0, QXTimelineItemAdder::kAdviceMessage, true},
        {"500 open", 499, 0, QXTimelineItemAdder::kStopMessage, false},
        {"finished do not count", 0, 600, nullptr, true},
    };
    host();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one note and one screen, so the rows of the case before have to go
        // first.
        QXTodoChunksModel::deleteWithWhere(DBWhere("note_id = ?", {qx::Value(note->note_id)}));
        // "older" counts as one open item where open items are asked for.
        storeItem(note->note_id, "older");
        storeOpenItems(c.open, "open");
        storeOpenItems(c.finished, "done", [](QXTodoChunksModel& i) { i.done = "on"; });
        const std::int64_t before = itemCount();
        controller->addItem("新事项");
        if (c.alert) {
            QMessageBox* box = visibleAlert(QString::fromUtf8(c.alert));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("确定"));
            // The message is closed before the rows are counted, so the result is the one after
            // the user's answer, for the advice as well as for the stop.
            box->buttons().front()->click();
            settle();
        } else {
            EXPECT_EQ(visibleAlert(QString::fromUtf8(QXTimelineItemAdder::kAdviceMessage)),
                      nullptr);
        }
        ASSERT_TRUE(idle());
        EXPECT_EQ(itemCount(), before + (c.added ? 1 : 0));
    }
}

TEST_F(TodoAddTest, NothingIsAddedToASmartListOrALockedNote) {
    const auto secret = makeTodoNote("秘密");
    // Locked in the table before the screen is hosted, so that opening the note finds it private.
    secret->privacy = "on";
    ASSERT_TRUE(secret->updateToDB());
    host();
    ASSERT_TRUE(open(secret->note_id));
    EXPECT_FALSE(controller->addTF()->isEnabled());
    // Calls the controller directly, past the disabled field, to show that the refusal does not
    // depend on the field alone.
    controller->addItem("x");
    controller->menubarView()->headerView()->todoTodayEvent();
    ASSERT_TRUE(settled());
    controller->addItem("y");
    ASSERT_TRUE(idle());
    // Searches by text over the notes as a whole, so an item that landed in some other note would
    // be found too.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("content_text in ('x', 'y')", {})), 0);
}

} // namespace

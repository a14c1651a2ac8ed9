// The first item typed at once after a note is made with "+": the note opens as its name is given,
// and every key after the name's Return reaches its add field, in order, whatever had the
// keyboard before, however long the create takes (it goes out in the background), and however
// late the program takes in the keys that ended the name sheet.
#include "TodoScreenFixture.h"

#include "screens/notes/QXNoteListModel.h"
#include "ui_support/ShownContent.h"

#include <QInputMethodEvent>
#include <QWindow>

using namespace qx::test;

namespace {

class TodoNewNoteTypingTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        keep = makeTodoNote("留下");
        makeItem(keep, "留下的事");
    }
    QWidget* window() const { return controller->view()->window(); }
    QXNoteListColumn* column() const { return controller->menubarView()->column(); }
    // The name sheet "+" shows, its field holding the name and the keyboard.
    QXCommonAddController* askName(const QString& name) {
        column()->commonAddEvent();
        settle();
        QXCommonAddController* sheet = shownContent<QXCommonAddController>();
        if (!sheet) return nullptr;
        sheet->nameTF()->setFocus();
        typeInto(sheet->nameTF(), name);
        return sheet;
    }
    // Text an input method commits to the widget that has its window's keyboard.
    static void commit(QWidget* window, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QWidget* focus = window->focusWidget();
        QApplication::sendEvent(focus ? focus : window, &event);
    }
    // The note of that title is the open one, its items read (its create may be out still).
    bool opened(const std::string& title) {
        return pumpUntil([&] {
            return controller->todoModel() && controller->todoModel()->title == title &&
                   !controller->isLoading();
        });
    }

    NotePtr keep;
};

// The list had the keyboard (a row clicked just before "+") and the server holds the create's
// answer: the new note is open at once, the keys typed go into its add field, not into the list,
// and stay there across the answer; Return then adds the item to the note under its server id.
TEST_F(TodoNewNoteTypingTest, KeysTypedWhileTheCreateIsHeldGoToTheNewNotesAddField) {
    host();
    ASSERT_TRUE(open(keep->note_id));
    QTableView* list = column()->tableView();
    const QRect row = list->visualRect(column()->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    settle();
    ASSERT_EQ(window()->focusWidget(), list);

    qx::server::PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    held.times = 1;
    server->setFault("/upgrade/todo_note", held);
    QXCommonAddController* sheet = askName(QStringLiteral("新清单"));
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet->nameTF(), Qt::Key_Return);
    settle();
    QWindow* handle = window()->windowHandle();
    ASSERT_TRUE(handle);
    QTest::keyClick(handle, Qt::Key_A);
    commit(window(), QStringLiteral("第一件事"));
    QTest::keyClick(handle, Qt::Key_B);
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    ASSERT_TRUE(opened("新清单")) << "open at once";
    EXPECT_TRUE(controller->todoModel()->isLocal);
    EXPECT_EQ(controller->addTF()->text().toStdString(), "a第一件事b");
    EXPECT_EQ(window()->focusWidget(), controller->addTF());

    server->releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] {
        const auto made = QXTodoModel::searchSingleWithWhere(DBWhere("title = '新清单'"));
        return made && !made->isLocal;
    }));
    settle();
    EXPECT_EQ(controller->addTF()->text().toStdString(), "a第一件事b");
    EXPECT_EQ(window()->focusWidget(), controller->addTF());
    // Keys go straight on after, and Return adds the item to the new note.
    QTest::keyClick(handle, Qt::Key_C);
    QTest::keyClick(handle, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return rowTexts().size() == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"a第一件事bc"});
    const auto made = QXTodoModel::searchSingleWithWhere(DBWhere("title = '新清单'"));
    ASSERT_TRUE(made);
    const auto items = itemsOf(made->note_id);
    ASSERT_EQ(items.size(), 1u) << "in the note under its server id";
    EXPECT_EQ(serverItem(items[0]->chunk_id).value("note_id", ""), made->note_id);
}

// The program is busy as Return ends the name sheet: the keys typed after it were already sent to
// the sheet (the window system gives the keyboard back to the window only later), and text an
// input method commits goes to the sheet's field. All of it lands in the new note, in order.
TEST_F(TodoNewNoteTypingTest, KeysSentToTheSheetAfterItsReturnGoToTheNewNotesAddField) {
    host();
    ASSERT_TRUE(open(keep->note_id));
    QXCommonAddController* sheet = askName(QStringLiteral("新清单"));
    ASSERT_TRUE(sheet);
    QWidget* sheetWindow = sheet->window();
    QWindow* sheetHandle = sheetWindow->windowHandle();
    ASSERT_TRUE(sheetHandle);
    // Taken in one go, as after a busy spell: Return, then what followed it, all at the sheet.
    QTest::keyClick(sheetHandle, Qt::Key_Return);
    EXPECT_FALSE(sheetWindow->isVisible());
    QTest::keyClick(sheetHandle, Qt::Key_X);
    commit(sheetWindow, QStringLiteral("买菜"));
    QTest::keyClick(sheetHandle, Qt::Key_Y);
    ASSERT_TRUE(opened("新清单"));
    settle();
    EXPECT_EQ(controller->addTF()->text().toStdString(), "x买菜y");
    EXPECT_EQ(sheet->nameTF()->toPlainText().toStdString(), "新清单") << "nothing in the sheet";
    EXPECT_EQ(window()->focusWidget(), controller->addTF());
}

} // namespace

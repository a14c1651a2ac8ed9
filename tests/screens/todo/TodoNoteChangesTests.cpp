// The open note changed from the list column or the folder pop-over: a folder deleted with the
// open note, an edit or an add for a note that is gone, a note made with "+", a rename.
#include "TodoScreenFixture.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "platform/ui/Alert.h"
#include "screens/notes/QXNoteListModel.h"
#include "screens/todo/QXTodoAddField.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXFolderRequestModel.h"
#include "widgets/QXLengthAlert.h"

#include <QClipboard>
#include <QLabel>
#include <QMessageBox>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

class TodoNoteChangesTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        keep = makeTodoNote("留下");
        makeItem(keep, "留下的事");
        filed = makeTodoNote("归档");
        makeItem(filed, "归档的事");
    }
    // A folder (never sent) holding the note.
    std::shared_ptr<QXFolderModel> folderWith(const NotePtr& note) {
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_id = "f1";
        folder->folder_name = "项目";
        folder->isLocal = 1;
        EXPECT_TRUE(folder->saveToDB());
        QXFolderNoteModel link;
        link.note_id = note->note_id;
        link.folder_id = folder->folder_id;
        link.note_type = "todo_note";
        EXPECT_TRUE(link.saveToDB());
        return folder;
    }
    // Deletes the folder as its pop-over does, then tells the screen as the pop-over does.
    void deleteFolder(const std::shared_ptr<QXFolderModel>& folder) {
        bool done = false;
        QXFolderRequestModel::loadFolderDeleteFolderModel(
            folder, [&](bool, const qx::Value&) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        ASSERT_FALSE(noteStored(filed->note_id));
        controller->folderChosen(folder, QStringLiteral("删除"));
        ASSERT_TRUE(settled());
    }
    static bool noteStored(const std::string& noteId) {
        return QXTodoModel::rowCountWithWhere(
                   DBWhere("note_id = ? and delete_at = 0", {qx::Value(noteId)})) > 0;
    }
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (const auto& row : controller->menubarView()->column()->model()->rows())
            ids.push_back(row.note_id);
        return ids;
    }
    NotePtr keep, filed;
};

TEST_F(TodoNoteChangesTest, DeletingTheFolderOfTheOpenNoteTakesItOffTheScreen) {
    const auto folder = folderWith(filed);
    host();
    ASSERT_TRUE(open(filed->note_id));
    ASSERT_THAT(rowTexts(), ElementsAre("归档的事"));
    deleteFolder(folder);
    EXPECT_THAT(listedIds(), ElementsAre(keep->note_id));
    ASSERT_NE(controller->todoModel(), nullptr);
    EXPECT_EQ(controller->todoModel()->note_id, keep->note_id);
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("留下"));
    EXPECT_THAT(rowTexts(), ElementsAre("留下的事"));
    ASSERT_NE(controller->chunkModel(), nullptr);
    EXPECT_EQ(controller->chunkModel()->note_id, keep->note_id);
}

TEST_F(TodoNoteChangesTest, AnEditOfANoteThatIsGoneIsRefusedWithAMessage) {
    host();
    ASSERT_TRUE(open(filed->note_id));
    const std::string chunkId = controller->chunkModel()->chunk_id;
    type(QStringLiteral("补充"));
    ASSERT_GT(controller->lastTextChangeTime(), 0);
    // The note goes elsewhere (another device, a folder) while the typing waits for its save.
    bool gone = false;
    QXTodoRequestModel::loadTodoDeleteTodoModel(filed,
                                                [&](bool, const qx::Value&) { gone = true; });
    ASSERT_TRUE(pumpUntil([&] { return gone; }));
    QApplication::clipboard()->clear();
    controller->textViewEditingDidComplete();
    EXPECT_NE(visibleAlert(QString::fromUtf8(QXTodoController::kNoteGoneMessage)), nullptr);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("归档的事补充"));
    ASSERT_TRUE(settled());
    // Nothing brought it back, and the screen shows what is stored.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(
                  DBWhere("chunk_id = ? and delete_at = 0", {qx::Value(chunkId)})),
              0);
    EXPECT_THAT(listedIds(), ElementsAre(keep->note_id));
}

TEST_F(TodoNoteChangesTest, AnAddToANoteThatIsGoneIsRefusedAndKeepsTheText) {
    host();
    ASSERT_TRUE(open(filed->note_id));
    bool gone = false;
    QXTodoRequestModel::loadTodoDeleteTodoModel(filed,
                                                [&](bool, const qx::Value&) { gone = true; });
    ASSERT_TRUE(pumpUntil([&] { return gone; }));
    controller->addTF()->setFocus();
    typeInto(controller->addTF(), QStringLiteral("新的事"));
    QTest::keyClick(controller->addTF(), Qt::Key_Return);
    EXPECT_NE(visibleAlert(QString::fromUtf8(QXTodoController::kAddToGoneMessage)), nullptr);
    EXPECT_EQ(controller->addTF()->text(), QStringLiteral("新的事"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(
        QXTodoChunksModel::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value(filed->note_id)})),
        0);
    EXPECT_EQ(controller->todoModel()->note_id, keep->note_id);
}

TEST_F(TodoNoteChangesTest, PlusOpensTheNewNoteWithTheCaretInTheAddField) {
    host();
    controller->menubarView()->headerView()->todoTodayEvent();
    ASSERT_TRUE(settled());
    controller->menubarView()->column()->addNote("新清单");
    ASSERT_TRUE(pumpUntil(
        [&] { return controller->todoModel() && controller->todoModel()->title == "新清单"; }));
    ASSERT_TRUE(settled());
    // Opened under its temporary id; its create's answer re-keys it.
    const std::string id = QXCurrentNoteId::of(controller->todoModel()->note_id);
    EXPECT_EQ(controller->menubarView()->column()->model()->openedId(), id);
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("新清单"));
    EXPECT_TRUE(controller->addView()->isVisible());
    EXPECT_EQ(controller->view()->window()->focusWidget(), controller->addTF());
    EXPECT_TRUE(rowTexts().empty());
    // Typed at once, the item goes into the new note.
    typeInto(controller->addTF(), QStringLiteral("第一件事"));
    QTest::keyClick(controller->addTF(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return rowTexts().size() == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_THAT(rowTexts(), ElementsAre("第一件事"));
    // The first item opens in the editor; the caret stays in the add field for the next one.
    ASSERT_NE(controller->chunkModel(), nullptr);
    EXPECT_EQ(controller->chunkModel()->content_text, "第一件事");
    EXPECT_FALSE(controller->textView()->isReadOnly());
    EXPECT_EQ(controller->view()->window()->focusWidget(), controller->addTF());
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value(id)})), 1);
}

TEST_F(TodoNoteChangesTest, RenamingTheOpenNoteChangesItsTitleAtOnce) {
    host();
    ASSERT_TRUE(open(filed->note_id));
    controller->menubarView()->column()->renameNote(filed->note_id, "改过的名字");
    ASSERT_TRUE(pumpUntil([&] { return controller->titleLab()->text() == "改过的名字"; }));
    EXPECT_EQ(controller->todoModel()->title, "改过的名字");
    // Another note's rename leaves the title alone.
    controller->menubarView()->column()->renameNote(keep->note_id, "别的");
    ASSERT_TRUE(settled());
    settle();
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("改过的名字"));
}

// A row added while a reload is under way: the reload lists the pending row under its temporary
// id, and the create's answer replaces that row, never leaving it beside the stored one.
TEST_F(TodoNoteChangesTest, AnAddDuringAReloadLeavesOneRow) {
    host();
    ASSERT_TRUE(open(keep->note_id));
    qx::server::PathFault hold;
    hold.delay = std::chrono::seconds(30);
    hold.times = 1;
    server->setFault("/upgrade/todo_chunk", hold);
    ASSERT_TRUE(controller->addItem("并发的事"));
    bool reloaded = false;
    controller->loadTodoLocalCompleteBlock([&] { reloaded = true; });
    ASSERT_TRUE(pumpUntil([&] { return reloaded; }));
    ASSERT_THAT(rowTexts(), ElementsAre("并发的事", "留下的事"));
    // Released only once the server holds the create's reply: a release before the create
    // arrives would be missed (the items made in SetUp came by the same path, so the path's
    // request count tells nothing).
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    server->releaseHeldReplies();
    ASSERT_TRUE(settled());
    EXPECT_THAT(rowTexts(), ElementsAre("并发的事", "留下的事"));
    const auto made = controller->chunksArray().front()->record();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isLocal, 0);
    EXPECT_FALSE(serverItem(made->chunk_id).is_null());
}

// The add field is the limited field: 2000 characters, refused beyond as typed or pasted, with
// its alert.
TEST_F(TodoNoteChangesTest, TheAddFieldTakesAtMost2000Characters) {
    host();
    ASSERT_TRUE(open(keep->note_id));
    QXTodoAddField* field = controller->addTF();
    int refusals = 0;
    const auto alert = field->limitReachedBlock;
    field->limitReachedBlock = [&] {
        ++refusals;
        alert();
    };
    struct Case {
        int length;
        bool paste;
    };
    for (const Case c : {Case{1999, false}, Case{2000, false}, Case{2001, false}, Case{1999, true},
                         Case{2000, true}, Case{2001, true}}) {
        SCOPED_TRACE(std::to_string(c.length) + (c.paste ? " pasted" : " typed"));
        field->clear();
        refusals = 0;
        field->setFocus();
        const QString text(c.length, QChar(u'字'));
        if (c.paste) {
            QApplication::clipboard()->setText(text);
            QTest::keySequence(field, QKeySequence::Paste);
        } else {
            // All but the last ten at once (typing 2000 keys is slow under the sanitizers),
            // then the last ones key by key.
            field->insert(text.left(c.length - 10));
            typeInto(field, text.right(10));
        }
        EXPECT_EQ(field->text().size(), std::min(c.length, 2000));
        EXPECT_EQ(refusals > 0, c.length > 2000);
        if (c.length > 2000) {
            // The timeline's add field's message and form: an alert "最多输入2000字".
            ASSERT_NE(field->lengthAlert(), nullptr);
            ASSERT_NE(field->lengthAlert()->messageBox(), nullptr);
            EXPECT_TRUE(field->lengthAlert()->messageBox()->isVisible());
            EXPECT_EQ(field->lengthAlert()->messageText(), QStringLiteral("最多输入2000字"));
            EXPECT_EQ(field->lengthAlert()->messageText(), QXLengthAlert::message(2000));
        }
        // One more key at the limit is refused too.
        if (c.length >= 2000) {
            refusals = 0;
            typeInto(field, QStringLiteral("多"));
            EXPECT_EQ(field->text().size(), 2000);
            EXPECT_EQ(refusals, 1);
            if (field->lengthAlert() && field->lengthAlert()->messageBox())
                field->lengthAlert()->messageBox()->close();
            ASSERT_TRUE(settled());
        }
    }
    // What the field holds is what is added.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->chunksArray().front()->content_text.size(),
              std::string("字").size() * 2000);
}

} // namespace

// The open timeline note taken away under the screen: a folder deleted with it leaves the screen
// showing what is stored (typing waiting for its save is refused with a message and kept on the
// clipboard, never saved into the gone note), and an add to a note that is gone is refused with
// a message, the line kept in the field.
#include "TimelineScreenFixture.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "platform/ui/Alert.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "sync/QXFolderRequestModel.h"
#include "widgets/QXTextField.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

using namespace qx::test;

namespace {

class TimelineNoteGoneTest : public TimelineScreenTest {
protected:
    void SetUp() override {
        TimelineScreenTest::SetUp();
        keep = makeNote("留下");
        makeItem(keep, "留下的事");
        filed = makeNote("归档");
        makeItem(filed, "归档的事");
    }
    // A folder (never sent) holding the note.
    std::shared_ptr<QXFolderModel> folderWith(const std::string& noteId) {
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_id = "f1";
        folder->folder_name = "项目";
        folder->isLocal = 1;
        EXPECT_TRUE(folder->saveToDB());
        QXFolderNoteModel link;
        link.note_id = noteId;
        link.folder_id = folder->folder_id;
        link.note_type = "timeline_note";
        EXPECT_TRUE(link.saveToDB());
        return folder;
    }
    static bool noteStored(const std::string& noteId) {
        return QXTimelineItemAdder::noteIsStored(noteId);
    }
    static std::int64_t itemsOf(const std::string& noteId) {
        return QXTimelineChunksModel::rowCountWithWhere(
            DBWhere("note_id = ? and delete_at = 0", {qx::Value(noteId)}));
    }
    QString alertText() const {
        return screen->alert() ? screen->alert()->messageText() : QString();
    }
    std::string keep, filed;
};

TEST_F(TimelineNoteGoneTest, DeletingTheFolderOfTheOpenNoteTakesItOffTheScreen) {
    const auto folder = folderWith(filed);
    open();
    screen->openNote(filed);
    ASSERT_EQ(screen->itemModel()->rowCount(), 1);
    ASSERT_FALSE(screen->openItemId().empty());
    type(QStringLiteral("补充"));
    ASSERT_TRUE(screen->hasPendingEdit());
    QGuiApplication::clipboard()->clear();

    // The folder pop-over deletes the folder (and its notes), then tells the screen.
    bool done = false;
    QXFolderRequestModel::loadFolderDeleteFolderModel(folder,
                                                      [&](bool, const qx::Value&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_FALSE(noteStored(filed));
    screen->folderResult("", folder->folder_id, "", QStringLiteral("删除"));
    settle();

    // The typing is not dropped without a word, and never brings the note's item back.
    EXPECT_EQ(alertText(), QString::fromUtf8(QXTimelineController::kNoteGoneMessage));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("归档的事补充"));
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(itemsOf(filed), 0);
    // The screen shows what is stored: the other note, open, with its item.
    ASSERT_EQ(screen->listArray().size(), 1u);
    EXPECT_EQ(screen->listArray().front()->note_id, keep);
    EXPECT_EQ(screen->openNoteId(), keep);
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("留下"));
    ASSERT_EQ(screen->itemModel()->rowCount(), 1);
    EXPECT_EQ(screen->itemModel()->index(0).data().toString(), QStringLiteral("留下的事"));
    EXPECT_EQ(editorText(), QStringLiteral("留下的事"));
}

TEST_F(TimelineNoteGoneTest, AnAddToANoteThatIsGoneIsRefusedWithAMessage) {
    open();
    screen->openNote(filed);
    // Deleted elsewhere (another device's pull, a folder) while the screen still shows it.
    auto note = QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(filed)}));
    ASSERT_TRUE(note);
    bool gone = false;
    QXTimelineRequestModel::loadTimelineDeleteTimelineModel(
        note, [&](bool, const qx::Value&) { gone = true; });
    ASSERT_TRUE(pumpUntil([&] { return gone; }));
    ASSERT_EQ(screen->openNoteId(), filed);
    clearRequestLog();

    screen->addTF()->setText(QStringLiteral("新的事"));
    screen->textFieldEnterKeyPressed();
    EXPECT_EQ(alertText(), QString::fromUtf8(QXTimelineItemAdder::kNoteGoneMessage));
    EXPECT_EQ(screen->addTF()->text(), QStringLiteral("新的事"));
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(itemRequests(), 0);
    EXPECT_EQ(itemsOf(filed), 0);
    EXPECT_EQ(screen->openNoteId(), keep);
}

} // namespace

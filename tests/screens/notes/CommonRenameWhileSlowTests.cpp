// A rename while the server is slow: the name is stored at once, and the row and the title above
// the open note show it at once, before the server's answer (held here), for a note the server
// has and for a new note whose create is out; after the answer both still show it, the row
// under the note's server id.
#include "CommonScreenFixture.h"
#include "FastNewNotesTest.h"

#include "support/ReplacedNoteId.h"

using namespace qx::test;

namespace {

class CommonRenameWhileSlowTest : public FastNewNotesTest<CommonScreenTest> {
protected:
    QXNoteListColumn* column() const { return screen->menubarView(); }
    QString rowName(const std::string& noteId) const {
        const auto row = column()->model()->rowOfId(noteId);
        if (!row) return {};
        return column()->model()->index(*row).data(Qt::DisplayRole).toString();
    }
    QString title() const { return screen->titleLab()->text(); }
    // Shown at once: the stored note, its row and the title above it carry `name`.
    void expectShown(const std::string& noteId, const QString& name) {
        const auto stored = storedCommon(QXCurrentNoteId::of(noteId));
        ASSERT_TRUE(stored);
        EXPECT_EQ(QString::fromStdString(stored->title), name) << "stored";
        EXPECT_EQ(rowName(noteId), name) << "its row";
        EXPECT_EQ(title(), name) << "the title above the note";
    }
};

TEST_F(CommonRenameWhileSlowTest, ASyncedNoteShowsItsNewNameBeforeTheAnswer) {
    const auto note = makeCommonNote("旧名", body("正文"));
    openScreen();
    clickRow(note->note_id);
    ASSERT_EQ(title(), QStringLiteral("旧名"));
    holdAnswers("/common_note");

    column()->renameNote(note->note_id, "新名");
    settle();
    ASSERT_TRUE(pumpUntil([&] { return !server->heldRequests().empty(); })) << "the update is out";
    expectShown(note->note_id, QStringLiteral("新名"));

    answerHeld();
    ASSERT_TRUE(idle());
    settle();
    expectShown(note->note_id, QStringLiteral("新名"));
    EXPECT_FALSE(storedCommon(note->note_id)->isUpdate) << "the server took it";
}

TEST_F(CommonRenameWhileSlowTest, ANewNoteWhoseCreateIsOutShowsItsNewNameBeforeAndAfterTheAnswer) {
    openScreen();
    holdAnswers("/common_note");
    ASSERT_TRUE(make(column(), {QStringLiteral("新"), QStringLiteral("x"), {}}));
    const std::string localId = column()->model()->openedId();
    ASSERT_EQ(title(), QStringLiteral("新"));

    column()->renameNote(localId, "改名");
    settle();
    expectShown(localId, QStringLiteral("改名"));

    answerHeld();
    ASSERT_TRUE(pumpUntil([&] { return !replacementOf(localId).empty(); }));
    ASSERT_TRUE(idle());
    settle();
    const std::string serverId = replacementOf(localId);
    EXPECT_EQ(screen->openNoteId(), serverId) << "open under its server id";
    EXPECT_EQ(column()->model()->openedId(), serverId);
    expectShown(serverId, QStringLiteral("改名"));
    ASSERT_TRUE(pumpUntil([&] {
        const auto record = server->record("common_note", userId(), serverId);
        return record.is_object() && record.value("title", "") == "改名";
    })) << "the server holds the name";
}

} // namespace

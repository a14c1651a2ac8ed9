// A list column whose rows were read while a note waited for its create: once the create
// answered and re-keyed the stored note (here by a push, not by the column's own request), the
// column's row takes the server id at once, so a click opens the note, an entry offered before
// the answer acts on it, and the note is never listed twice.
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXNoteListRequestActions.h"
#include "support/ReplacedNoteId.h"

#include "NotesTestFixture.h"

#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"

#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {
namespace {

class NoteListRekeyTest : public NotesTest {
protected:
    void SetUp() override {
        NotesTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(260, 480);
        column = new QXNoteListColumn(QXNoteKind::Common,
                                      std::make_shared<QXCommonNoteListActions>(), window.get());
        column->resize(260, 480);
        column->menubarBlock = [this](const std::optional<QXNoteListRow>& note, int code) {
            if (code == QXNoteListColumn::kOpen) opened.push_back(note ? note->note_id : "-");
        };
        window->show();
        settle();
        listed = makeCommonNote("在线", R"({"version":"101","content":[]})")->note_id;
        local = makeNoteOffline("离线");
    }
    void TearDown() override {
        window.reset();
        NotesTest::TearDown();
    }
    // A note created while the server cannot be reached: stored pending, under a temporary id.
    std::string makeNoteOffline(const std::string& title) {
        server::PathFault down;
        down.httpStatus = 503;
        server->setFault("/common_note", down);
        auto note = std::make_shared<QXCommonModel>();
        note->title = title;
        note->setContent(R"({"version":"101","content":[]})");
        note->theme = "theme5";
        note->privacy = "off";
        note->top = "off";
        bool answered = false;
        QXCommonRequestModel::loadCommonCreateModel(
            note, [&](bool, const Value&, auto) { answered = true; });
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        server->clearFault("/common_note");
        EXPECT_TRUE(storedCommon(note->note_id) && storedCommon(note->note_id)->isLocal);
        return note->note_id;
    }
    // The column's rows as the screen read them: every live note.
    void listStored() {
        std::vector<QXNoteListRow> rows;
        for (const auto& note : QXCommonModel::searchWithWhere("delete_at = 0", "title asc"))
            rows.push_back(QXNoteListRow::of(*note));
        column->setListArray(std::move(rows));
    }
    // The push creates the local note on the server and re-keys it; answers its server id.
    std::string push() {
        bool pushed = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        EXPECT_TRUE(pumpUntil([&] { return pushed; }));
        const std::string serverId = qx::test::replacementOf(local);
        EXPECT_FALSE(serverId.empty()) << "not re-keyed";
        EXPECT_EQ(storedCommon(local), nullptr);
        return serverId;
    }
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (const auto& row : column->model()->rows())
            ids.push_back(row.note_id);
        return ids;
    }
    void clickRow(const std::string& noteId) {
        const auto row = column->model()->rowOfId(noteId);
        ASSERT_TRUE(row.has_value()) << noteId;
        QTableView* table = column->tableView();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(column->model()->index(*row, 0)).center());
    }

    std::unique_ptr<QWidget> window;
    QXNoteListColumn* column = nullptr;
    std::vector<std::string> opened;
    std::string listed, local;
};

TEST_F(NoteListRekeyTest, TheRowTakesTheServerIdOfARekeyByAPushAtOnce) {
    listStored();
    column->setOpenedId(local);
    const std::string serverId = push();

    // Nothing touched the column since: the push's re-key reached it.
    EXPECT_EQ(listedIds(), (std::vector<std::string>{listed, serverId}));
    EXPECT_FALSE(column->model()->rowWithId(serverId)->isLocal) << "on the server: shareable";
    EXPECT_EQ(column->model()->openedId(), serverId);
    EXPECT_EQ(column->tableView()->currentIndex().row(), 1) << "still its row chosen";
    EXPECT_TRUE(column->model()->index(1).data(QXNoteListModel::OpenedRole).toBool());
    EXPECT_TRUE(opened.empty()) << "a re-key is no click";
}

TEST_F(NoteListRekeyTest, AClickOnTheRowAfterTheReKeyOpensTheNoteUnderItsServerId) {
    listStored();
    column->setOpenedId(listed);
    const std::string serverId = push();

    clickRow(local);
    ASSERT_EQ(opened, std::vector<std::string>{serverId});
    EXPECT_EQ(column->model()->openedId(), serverId);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{listed, serverId}));
    EXPECT_FALSE(column->model()->rowWithId(serverId)->isLocal) << "on the server: shareable";
    EXPECT_EQ(column->tableView()->currentIndex().row(), 1) << "its row chosen";
}

TEST_F(NoteListRekeyTest, TheScreenMarkingTheNoteByItsServerIdFindsItsRow) {
    listStored();
    column->setOpenedId(local);
    const std::string serverId = push();

    // The screen followed the re-key and marks the note open under its new id.
    column->setOpenedId(serverId);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{listed, serverId}));
    EXPECT_EQ(column->tableView()->currentIndex().row(), 1);
    EXPECT_TRUE(column->model()->index(1).data(QXNoteListModel::OpenedRole).toBool());
    EXPECT_TRUE(opened.empty()) << "marking is no click";
}

TEST_F(NoteListRekeyTest, AMenuEntryChosenAfterTheReKeyActsOnTheNote) {
    listStored();
    const std::string serverId = push();

    // Offered while the note was local, chosen after its create answered.
    column->chooseEntry(local, QXNoteListEntry::kPin);
    ASSERT_TRUE(pumpUntil([&] {
        const auto note = storedCommon(serverId);
        return note && note->top == "on";
    }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(listedIds().front(), serverId) << "pinned first";
    EXPECT_EQ(listedIds().size(), 2u);
}

TEST_F(NoteListRekeyTest, ANoteListedUnderBothIdsKeepsOneRow) {
    listStored();
    // Rows read while the create was out, set after its answer beside the row read after it.
    std::vector<QXNoteListRow> rows = column->model()->rows();
    const std::string serverId = push();
    rows.push_back(QXNoteListRow::of(*storedCommon(serverId)));
    column->setListArray(std::move(rows));
    EXPECT_EQ(listedIds(), (std::vector<std::string>{listed, serverId}));

    clickRow(serverId);
    EXPECT_EQ(opened, std::vector<std::string>{serverId});
    EXPECT_EQ(listedIds(), (std::vector<std::string>{listed, serverId}));
}

} // namespace
} // namespace qx::test

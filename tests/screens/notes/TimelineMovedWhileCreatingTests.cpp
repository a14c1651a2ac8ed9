// A new timeline note's create held at the server while the user, after adding its first line in
// it (it opened as its name was given), opens another note and adds a line in its add field:
// that line is the other note's, which keeps the screen when the answer comes, and the first
// line is the new note's, here and on the server.
#include "TimelineScreenFixture.h"

#include "FastNewNotesTest.h"

#include "widgets/QXTextField.h"

#include <algorithm>

using namespace qx::test;

namespace {

class TimelineMovedWhileCreatingTest : public FastNewNotesTest<TimelineScreenTest> {
protected:
    static std::vector<std::string> textsOf(const std::string& noteId) {
        std::vector<std::string> texts;
        for (const auto& item : QXTimelineChunksModel::searchWithWhere(
                 DBWhere("note_id = ? and delete_at = 0", {qx::Value(noteId)})))
            texts.push_back(item->content_text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    bool quiet() {
        return pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
    }
};

TEST_F(TimelineMovedWhileCreatingTest, ALineAddedInAnotherNotesFieldAfterOpeningItLandsThere) {
    const std::string first = makeNote("甲");
    makeItem(first, "甲事");
    const std::string other = makeNote("乙");
    makeItem(other, "乙事");
    open();
    QXNoteListColumn* column = screen->menubarView();
    clickNoteRow(column, first);
    settle();
    ASSERT_EQ(screen->openNoteId(), first);
    holdAnswers("/timeline_note");
    ASSERT_TRUE(
        make(column, {QStringLiteral("新"), QStringLiteral("abc"), QStringLiteral("的事")}));

    clickNoteRow(column, other);
    settle();
    ASSERT_EQ(screen->openNoteId(), other);
    QTest::mouseClick(screen->addTF(), Qt::LeftButton);
    typeAtWindow(screen->view()->window(), QStringLiteral("xyz\n"));
    ASSERT_TRUE(pumpUntil([&] { return textsOf(other).size() == 2; }));
    EXPECT_EQ(textsOf(other), (std::vector<std::string>{"xyz", "乙事"})) << "at once";

    answerHeld();
    ASSERT_TRUE(quiet());
    settle();
    ASSERT_TRUE(quiet());
    EXPECT_EQ(screen->openNoteId(), other) << "the note typed in keeps the screen";
    EXPECT_EQ(screen->addTF()->text(), QString());
    const auto made = QXTimelineModel::searchSingleWithWhere(
        DBWhere("title = ? and delete_at = 0", {qx::Value(std::string("新"))}));
    ASSERT_TRUE(made);
    EXPECT_EQ(textsOf(made->note_id), std::vector<std::string>{"abc的事"});
    const auto items =
        QXTimelineChunksModel::searchWithWhere(DBWhere("note_id = ?", {qx::Value(made->note_id)}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0]->isLocal) << "sent";
    EXPECT_EQ(textsOf(other), (std::vector<std::string>{"xyz", "乙事"}));
    EXPECT_EQ(textsOf(first), std::vector<std::string>{"甲事"});
    EXPECT_EQ(server->recordCount("timeline_chunk", server->userIdForUsername(username)), 4);
}

// The list read again while the create is out (the tab shown again) lists the new note once,
// under its temporary id; opened from that row after another note, it is the same note: a
// second line added there joins the first, both kept here and on the server, one row after the
// answer and in every list read then.
TEST_F(TimelineMovedWhileCreatingTest, TheNoteReopenedFromAListReadAgainKeepsBothLines) {
    const std::string other = makeNote("乙");
    makeItem(other, "乙事");
    open();
    QXNoteListColumn* column = screen->menubarView();
    holdAnswers("/timeline_note");
    ASSERT_TRUE(make(column, {QStringLiteral("新"), QStringLiteral("first"), {}}));
    const std::string localId = screen->openNoteId();

    screen->searchTimelineData();
    settle();
    EXPECT_EQ(listedNamed(column, "新"), 1);
    clickNoteRow(column, other);
    settle();
    clickNoteRow(column, localId);
    settle();
    ASSERT_EQ(screen->openNoteId(), localId);
    QTest::mouseClick(screen->addTF(), Qt::LeftButton);
    typeAtWindow(screen->view()->window(), QStringLiteral("second\n"));
    ASSERT_TRUE(pumpUntil([&] { return textsOf(localId).size() == 2; }));

    answerHeld();
    ASSERT_TRUE(quiet());
    settle();
    ASSERT_TRUE(quiet());
    const auto made = QXTimelineModel::searchSingleWithWhere(
        DBWhere("title = ? and delete_at = 0", {qx::Value(std::string("新"))}));
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isLocal);
    EXPECT_EQ(textsOf(made->note_id), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(server->recordCount("timeline_chunk", server->userIdForUsername(username)), 3);
    EXPECT_EQ(server->recordCount("timeline_note", server->userIdForUsername(username)), 2);
    EXPECT_EQ(listedNamed(column, "新"), 1);
    screen->searchTimelineData();
    settle();
    EXPECT_EQ(listedNamed(column, "新"), 1);
    EXPECT_TRUE(column->model()->rowWithId(made->note_id));
}

} // namespace

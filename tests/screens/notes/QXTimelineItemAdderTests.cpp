/*
 * Checks adding an item to a timeline note: how many rows the note already has decides whether the
 * add is silent, comes with advice or is stopped, and an accepted item is stored before the server
 * answers. The first test fills the table directly and calls add for each count. The second goes
 * through the add field's Return handler and follows one text from the keys to the stored row.
 */
#include "screens/notes/QXTimelineItemAdder.h"

#include "TimelineScreenFixture.h"

#include "model/QXTimelineModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"

#include <QTest>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

class TimelineItemAdderTest : public TimelineScreenTest {
protected:
    // Stored items of the note (deleted ones too), written straight into the table.
    static void storeItems(const std::string& noteId, int count, int deleted) {
        // The first rows are the deleted ones: with count 200 and deleted 150, c0 to c149 get a
        // non-zero delete_at and c150 to c199 stay live.
        for (int i = 0; i < count; ++i) {
            QXTimelineChunksModel item;
            item.note_id = noteId;
            item.chunk_id = "c" + std::to_string(i);
            item.setContent(QXTimelineItemAdder::body("x"));
            item.delete_at = i < deleted ? 5 : 0;
            ASSERT_TRUE(item.saveToDB());
        }
    }
    // Filters by note only, so deleted rows are counted, as the limits count them.
    static std::int64_t items(const std::string& noteId) {
        return QXTimelineChunksModel::rowCountWithWhere(DBWhere("note_id = ?", {Value(noteId)}));
    }
};

TEST_F(TimelineItemAdderTest, CountsDecideBetweenSilentAdviceAndStop) {
    struct Case {
        int stored, deleted;
        const char* alert;
        bool added;
    };
    // The limits look at the count before the add: 199 stored becomes 200 without a word, 200 to
    // 499 adds with advice, and 500 adds nothing.
    const Case cases[] = {
        {199, 0, "", true},
        {200, 0, QXTimelineItemAdder::kAdviceMessage, true},
        {199, 199, "", true}, // deleted rows count too
        {200, 150, QXTimelineItemAdder::kAdviceMessage, true},
        {499, 0, QXTimelineItemAdder::kAdviceMessage, true},
        {500, 0, QXTimelineItemAdder::kStopMessage, false},
        {500, 500, QXTimelineItemAdder::kStopMessage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " stored, " + std::to_string(c.deleted) +
                     " deleted");
        const std::string note = makeNote("行程");
        storeItems(note, c.stored, c.deleted);
        std::vector<std::string> alerts;
        bool replied = false;
        // add returns null when it refuses, which is what tells a stopped item from one that was
        // sent.
        const bool sent =
            QXTimelineItemAdder::add(
                {note, "", ""}, "买菜", [&](const std::string& m) { alerts.push_back(m); },
                [&](bool, std::shared_ptr<QXTimelineChunksModel>) { replied = true; }) != nullptr;
        EXPECT_EQ(sent, c.added);
        // The item is stored before its create leaves: nothing waits in memory for the server.
        EXPECT_EQ(items(note), c.stored + (c.added ? 1 : 0));
        // The reply callback writes to locals of this loop pass by reference, so the pass must not
        // end before the reply has come.
        if (sent) {
            ASSERT_TRUE(pumpUntil([&] { return replied; }));
        }
        EXPECT_EQ(alerts.empty() ? std::string() : alerts.front(), std::string(c.alert));
        EXPECT_LE(alerts.size(), 1u);
        // Same count after the reply: the answer must settle the row already stored, not insert a
        // second one.
        EXPECT_EQ(items(note), c.stored + (c.added ? 1 : 0));
    }
}

TEST_F(TimelineItemAdderTest, TheFieldIsTakenAtOnceSoTwoReturnsAddOnce) {
    const std::string note = makeNote("行程");
    QXCommonAddNameField field;
    int sent = 0;
    field.onReturn = [&] {
        // Take and clear before the request: a second Return finds an empty field.
        const std::string text = field.toPlainText().toStdString();
        field.clear();
        if (QXTimelineItemAdder::add({note, "", ""}, text, {}, {})) ++sent;
    };
    field.show();
    field.insertPlainText(QStringLiteral("第一行"));
    // Shift+Return breaks the line inside the field and does not call onReturn, which is why the
    // stored text below has two lines.
    QTest::keyClick(&field, Qt::Key_Return, Qt::ShiftModifier);
    field.insertPlainText(QStringLiteral("第二行"));
    QTest::keyClick(&field, Qt::Key_Return);
    // By now the field is empty, so add gets "" and returns null, and sent stays at 1.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(sent, 1);
    ASSERT_TRUE(idle());
    const auto stored =
        QXTimelineChunksModel::searchWithWhere(DBWhere("note_id = ?", {Value(note)}));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content_text, "第一行\n第二行");
    EXPECT_EQ(stored[0]->isLocal, 0);
    // Quotes and backslashes survive the body.
    EXPECT_EQ(QXTimelineItemAdder::body("a\"b\\c"),
              R"({"version":"101","content":[{"type":0,"text":"a\"b\\c"}]})");
    // An empty text or an empty note id is refused, here with no callbacks set.
    EXPECT_FALSE(QXTimelineItemAdder::add({note, "", ""}, "", {}, {}));
    EXPECT_FALSE(QXTimelineItemAdder::add({"", "", ""}, "x", {}, {}));
}

} // namespace
} // namespace qx::test

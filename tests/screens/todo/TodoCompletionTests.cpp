/*
 * Tests what happens to a to-do item when it is checked, given up or reopened, in the local table
 * and on the test server. An item without a further repeat day is finished in place; one whose
 * rule goes on moves to its next day and leaves a finished record of the day just done. The
 * helpers start an action, wait for its report and for the network to go idle, and answer the
 * outcome, so a test can compare both sides at once. Tests about the time before the reply call
 * the completion object directly instead.
 */
#include "TodoLogicFixture.h"

#include "screens/todo/QXTodoCompletion.h"

#include <gmock/gmock.h>

#include <set>

using namespace qx;
using namespace qx::test;
using Outcome = QXTodoCompletion::Outcome;

namespace {

// Holds one note and one completion object per test. The same object has to serve the calls of a
// test, because it knows which items are still in flight.
class TodoCompletionTest : public TodoLogicTest {
protected:
    void SetUp() override {
        TodoLogicTest::SetUp();
        // The clock stands still on 20 February 2026, ahead of the repeat days used below. That is
        // what lets done_at be compared exactly with nowMicros().
        setNow(QDate(2026, 2, 20), QTime(9, 30));
        note = makeTodoNote("清单");
    }

    // Runs an action and waits for its completion; answers the outcome it reported.
    Outcome run(const std::function<Outcome(QXTodoCompletion::Done)>& action) {
        std::optional<Outcome> reported;
        const Outcome started = action([&](Outcome outcome) { reported = outcome; });
        // An ignored action makes no report, so waiting for one here would run into the timeout.
        if (started == Outcome::Ignored) return started;
        EXPECT_TRUE(pumpUntil([&] { return reported.has_value(); }));
        // The outcome is told twice, at once as the return value and later through the callback,
        // and the two must agree.
        EXPECT_EQ(reported, started);
        EXPECT_TRUE(idle());
        return started;
    }
    Outcome done(const ItemPtr& item) {
        return run([&](auto d) { return completion.doneTodoChunkModel(item, d); });
    }
    Outcome close(const ItemPtr& item) {
        return run([&](auto d) { return completion.closeTodoChunkModel(item, d); });
    }
    Outcome reopen(const ItemPtr& item) {
        return run([&](auto d) { return completion.reopenTodoChunkModel(item, d); });
    }
    // A repeating item on the given days, dated at the first.
    static Setup repeating(const std::string& dates, const std::string& at, bool pinned = false) {
        // `dates` is a list separated by spaces and `at` the current day, with or without a time.
        // The 77 is any value other than zero, so that a record's cleared top_at can be told from
        // a copied one.
        return [=](QXTodoChunksModel& item) {
            item.constant_pattern = "date";
            item.constant_dates = dates;
            item.constant_at = at;
            if (pinned) {
                item.top = "on";
                item.top_at = 77;
            }
        };
    }
    std::int64_t nowMicros() const {
        // Seconds to whole microseconds, the unit of done_at and create_at in the rows.
        return std::int64_t(Date::now().timeIntervalSince1970() * 1000000.0);
    }

    NotePtr note;
    QXTodoCompletion completion;
};

// The request log is emptied after the item has been made, so the single request counted is the
// one of the check.
TEST_F(TodoCompletionTest, FinishingAnItemWithoutRuleSendsOneUpdate) {
    auto item = makeItem(note, "买牛奶");
    clearRequestLog();
    EXPECT_EQ(done(item), Outcome::Finished);
    auto row = stored(*item);
    EXPECT_EQ(row->done, "on");
    EXPECT_EQ(row->closed, "off");
    EXPECT_EQ(row->doer_id, userId());
    EXPECT_EQ(row->doer_username, username);
    EXPECT_EQ(row->done_at, nowMicros());
    EXPECT_EQ(row->isUpdate, 0);
    EXPECT_EQ(requestLog().size(), 1u);
    const auto remote = serverItem(item->chunk_id);
    EXPECT_EQ(remote["done"], "on");
    EXPECT_EQ(remote["closed"], "off");
    EXPECT_EQ(remote["doer_id"], userId());
}

// With one date in the rule there is no next day, so the first check finishes the item and the
// second takes it back. Taking back leaves an ordinary open item: rule, date and reminder are
// emptied, on the server too.
TEST_F(TodoCompletionTest, TakingBackErasesRuleDateAndReminderButKeepsTheDoer) {
    auto item = makeItem(note, "晨跑", repeating("2026-03-01", "2026-03-01 07:00:00"));
    ASSERT_EQ(done(item), Outcome::Finished); // the rule has no further day: finished in place
    EXPECT_EQ(done(item), Outcome::TakenBack);
    auto row = stored(*item);
    EXPECT_EQ(row->done, "off");
    EXPECT_EQ(row->closed, "off");
    EXPECT_EQ(row->done_at, 0);
    EXPECT_EQ(row->constant_pattern, "");
    EXPECT_EQ(row->constant_at, "");
    EXPECT_EQ(row->notify_sms, "off");
    EXPECT_EQ(row->doer_id, userId());
    const auto remote = serverItem(item->chunk_id);
    EXPECT_EQ(remote["done"], "off");
    EXPECT_EQ(remote["constant_pattern"], "");
}

// Goes through the ways back from a given-up item. They differ in the doer: giving up again keeps
// it, while the check button and reopening clear it. Giving up sets "closed" and leaves "done"
// off.
TEST_F(TodoCompletionTest, GivingUpAndTakingItBack) {
    auto item = makeItem(note, "放弃它");
    EXPECT_EQ(close(item), Outcome::Finished);
    EXPECT_EQ(stored(*item)->closed, "on");
    EXPECT_EQ(stored(*item)->done, "off");
    EXPECT_EQ(serverItem(item->chunk_id)["closed"], "on");
    // "放弃" again takes back, keeping the doer; "取消放弃" empties it.
    EXPECT_EQ(close(item), Outcome::TakenBack);
    EXPECT_EQ(stored(*item)->closed, "off");
    EXPECT_EQ(stored(*item)->doer_id, userId());
    ASSERT_EQ(close(item), Outcome::Finished);
    // The check button on a given-up item reopens it, as "取消放弃" does.
    EXPECT_EQ(done(item), Outcome::TakenBack);
    EXPECT_EQ(stored(*item)->closed, "off");
    EXPECT_EQ(stored(*item)->doer_id, "");
    ASSERT_EQ(close(item), Outcome::Finished);
    EXPECT_EQ(reopen(item), Outcome::TakenBack);
    EXPECT_EQ(serverItem(item->chunk_id)["closed"], "off");
    EXPECT_EQ(serverItem(item->chunk_id)["doer_id"], "");
}

// The rule has 1 and 5 March, so checking moves the item to 5 March, still open and pinned, and
// adds a finished row for 1 March.
TEST_F(TodoCompletionTest, ARuleThatGoesOnMovesTheItemAndRecordsTheOccurrence) {
    makeItem(note, "其他", [](QXTodoChunksModel& i) { i.sort = 40; });
    auto item = makeItem(note, "浇花", repeating("2026-03-01 2026-03-05", "2026-03-01", true));
    EXPECT_EQ(done(item), Outcome::Occurrence);
    auto row = stored(*item);
    EXPECT_EQ(row->done, "off");
    EXPECT_EQ(row->top, "on");
    EXPECT_EQ(row->constant_at, "2026-03-05");
    EXPECT_EQ(serverItem(item->chunk_id)["constant_at"], "2026-03-05");

    auto items = itemsOf(note->note_id);
    // Three rows: the other item, the moved one and the new record, which comes last.
    ASSERT_EQ(items.size(), 3u);
    auto record = items.back();
    EXPECT_NE(record->chunk_id, item->chunk_id);
    EXPECT_EQ(record->isLocal, 0);
    EXPECT_EQ(record->done, "on");
    EXPECT_EQ(record->closed, "off");
    EXPECT_EQ(record->top, "off");
    EXPECT_EQ(record->top_at, 0);
    // One above the highest sort value in the note, the 40 given to the other item.
    EXPECT_EQ(record->sort, 41);
    // The record is dated at the start of the day it stands for, not at the moment of the click;
    // that moment goes into done_at.
    EXPECT_EQ(record->create_at, localMicros(QDate(2026, 3, 1), QTime(0, 0)));
    EXPECT_EQ(record->done_at, nowMicros());
    EXPECT_EQ(record->constant_at, "2026-03-01");
    EXPECT_EQ(record->content_text, "浇花");
    EXPECT_EQ(serverItem(record->chunk_id)["done"], "on");
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 3);
}

// Two checks offline take the item from 1 to 2 and then to 3 March, leaving records for the first
// two days. The records must keep apart by local id at first and by server id after the push, or
// one would overwrite the other.
TEST_F(TodoCompletionTest, TwoOccurrencesOfflineKeepTheirOwnRowsAndGetDistinctIdsOnPush) {
    auto item = makeItem(note, "吃药", repeating("2026-03-01 2026-03-02 2026-03-03", "2026-03-01"));
    itemsOffline();
    EXPECT_EQ(done(item), Outcome::Occurrence);
    EXPECT_EQ(done(item), Outcome::Occurrence);
    auto items = itemsOf(note->note_id);
    ASSERT_EQ(items.size(), 3u);
    std::set<std::string> localIds;
    for (const auto& row : items)
        localIds.insert(row->chunk_id);
    EXPECT_EQ(localIds.size(), 3u);
    EXPECT_EQ(stored(*item)->constant_at, "2026-03-03");

    // Lifts the fault set by itemsOffline(); from here the pending rows can be pushed.
    server->clearFaults();
    ASSERT_TRUE(pushItems());
    ASSERT_TRUE(idle());
    items = itemsOf(note->note_id);
    ASSERT_EQ(items.size(), 3u);
    std::set<std::string> ids;
    std::set<std::string> occurrences;
    for (const auto& row : items) {
        EXPECT_EQ(row->isLocal, 0) << row->chunk_id;
        EXPECT_EQ(row->isUpdate, 0) << row->chunk_id;
        ids.insert(row->chunk_id);
        EXPECT_FALSE(serverItem(row->chunk_id).is_null()) << row->chunk_id;
        if (row->done == "on") occurrences.insert(row->constant_at);
    }
    EXPECT_EQ(ids.size(), 3u);
    // A set drops duplicates, so this also shows that the two records stand for different days.
    EXPECT_EQ(occurrences, (std::set<std::string>{"2026-03-01", "2026-03-02"}));
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 3);
    EXPECT_EQ(serverItem(item->chunk_id)["constant_at"], "2026-03-03");
}

// The finished item stays as one row marked for update. The server still has it open until the
// push, which changes that record and adds no second one.
TEST_F(TodoCompletionTest, ARuleThatIsOverFinishesTheItemInPlaceAlsoOffline) {
    auto item = makeItem(note, "最后一次", repeating("2026-03-01", "2026-03-01"));
    itemsOffline();
    EXPECT_EQ(done(item), Outcome::Finished);
    auto row = stored(*item);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->done, "on");
    EXPECT_EQ(row->isUpdate, 1); // pending, not deleted
    EXPECT_EQ(itemsOf(note->note_id).size(), 1u);
    EXPECT_EQ(serverItem(item->chunk_id)["done"], "off");
    server->clearFaults();
    ASSERT_TRUE(pushItems());
    EXPECT_EQ(serverItem(item->chunk_id)["done"], "on");
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 1);
}

// Calls the object directly, since run() would wait for the first action to end. The item is in
// flight until its report comes, and both a check and giving up are refused meanwhile without
// calling back.
TEST_F(TodoCompletionTest, ASecondClickWhileTheFirstIsInFlightIsIgnored) {
    auto item = makeItem(note, "双击", repeating("2026-03-01 2026-03-02 2026-03-03", "2026-03-01"));
    int reports = 0;
    EXPECT_EQ(completion.doneTodoChunkModel(item, [&](Outcome) { ++reports; }),
              Outcome::Occurrence);
    EXPECT_TRUE(completion.isInFlight(*item));
    EXPECT_EQ(completion.doneTodoChunkModel(item, [&](Outcome) { ++reports; }), Outcome::Ignored);
    EXPECT_EQ(completion.closeTodoChunkModel(item, [&](Outcome) { ++reports; }), Outcome::Ignored);
    ASSERT_TRUE(pumpUntil([&] { return reports == 1; }));
    ASSERT_TRUE(idle());
    // Gives a late second report the chance to arrive before the count is checked.
    settle();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(completion.isInFlight(*item));
    // The item and one record, with the date moved by a single day: the ignored clicks left no
    // trace.
    EXPECT_EQ(itemsOf(note->note_id).size(), 2u);
    EXPECT_EQ(stored(*item)->constant_at, "2026-03-02");
}

// The passed copy has no rule, and by itself would just be finished. The outcome is Occurrence
// because the row is read again from the table, where it now repeats on 1 and 2 April; the new
// text survives for the same reason.
TEST_F(TodoCompletionTest, TheChangeGoesOntoTheRowAsStoredNow) {
    auto item = makeItem(note, "旧文字");
    auto shown = item->copy(); // what the table holds
    // A pull or the editor changed the row since.
    auto fresh = stored(*item);
    fresh->setContent(body("新文字"));
    fresh->constant_pattern = "date";
    fresh->constant_dates = "2026-04-01 2026-04-02";
    fresh->constant_at = "2026-04-01";
    ASSERT_TRUE(fresh->updateToDB());
    EXPECT_EQ(done(shown), Outcome::Occurrence);
    EXPECT_EQ(stored(*item)->content_text, "新文字");
    EXPECT_EQ(serverItem(item->chunk_id)["constant_at"], "2026-04-02");
    // An item no longer stored does nothing.
    auto gone = item->copy();
    gone->chunk_id = "no-such-item";
    EXPECT_EQ(done(gone), Outcome::Ignored);
    EXPECT_EQ(done(nullptr), Outcome::Ignored);
}

// Shows why new items get their three flags set to "off" before they are created: the first check
// then finishes the item instead of taking it back.
TEST_F(TodoCompletionTest, NewItemsCarryOffFlagsSoTheFirstCheckFinishes) {
    auto item = std::make_shared<QXTodoChunksModel>();
    item->note_id = note->note_id;
    item->setContent(body("新"));
    QXTodoCompletion::prepareNewItem(*item);
    EXPECT_EQ(item->done, "off");
    EXPECT_EQ(item->closed, "off");
    EXPECT_EQ(item->top, "off");
    ItemPtr made;
    QXTodoRequestModel::loadTodoChunkCreateChunkModel(item, [&](bool, ItemPtr i) { made = i; });
    ASSERT_TRUE(pumpUntil([&] { return made != nullptr; }));
    EXPECT_EQ(done(made), Outcome::Finished);
    EXPECT_EQ(serverItem(made->chunk_id)["done"], "on");
    // A pulled row with an unknown flag is open, as the lists show it: checking finishes it.
    auto odd = makeItem(note, "怪", [](QXTodoChunksModel& i) { i.done = "maybe"; });
    auto row = stored(*odd);
    // Written once more straight into the table, as the stored row is the one the check goes by.
    row->done = "maybe";
    ASSERT_TRUE(row->updateToDB());
    EXPECT_EQ(done(odd), Outcome::Finished);
    EXPECT_EQ(stored(*odd)->done, "on");
}

// The time of day is dropped, so 08:00 on 8 March gives 00:00 of that day in local time. A month
// 13, a date without a day and an empty text answer 0.
TEST_F(TodoCompletionTest, OccurrenceDayStartIsLocalMidnight) {
    EXPECT_EQ(QXTodoCompletion::occurrenceDayStartMicros("2026-03-08 08:00:00"),
              localMicros(QDate(2026, 3, 8), QTime(0, 0)));
    EXPECT_EQ(QXTodoCompletion::occurrenceDayStartMicros("2026-13-45"), 0);
    EXPECT_EQ(QXTodoCompletion::occurrenceDayStartMicros("2026-01"), 0);
    EXPECT_EQ(QXTodoCompletion::occurrenceDayStartMicros(""), 0);
}

} // namespace

namespace {
// Both rows of an occurrence are stored before any reply comes: a process killed while the
// requests are on their way keeps the moved date and the record together.
TEST_F(TodoCompletionTest, AnOccurrenceIsStoredWholeBeforeTheRepliesCome) {
    auto item = makeItem(note, "立刻", repeating("2026-03-01 2026-03-02", "2026-03-01"));
    bool reported = false;
    // No events are processed between this call and the checks below, so what they find was stored
    // by the call itself: the item on 2 March marked for update, and the record still local.
    ASSERT_EQ(completion.doneTodoChunkModel(item, [&](Outcome) { reported = true; }),
              Outcome::Occurrence);
    EXPECT_FALSE(reported);
    EXPECT_EQ(stored(*item)->constant_at, "2026-03-02");
    EXPECT_EQ(stored(*item)->isUpdate, 1);
    auto items = itemsOf(note->note_id);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.back()->done, "on");
    EXPECT_EQ(items.back()->isLocal, 1);
    // Waits for the report before leaving, since the callback writes to a variable of this test.
    ASSERT_TRUE(pumpUntil([&] { return reported; }));
    ASSERT_TRUE(idle());
}
} // namespace

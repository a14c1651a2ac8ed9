/*
 * Checks which notes and to-do items the loader delivers, and in what order, for a folder, a
 * single note and the date-based smart lists. Each loading test writes rows straight into the
 * local tables, pins the wall clock where the day matters, starts a load and pumps the event loop
 * until the callback has run. The rows and the clock must be in place before the load starts,
 * because the expected lists depend on both. Two tests call the loader directly instead of through
 * the helpers, since they look at what happens between starting a load and its delivery.
 */
#include "TodoLogicFixture.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "screens/todo/QXTodoLoader.h"
#include "sync/QXItemConflictCopy.h"

#include <gmock/gmock.h>

using namespace qx;
using namespace qx::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using RowPtr = QXTodoLoader::RowPtr;

namespace {

class TodoLoaderTest : public TodoLogicTest {
protected:
    // Noon on 10 March 2026 is the default "now", so yesterday and tomorrow are both well clear of
    // it. Tests about midnight or clock changes set their own time over this one.
    void SetUp() override {
        TodoLogicTest::SetUp();
        today = QDate(2026, 3, 10);
        setNow(today, QTime(12, 0));
    }

    // The items of a note or smart list as the loader delivers them on the main queue.
    std::vector<std::string> load(const std::string& id) {
        // Turns the asynchronous load into a plain return value: the callback fills these locals
        // by reference, and pumping goes on until it has set the flag. An empty result therefore
        // means an empty list was delivered, as long as the expectation on pumpUntil holds.
        bool done = false;
        std::vector<std::string> ids;
        loader.loadItems(id, [&](std::vector<RowPtr> items) {
            ids = chunkIds(items);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return ids;
    }
    // Without an argument the folder is null, which asks for the notes of all folders.
    std::vector<std::string> loadNotes(std::shared_ptr<QXFolderModel> folder = nullptr) {
        bool done = false;
        std::vector<std::string> ids;
        loader.loadNotes(std::move(folder), [&](std::vector<NotePtr> notes) {
            for (const NotePtr& note : notes)
                ids.push_back(note->note_id);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return ids;
    }
    // An open item dated `day` (with a reminder time when `time` is given).
    static Setup dated(QDate day, const char* time = nullptr) {
        // Gives "2026-03-10" for a bare day, or "2026-03-10 08:05:00" with a time. The finished
        // string is captured by value, so the setup does not depend on the caller's pointer.
        std::string at = dayText(day) + (time ? std::string(" ") + time : std::string());
        return [at](QXTodoChunksModel& item) { item.constant_at = at; };
    }
    // An item finished (done) at the given instant.
    static Setup doneAt(std::int64_t micros, const char* flag = "done") {
        // "done" marks the item done and any other flag marks it closed; the finishing time goes
        // into done_at in both cases.
        const std::string which = flag;
        return [micros, which](QXTodoChunksModel& item) {
            (which == "done" ? item.done : item.closed) = "on";
            item.done_at = micros;
        };
    }

    QDate today;
    QXTodoLoader loader;
};

TEST_F(TodoLoaderTest, NotesComePinnedFirstThenNewestAndUntitledOnesAreNamed) {
    // The last numbers are the pin time, update time and delete time. "pinned" has the oldest
    // update (10) but leads because it is pinned; 200 then comes before 100, and "gone" drops out
    // despite the newest update because its delete time is set.
    storeNote("old", "旧", "off", 0, 100);
    storeNote("new", "", "off", 0, 200);
    storeNote("pinned", "置顶", "off", 50, 10);
    storeNote("gone", "删了", "off", 0, 300, 999);
    EXPECT_THAT(loadNotes(), ElementsAre("pinned", "new", "old"));
    EXPECT_EQ(QXTodoLoader::displayTitle(QXTodoModel()), "未命名");
    QXTodoModel titled;
    titled.title = "买菜";
    EXPECT_EQ(QXTodoLoader::displayTitle(titled), "买菜");
}

TEST_F(TodoLoaderTest, ATopFolderListsItsSubFoldersNotesAndASubFolderOnlyItsOwn) {
    // Update times fall from a to c, which fixes the expected order. "binned" would come first
    // with 400, but its delete time keeps it out although it is linked to the sub-folder.
    storeNote("a", "A", "off", 0, 300);
    storeNote("b", "B", "off", 0, 200);
    storeNote("c", "C", "off", 0, 100);
    storeNote("binned", "D", "off", 0, 400, 5);
    auto link = [](const char* note, const char* parent, const char* folder) {
        QXFolderNoteModel row;
        row.note_id = note;
        row.parent_folder_id = parent;
        row.folder_id = folder;
        row.note_type = "todo_note";
        EXPECT_TRUE(row.saveToDB());
    };
    // A link names both the folder and that folder's parent. "a" sits directly in "top", while "b"
    // sits in "sub" and reaches the listing of "top" only through its parent id.
    link("a", "", "top");
    link("b", "top", "sub");
    link("binned", "top", "sub");
    link("c", "", "other");
    auto top = std::make_shared<QXFolderModel>();
    top->folder_id = "top";
    EXPECT_THAT(loadNotes(top), ElementsAre("a", "b"));
    auto sub = std::make_shared<QXFolderModel>();
    sub->folder_id = "sub";
    sub->parent_folder_id = "top";
    EXPECT_THAT(loadNotes(sub), ElementsAre("b"));
    // A folder model with no id set behaves like no folder at all: even "c", which lies outside
    // both folders, is listed.
    EXPECT_THAT(loadNotes(std::make_shared<QXFolderModel>()), ElementsAre("a", "b", "c"));
}

TEST_F(TodoLoaderTest, ANotesOpenItemsComeFirstPinnedAheadThenFinishedOnes) {
    storeNote("n", "N", "off");
    storeNote("other", "O", "off");
    // Open items run from the highest sort down: 5, 3, 1. Pinned ones go ahead of them by latest
    // pin time, 20 before 10, so the sort of 0 on "pinOld" does not hold it back.
    storeItem("n", "low", [](QXTodoChunksModel& i) { i.sort = 1; });
    storeItem("n", "high", [](QXTodoChunksModel& i) { i.sort = 5; });
    storeItem("n", "pinOld", [](QXTodoChunksModel& i) {
        i.sort = 0;
        i.top = "on";
        i.top_at = 10;
    });
    storeItem("n", "pinNew", [](QXTodoChunksModel& i) {
        i.top = "on";
        i.top_at = 20;
    });
    // The finished items carry the highest sorts, 9 and 8, to show that being finished outweighs
    // sort. Among themselves they still run from high to low.
    storeItem("n", "done", [](QXTodoChunksModel& i) {
        i.sort = 9;
        i.done = "on";
    });
    storeItem("n", "givenUp", [](QXTodoChunksModel& i) {
        i.sort = 8;
        i.closed = "on";
    });
    // Empty flags count as open, so this item takes its place by sort between 5 and 1.
    storeItem("n", "noFlags", [](QXTodoChunksModel& i) {
        i.sort = 3;
        i.done = "";
        i.closed = "";
    });
    storeItem("n", "deleted", [](QXTodoChunksModel& i) { i.delete_at = 7; });
    storeItem("other", "elsewhere");
    EXPECT_THAT(load("n"),
                ElementsAre("pinNew", "pinOld", "high", "noFlags", "low", "done", "givenUp"));
    // An unknown id still gets its callback, with an empty list; otherwise the helper would wait
    // in vain.
    EXPECT_THAT(load("missing"), IsEmpty());
}

TEST_F(TodoLoaderTest, AConflictCopyStandsRightAfterItsOriginalAmongItemsOfEqualSort) {
    storeNote("n", "N", "off");
    // With equal sorts the earlier creation time comes first, so only create_at separates these
    // three items.
    auto at = [](std::int64_t createAt) {
        return [createAt](QXTodoChunksModel& i) {
            i.sort = 5;
            i.create_at = createAt;
        };
    };
    storeItem("n", "first", at(100));
    const ItemPtr original = storeItem("n", "second", at(200));
    storeItem("n", "third", at(300));
    storeItem("n", "above", [](QXTodoChunksModel& i) { i.sort = 6; });
    // The copy shares the original's sort and is stored last.
    ASSERT_TRUE(QXItemConflictCopy::keep(*original));
    // The copy has its own chunk id, not known beforehand, so it is looked up by creation time:
    // the original's 200 plus 1. That value places it after "second" and ahead of "third" at 300.
    const ItemPtr copy = QXTodoChunksModel::searchSingleWithWhere(
        DBWhere("note_id = ? and create_at = ?", {Value("n"), Value(201LL)}));
    ASSERT_TRUE(copy);
    EXPECT_THAT(load("n"), ElementsAre("above", "first", "second", copy->chunk_id, "third"));
}

TEST_F(TodoLoaderTest, OnlyTheNewestLoadIsDelivered) {
    storeNote("a", "A", "off");
    storeNote("b", "B", "off");
    storeItem("a", "a1");
    storeItem("b", "b1");
    std::vector<std::string> shown;
    int deliveries = 0;
    // Both loads start before the event loop is pumped, so the second replaces the first while
    // that one is still undelivered.
    loader.loadItems("a", [&](std::vector<RowPtr> items) {
        ++deliveries;
        shown = chunkIds(items);
    });
    loader.loadItems("b", [&](std::vector<RowPtr> items) {
        ++deliveries;
        shown = chunkIds(items);
    });
    ASSERT_TRUE(pumpUntil([&] { return deliveries > 0; }));
    // Gives a late delivery of the first load time to arrive; without this the count could be read
    // too early.
    settle();
    EXPECT_EQ(deliveries, 1);
    EXPECT_THAT(shown, ElementsAre("b1"));

    // A loader gone (the screen closed) delivers nothing.
    bool delivered = false;
    {
        // The loader is destroyed at the end of this block with its load still pending. The flag
        // lives outside the block, so the callback's reference would stay valid if it did run.
        QXTodoLoader closing;
        closing.loadItems("a", [&](std::vector<RowPtr>) { delivered = true; });
    }
    // A second loader, started later, serves as the signal that enough time has passed for the
    // first one's result to have shown up.
    QXTodoLoader waiting;
    bool last = false;
    waiting.loadItems("a", [&](std::vector<RowPtr>) { last = true; });
    ASSERT_TRUE(pumpUntil([&] { return last; }));
    settle();
    EXPECT_FALSE(delivered);
}

TEST_F(TodoLoaderTest, SmartListsGatherByLocalDayAndState) {
    storeNote("n", "N", "off");
    const QDate yesterday = today.addDays(-1), tomorrow = today.addDays(1);
    storeItem("n", "today", dated(today));
    storeItem("n", "todayAt", dated(today, "08:05:00"));
    storeItem("n", "todayPinned", [&](QXTodoChunksModel& i) {
        i.constant_at = dayText(today);
        i.top = "on";
        i.top_at = 5;
    });
    // Midnight is the first moment of the next day, so this item belongs to the future list, not
    // to today's.
    storeItem("n", "tomorrow", dated(tomorrow, "00:00:00"));
    storeItem("n", "yesterday", dated(yesterday, "23:59:00"));
    storeItem("n", "noDate");
    // Finished items are placed by done_at. The day's start is included, and the next day's 00:00
    // ("doneTomorrow") is not.
    storeItem("n", "doneToday", doneAt(localMicros(today, QTime(0, 0))));
    storeItem("n", "givenUpToday", doneAt(localMicros(today, QTime(9, 0)), "closed"));
    storeItem("n", "doneAt235958", doneAt(localMicros(today, QTime(23, 59, 58))));
    // Half a second past 23:59:59 still counts as today. A day end taken as the whole second
    // 23:59:59 would lose this item.
    storeItem("n", "doneAt235959.5", doneAt(localMicros(today, QTime(23, 59, 59)) + 500000));
    storeItem("n", "doneYesterday", doneAt(localMicros(yesterday, QTime(23, 59, 59))));
    storeItem("n", "doneTomorrow", doneAt(localMicros(tomorrow, QTime(0, 0))));
    storeItem("n", "deletedToday", [&](QXTodoChunksModel& i) {
        i.constant_at = dayText(today);
        i.delete_at = 3;
    });

    const auto todayList = load(QXTodoSmartList::kToday);
    // The three open items come before the four finished ones. Within each group only the pinned
    // item's first place is checked, as the others are given no differing sort.
    EXPECT_THAT(std::vector<std::string>(todayList.begin(), todayList.begin() + 3),
                ::testing::UnorderedElementsAre("todayPinned", "today", "todayAt"));
    EXPECT_EQ(todayList.front(), "todayPinned");
    EXPECT_THAT(std::vector<std::string>(todayList.begin() + 3, todayList.end()),
                ::testing::UnorderedElementsAre("doneToday", "givenUpToday", "doneAt235958",
                                                "doneAt235959.5"));
    EXPECT_THAT(load(QXTodoSmartList::kFuture), ElementsAre("tomorrow"));
    EXPECT_THAT(load(QXTodoSmartList::kExpired), ElementsAre("yesterday"));
    // Done is not limited to a day: four items finished today, one yesterday and one tomorrow make
    // six, the given-up one among them.
    EXPECT_EQ(load(QXTodoSmartList::kDone).size(), 6u);
}

TEST_F(TodoLoaderTest, TheDayWindowIsTheLocalDayWhateverItsLength) {
    // The first two dates are clock changes in United States zones, and the last is a month's end.
    // In a zone without those changes they are ordinary 24-hour days and the same expectations
    // hold.
    for (QDate day : {QDate(2026, 3, 8), QDate(2026, 11, 1), QDate(2026, 6, 30)}) {
        setNow(day, QTime(23, 30));
        const auto window = QXTodoDayWindow::containing(Date::now());
        EXPECT_EQ(window.dayText, dayText(day));
        EXPECT_EQ(window.startMicros, localMicros(day, QTime(0, 0)));
        EXPECT_EQ(window.endMicros,
                  day.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch() * 1000);
    }
}

TEST_F(TodoLoaderTest, At2330InLosAngelesTodayIsTheLocalDayNotUtcs) {
    if (zone() != "America/Los_Angeles") GTEST_SKIP() << "runs with TZ=America/Los_Angeles";
    storeNote("n", "N", "off");
    setNow(today, QTime(23, 30)); // 06:30 UTC of the next day
    storeItem("n", "today", dated(today));
    // At this instant the UTC date is already 11 March. Taking "today" from UTC would put this
    // item in today's list and the one dated the 10th among the expired.
    storeItem("n", "utcToday", dated(today.addDays(1)));
    storeItem("n", "doneNow", doneAt(localMicros(today, QTime(23, 29))));
    EXPECT_THAT(load(QXTodoSmartList::kToday), ElementsAre("today", "doneNow"));
    EXPECT_THAT(load(QXTodoSmartList::kFuture), ElementsAre("utcToday"));
}

TEST_F(TodoLoaderTest, NewYorksLongAndShortDaysKeepTheirFinishedItems) {
    if (zone() != "America/New_York") GTEST_SKIP() << "runs with TZ=America/New_York";
    storeNote("n", "N", "off");
    // 2026-11-01 has 25 hours: finished at 23:30 is today (24.5 h after midnight).
    const QDate longDay(2026, 11, 1);
    setNow(longDay, QTime(23, 45));
    storeItem("n", "late", doneAt(localMicros(longDay, QTime(23, 30))));
    // Midnight closes the long day 25 hours after it began, so this item is already outside.
    storeItem("n", "next", doneAt(localMicros(longDay.addDays(1), QTime(0, 0))));
    EXPECT_THAT(load(QXTodoSmartList::kToday), ElementsAre("late"));
    // 2026-03-08 has 23 hours: 23:59:59.5 is today, 00:00 and 00:30 of the 9th are not.
    const QDate shortDay(2026, 3, 8);
    setNow(shortDay, QTime(12, 0));
    storeItem("n", "lastMoment", doneAt(localMicros(shortDay, QTime(23, 59, 59)) + 500000));
    storeItem("n", "first", doneAt(localMicros(shortDay, QTime(0, 0))));
    // 00:30 on the 9th is only 23.5 hours after the 8th began, so a window of a fixed 24 hours
    // would wrongly take it in.
    storeItem("n", "after", doneAt(localMicros(shortDay.addDays(1), QTime(0, 30))));
    storeItem("n", "midnight", doneAt(localMicros(shortDay.addDays(1), QTime(0, 0))));
    const auto window = QXTodoDayWindow::containing(Date::now());
    EXPECT_EQ(window.endMicros - window.startMicros, 23LL * 3600 * 1000000);
    EXPECT_THAT(load(QXTodoSmartList::kToday),
                ::testing::UnorderedElementsAre("lastMoment", "first"));
}

TEST_F(TodoLoaderTest, AReloadAfterLocalMidnightMovesTodaysItemToExpired) {
    storeNote("n", "N", "off");
    storeItem("n", "due", dated(today));
    // The stored item stays the same; only the clock moves, by two seconds across midnight. Each
    // load therefore has to work out the day afresh.
    setNow(today, QTime(23, 59, 59));
    EXPECT_THAT(load(QXTodoSmartList::kToday), ElementsAre("due"));
    EXPECT_THAT(load(QXTodoSmartList::kExpired), IsEmpty());
    setNow(today.addDays(1), QTime(0, 0, 1));
    EXPECT_THAT(load(QXTodoSmartList::kToday), IsEmpty());
    EXPECT_THAT(load(QXTodoSmartList::kExpired), ElementsAre("due"));
}

TEST_F(TodoLoaderTest, LockedAndUnknownPrivacyAndMissingNotesStayOutOfSmartLists) {
    // A blank privacy value is treated like "on": the note's items stay hidden from smart lists
    // until it is unlocked.
    storeNote("open", "O", "off");
    storeNote("locked", "L", "on");
    storeNote("blank", "B", "");
    storeItem("open", "o", dated(today));
    storeItem("locked", "l", dated(today));
    storeItem("blank", "b", dated(today));
    storeItem("ghost", "g", dated(today)); // its note is not stored
    EXPECT_THAT(load(QXTodoSmartList::kToday), ElementsAre("o"));
    // A load started before the unlock does not show the note; the next one does.
    bool done = false;
    std::vector<std::string> before;
    loader.loadItems(QXTodoSmartList::kToday, [&](std::vector<RowPtr> items) {
        before = chunkIds(items);
        done = true;
    });
    // The unlock comes after the load was started but before its result is pumped, so the expected
    // "o" alone shows that the earlier lock state applies to it. The array is shared by the whole
    // process and is emptied in the fixture's TearDown.
    QXProjectConfigTools::configTools()->unlockArray.push_back("locked");
    QXProjectConfigTools::configTools()->unlockArray.push_back("blank");
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_THAT(before, ElementsAre("o"));
    // Unlocking brings in "l" and "b", but "g" stays out because its note does not exist.
    EXPECT_THAT(load(QXTodoSmartList::kToday), ::testing::UnorderedElementsAre("o", "l", "b"));
    // The note's own list shows its items whatever its privacy (the screen covers them).
    EXPECT_THAT(load("locked"), ElementsAre("l"));
}

TEST_F(TodoLoaderTest, ItemsWithoutAUsableDateAreInNoDateList) {
    storeNote("n", "N", "off");
    // No date, an impossible month, a missing day and plain words all keep an item out of the
    // dated lists, yet its own note still shows it.
    storeItem("n", "empty", [](QXTodoChunksModel& i) { i.constant_at = ""; });
    storeItem("n", "badMonth", [](QXTodoChunksModel& i) { i.constant_at = "2026-13-45"; });
    storeItem("n", "short", [](QXTodoChunksModel& i) { i.constant_at = "2026-03"; });
    storeItem("n", "words", [](QXTodoChunksModel& i) { i.constant_at = "tomorrow"; });
    storeItem("n", "maybe", [&](QXTodoChunksModel& i) {
        // A done value other than "on" leaves the item open, so it appears under Today and not
        // under Done.
        i.done = "maybe";
        i.constant_at = dayText(today);
    });
    EXPECT_THAT(load(QXTodoSmartList::kToday), ElementsAre("maybe"));
    EXPECT_THAT(load(QXTodoSmartList::kFuture), IsEmpty());
    EXPECT_THAT(load(QXTodoSmartList::kExpired), IsEmpty());
    EXPECT_THAT(load(QXTodoSmartList::kDone), IsEmpty());
    EXPECT_EQ(load("n").size(), 5u);
}

TEST_F(TodoLoaderTest, SmartListPlaceholdersAndReselection) {
    auto note = QXTodoSmartList::placeholder(QXTodoSmartList::kExpired);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->note_id, "Expired");
    EXPECT_EQ(note->title, "已过期");
    EXPECT_EQ(QXTodoSmartList::titleOf("Today"), "今日待办");
    EXPECT_EQ(QXTodoSmartList::titleOf("Future"), "未来待办");
    EXPECT_EQ(QXTodoSmartList::titleOf("Done"), "已完成");
    // An ordinary note id gets a null placeholder, which tells it apart from a smart list's id.
    EXPECT_FALSE(QXTodoSmartList::placeholder("n"));

    auto a = std::make_shared<QXTodoChunkRow>();
    a->chunk_id = "a";
    auto b = std::make_shared<QXTodoChunkRow>();
    b->chunk_id = "b";
    const std::vector<RowPtr> rows{a, b};
    // A selection that still exists is kept, a vanished one falls back to the first row, and an
    // empty list gives null.
    EXPECT_EQ(QXTodoLoader::reselectItem(rows, "b"), b);
    EXPECT_EQ(QXTodoLoader::reselectItem(rows, "gone"), a);
    EXPECT_EQ(QXTodoLoader::reselectItem({}, "a"), nullptr);
}

} // namespace

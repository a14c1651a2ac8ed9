/*
 * Checks the autosave timer against a clock the tests move themselves, then the saver that stores
 * a changed body, backs it up and sends it. In the timer tests, advance() also lets the main queue
 * turn, so a due block runs, while clock->advance() moves the time and leaves the block waiting,
 * as on a busy queue. The saver tests work on notes in the signed-in account's database and
 * compare the outcome, the stored rows and the request log. Requests are left to finish with
 * idle() before they are counted, because their answers arrive later.
 */
#include "screens/notes/QXAutosaveTimer.h"
#include "screens/notes/QXCommonNoteSaver.h"

#include "NotesTestFixture.h"

#include "model/QXCommonRecordModel.h"
#include "sync/QXCommonRequestModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace qx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Differs from body() by a font_color in the entry, so a save can change the style and leave the
// text alone. The entry is left open until the last line adds its brace:
// {"type":0,"text":"原文","font_color":"#FF0000" and then }]}. Both arguments are pasted in
// unescaped, so they must hold no quote or backslash.
std::string styledBody(const std::string& text, const std::string& color) {
    std::string entry = R"({"type":0,"text":")" + text + R"(")";
    entry += R"(,"font_color":")" + color + R"(")";
    return R"({"version":"101","content":[)" + entry + "}]}";
}

class AutosaveTest : public NotesTest {};

TEST_F(AutosaveTest, ChangesAreSavedAfterTheLastOneOrAtOnceWhenOverdue) {
    struct Step {
        const char* what;
        int advanceMs;  // clock moved before the step
        bool change;    // a change (else: focus lost)
        int savesAfter; // saves counted after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int finalSaves; // after 60 s more
    };
    // In the first case the changes fall at 0, 3, 6 and 25 s. The last comes 19 s after the one
    // before, just short of the 20 s interval, so it postpones the save to 45 s. In the fourth the
    // timer has already saved by 20.1 s, so the saveNow() of that step adds nothing, and the
    // change 1 s later waits for its own interval.
    const Case cases[] = {
        {"edits 3 s apart: one save 20 s after the last",
         {{"a", 0, true, 0}, {"b", 3000, true, 0}, {"c", 3000, true, 0}, {"", 19'000, true, 0}},
         1},
        {"focus lost saves at once; the old timer then does nothing",
         {{"a", 0, true, 0}, {"blur", 2000, false, 1}, {"blur again", 1000, false, 1}},
         1},
        {"nothing pending: focus lost saves nothing", {{"blur", 0, false, 0}}, 0},
        {"change, save by timer, change again: two saves",
         {{"a", 0, true, 0}, {"", 20'100, false, 1}, {"b", 1000, true, 1}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int saves = 0;
        // The callback holds saves by reference, so the counter is declared first and outlives the
        // timer.
        QXAutosaveTimer timer(seconds(20), [&] { ++saves; });
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            if (step.advanceMs) advance(milliseconds(step.advanceMs));
            if (step.change)
                timer.textDidChange();
            else
                timer.saveNow();
            EXPECT_EQ(saves, step.savesAfter);
        }
        // Three whole intervals: a block left over from an earlier change would show here as an
        // extra save.
        advance(seconds(60));
        EXPECT_EQ(saves, c.finalSaves);
        EXPECT_FALSE(timer.hasPendingChange());
    }
}

TEST_F(AutosaveTest, AChangeWhenThePendingOneIsOverdueSavesAtOnce) {
    // The timer could not run (the main queue was busy): the clock moved past the interval
    // without the queue turning.
    int saves = 0;
    QXAutosaveTimer timer(seconds(5), [&] { ++saves; });
    timer.textDidChange();
    clock->advance(seconds(6)); // no settle: the timer's block has not run
    timer.textDidChange();
    // 6 s have passed since the first change, more than the 5 s interval, so the second change
    // saves inside its own call instead of waiting for the queue.
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(timer.hasPendingChange());
    // The block of the first change gets its turn now and must find nothing pending, or the same
    // edit would be saved twice.
    settle();
    EXPECT_EQ(saves, 1);
    // A discarded change is never saved; a timer outliving its owner does nothing.
    timer.textDidChange();
    timer.discard();
    {
        // Destroyed with a change still pending: neither the destructor nor the block left in the
        // queue may call back, so the count stays at 1 after 10 s.
        QXAutosaveTimer shortLived(seconds(5), [&] { ++saves; });
        shortLived.textDidChange();
    }
    advance(seconds(10));
    EXPECT_EQ(saves, 1);
}

// A save made inside textDidChange() keeps the time of that change, while one by the timer or
// saveNow() makes the next change wait as a first one does. Along the clock: change at 0, saved at
// once at 21 and 42 s, scheduled at 47, saved by the timer at 67. The change at 97 s waits
// although the last one is 50 s old.
TEST_F(AutosaveTest, AfterASaveMadeAtOnceALateChangeIsSavedAtOnceAgain) {
    int saves = 0;
    QXAutosaveTimer timer(seconds(20), [&] { ++saves; });
    timer.textDidChange();
    clock->advance(seconds(21)); // the queue was busy: the timer has not run
    timer.textDidChange();       // overdue: saved at once, keeping this change's time
    ASSERT_EQ(saves, 1);
    advance(seconds(21)); // nothing pending: nothing fires
    EXPECT_EQ(saves, 1);
    timer.textDidChange(); // more than 20 s after the change saved at once: at once again
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(timer.hasPendingChange());
    advance(seconds(5));
    timer.textDidChange(); // within 20 s of that one: the timer is scheduled
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(timer.hasPendingChange());
    // Exactly one interval after the change: the timer fires when the 20 s are reached, not later.
    advance(seconds(20));
    EXPECT_EQ(saves, 3);
    // After a save by the timer (or focus lost) the next change waits again.
    advance(seconds(30));
    timer.textDidChange();
    EXPECT_EQ(saves, 3);
    timer.saveNow();
    EXPECT_EQ(saves, 4);
    advance(seconds(30));
    timer.textDidChange();
    EXPECT_EQ(saves, 4);
    advance(seconds(20));
    EXPECT_EQ(saves, 5);
}

class CommonSaverTest : public NotesTest {
protected:
    std::shared_ptr<QXCommonModel> makeNote(const std::string& text) {
        return makeCommonNote("标题", body(text));
    }
    static std::shared_ptr<QXCommonModel> stored(const std::string& id) { return storedCommon(id); }
    int noteRequests() const { return commonNoteRequests(); }
};

// The cases run in turn on one note, so each body is compared with what the case before left
// stored, and the backup counts add up: 0, 0, 1, 2.
TEST_F(CommonSaverTest, OnlyAChangedBodyIsSentAndBackedUpOverTheStoredNote) {
    auto note = makeNote("原文");
    // A rename arrives after the editor opened the note: the save keeps it.
    auto renamed = stored(note->note_id);
    // save() is given an id and a body but no title, so the title it keeps has to come from the
    // row as stored at that moment.
    renamed->title = "别处改的标题";
    ASSERT_TRUE(renamed->updateToDB());
    struct Case {
        std::string body;
        QXCommonNoteSaver::Outcome outcome;
        int requests, backups;
    };
    // The second body is the first with its keys in another order: equality is judged on the
    // parsed content, not on the text. The third has the same words in another colour, which does
    // count as a change.
    const Case cases[] = {
        {body("原文"), QXCommonNoteSaver::Outcome::Unchanged, 0, 0},
        {R"({"content":[{"text":"原文","type":0}],"version":"101"})",
         QXCommonNoteSaver::Outcome::Unchanged, 0, 0},
        {styledBody("原文", "#FF0000"), QXCommonNoteSaver::Outcome::Saved, 1, 1},
        {body("新文"), QXCommonNoteSaver::Outcome::Saved, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        clearRequestLog();
        EXPECT_EQ(QXCommonNoteSaver::save(note->note_id, c.body), c.outcome);
        ASSERT_TRUE(idle());
        EXPECT_EQ(noteRequests(), c.requests);
        EXPECT_EQ(static_cast<int>(QXCommonRecordModel::backupsOfNote(note->note_id).size()),
                  c.backups);
    }
    const auto now = stored(note->note_id);
    EXPECT_EQ(now->content(), body("新文"));
    EXPECT_EQ(now->title, "别处改的标题");
    EXPECT_EQ(now->isUpdate, 0);
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote(note->note_id).front()->content, body("新文"));
}

TEST_F(CommonSaverTest, TwentyOneSavesKeepTwentyBackupsAndAGoneNoteIsNotSaved) {
    auto note = makeNote("0");
    for (int i = 1; i <= 21; ++i) {
        // Gives each save its own time, so the newest-first order checked below is settled.
        clock->advance(milliseconds(1));
        ASSERT_EQ(QXCommonNoteSaver::save(note->note_id, body(std::to_string(i))),
                  QXCommonNoteSaver::Outcome::Saved);
        // One update of the note in flight at a time, as the autosave sends them.
        ASSERT_TRUE(idle());
    }
    const auto backups = QXCommonRecordModel::backupsOfNote(note->note_id);
    // The saves back up the bodies "1" to "21"; the limit of 20 drops the oldest, "1", so the list
    // ends with "2". The body "0" the note was created with was not backed up.
    ASSERT_EQ(backups.size(), 20u);
    EXPECT_EQ(backups.front()->content, body("21"));
    EXPECT_EQ(backups.back()->content, body("2"));

    auto gone = stored(note->note_id);
    // A delete_at other than 0 marks the note deleted while its row stays, which is why stored()
    // still finds it below.
    gone->delete_at = 9;
    ASSERT_TRUE(gone->updateToDB());
    clearRequestLog();
    EXPECT_EQ(QXCommonNoteSaver::save(note->note_id, body("late")),
              QXCommonNoteSaver::Outcome::Gone);
    EXPECT_EQ(QXCommonNoteSaver::save("never-stored", body("x")), QXCommonNoteSaver::Outcome::Gone);
    EXPECT_EQ(QXCommonNoteSaver::save("", body("x")), QXCommonNoteSaver::Outcome::Gone);
    ASSERT_TRUE(idle());
    EXPECT_EQ(noteRequests(), 0);
    EXPECT_EQ(stored(note->note_id)->content(), body("21"));
    // The one note is deleted, so a count of 0 shows that the refused saves inserted no new row
    // either.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 0);
}

TEST_F(CommonSaverTest, AnOfflineNotesBackupsFollowItToItsServerId) {
    // The server cannot be reached for notes: the create and the saves stay local.
    server::PathFault down;
    down.httpStatus = 503;
    server->setFault("/common_note", down);
    auto note = std::make_shared<QXCommonModel>();
    note->title = "离线";
    note->setContent(body("a"));
    note->privacy = "off";
    note->top = "off";
    std::shared_ptr<QXCommonModel> local;
    QXCommonRequestModel::loadCommonCreateModel(
        note, [&](bool, const Value&, std::shared_ptr<QXCommonModel> n) { local = n; });
    ASSERT_TRUE(pumpUntil([&] { return local != nullptr; }));
    ASSERT_TRUE(local->isLocal);
    const std::string temporary = local->note_id;
    for (const char* text : {"b", "c"}) {
        clock->advance(milliseconds(1));
        // Saved speaks of the local store: the outcome is the same while the server answers 503.
        ASSERT_EQ(QXCommonNoteSaver::save(temporary, body(text)),
                  QXCommonNoteSaver::Outcome::Saved);
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote(temporary).size(), 2u);
    server->clearFaults();
    std::string serverId;
    clock->advance(milliseconds(1));
    // With the fault gone this save gets the note onto the server. The callback runs when the
    // answer comes, so serverId may be read only after idle().
    ASSERT_EQ(QXCommonNoteSaver::save(temporary, body("d"),
                                      [&](bool ok, std::shared_ptr<QXCommonModel> n) {
                                          if (ok && n) serverId = n->note_id;
                                      }),
              QXCommonNoteSaver::Outcome::Saved);
    ASSERT_TRUE(idle());
    ASSERT_FALSE(serverId.empty());
    EXPECT_NE(serverId, temporary);
    // The backups of "b" and "c", taken under the temporary id, have moved along with that of "d".
    // One live row at the end shows the note was given a new id, not duplicated.
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote(serverId).size(), 3u);
    EXPECT_TRUE(QXCommonRecordModel::backupsOfNote(temporary).empty());
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 1);
}

} // namespace
} // namespace qx::test

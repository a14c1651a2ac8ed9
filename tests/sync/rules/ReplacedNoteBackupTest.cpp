// A server copy that replaces a common note with another body, or a to-do or timeline list with
// another title, keeps the replaced note as a backup record (newest 20 per note); the same body
// or title, and pending rows, keep none.
#include "SyncRulesFixture.h"

#include "model/QXCommonRecordModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

namespace {

// Each test replaces local notes by way of a pull or the full download and then reads the backup
// records. Both ways go through the same expectations, so a change to one of them has to keep the
// other in step.
class ReplacedNoteBackup : public SyncRulesTest {
protected:
    bool pullCommon() { return run(QXCommonRequestModel::loadLatestCommonCompleteBlock); }
    bool fullDownload() {
        // No progress callback is wanted, so the first argument is null; the lambda leaves the
        // single completion argument that run() supplies.
        return run([](SyncBlock done) { QXRequestModel::loadAllNoteProgressBlock(nullptr, done); });
    }
    static std::vector<std::string> backedUpTitles(const std::string& noteId) {
        std::vector<std::string> titles;
        // Keeps the order of backupsOfNote(), newest first, which the test of the twenty backups
        // relies on.
        for (const auto& backup : QXCommonRecordModel::backupsOfNote(noteId))
            titles.push_back(backup->title);
        return titles;
    }
    // A list's title another device changed: the clean list takes it and keeps its own as a
    // backup (the history sheet of the to-do and timeline screens restores it); a pending list
    // is not replaced, so keeps none; a copy with the same title keeps none either.
    template <class Note> void pullReplacingAListTitle(const char* kind, void (*pull)(SyncBlock)) {
        SCOPED_TRACE(kind);
        // Reads the row afresh on each call, so a check sees what the pull stored and not an
        // object loaded before it.
        const auto stored = [](const std::string& id) {
            return Note::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(id)}));
        };
        // The kind is part of the id because one test runs this for both kinds and the backups are
        // looked up by note id alone. With plain ids the second kind would find the backups of the
        // first.
        const std::string clean = std::string(kind) + "-1", pending = std::string(kind) + "-2";
        seed(kind,
             {{{"note_id", clean}, {"title", "mine"}}, {{"note_id", pending}, {"title", "mine"}}});
        ASSERT_TRUE(run(pull));
        auto changed = stored(pending);
        ASSERT_TRUE(changed);
        // Only the flag changes, not the title. "mine" after the next pull then shows that the row
        // was left alone.
        changed->isUpdate = 1;
        ASSERT_TRUE(changed->saveToDB());
        EXPECT_TRUE(backedUpTitles(clean).empty()) << "new lists replace nothing";

        seed(kind, {{{"note_id", clean}, {"title", "theirs"}},
                    {{"note_id", pending}, {"title", "theirs"}}});
        ASSERT_TRUE(run(pull));
        EXPECT_EQ(stored(clean)->title, "theirs");
        EXPECT_EQ(backedUpTitles(clean), std::vector<std::string>{"mine"});
        EXPECT_EQ(stored(pending)->title, "mine");
        EXPECT_TRUE(backedUpTitles(pending).empty());

        // The record differs in top only. The row does take the new value, so it was replaced, yet
        // the list of backups stays at the one from before.
        seed(kind, {{{"note_id", clean}, {"title", "theirs"}, {"top", "on"}}});
        ASSERT_TRUE(run(pull));
        EXPECT_EQ(stored(clean)->top, "on");
        EXPECT_EQ(backedUpTitles(clean), std::vector<std::string>{"mine"}) << "the same title";
    }
};

TEST_F(ReplacedNoteBackup, APullReplacingAnotherBodyKeepsTheOldOne) {
    seed("common_note", {{{"note_id", "n1"}, {"title", "mine"}, {"content", contentWith("mine")}},
                         {{"note_id", "n2"}, {"title", "same"}, {"content", contentWith("same")}}});
    ASSERT_TRUE(pullCommon());
    EXPECT_EQ(QXCommonRecordModel::rowCountWithWhere({}), 0) << "new notes replace nothing";

    // Both notes come again, but only n1 has another body. n2 shows that being pulled a second
    // time does not by itself make a backup.
    seed("common_note",
         {{{"note_id", "n1"}, {"title", "theirs"}, {"content", contentWith("theirs")}},
          {{"note_id", "n2"}, {"title", "same"}, {"content", contentWith("same")}}});
    ASSERT_TRUE(pullCommon());
    EXPECT_EQ(storedNote("n1")->title, "theirs");
    auto backups = QXCommonRecordModel::backupsOfNote("n1");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0]->title, "mine");
    EXPECT_EQ(backups[0]->content, contentWith("mine"));
    EXPECT_TRUE(QXCommonRecordModel::backupsOfNote("n2").empty()) << "the same body";
}

TEST_F(ReplacedNoteBackup, PendingRowsAreNotReplacedSoNeedNoBackup) {
    auto local = localNote("n1", "unpushed");
    local->isUpdate = 1;
    ASSERT_TRUE(local->saveToDB());
    seed("common_note", {{{"note_id", "n1"}, {"title", "theirs"}}});
    ASSERT_TRUE(pullCommon());
    EXPECT_EQ(storedNote("n1")->title, "unpushed");
    // Counts the whole table, so a backup filed under any other id would be noticed too.
    EXPECT_EQ(QXCommonRecordModel::rowCountWithWhere({}), 0);
}

TEST_F(ReplacedNoteBackup, TheFullDownloadKeepsReplacedBodiesToo) {
    // The rows are saved directly and without flags, so they are clean and the download may
    // replace them. n1 meets another body, n2 the same one.
    ASSERT_TRUE(localNote("n1", "mine")->saveToDB());
    ASSERT_TRUE(localNote("n2", "same")->saveToDB());
    seed("common_note",
         {{{"note_id", "n1"}, {"title", "theirs"}, {"content", contentWith("theirs")}},
          {{"note_id", "n2"}, {"title", "same"}, {"content", contentWith("same")}}});
    ASSERT_TRUE(fullDownload());
    EXPECT_EQ(storedNote("n1")->title, "theirs");
    EXPECT_EQ(backedUpTitles("n1"), std::vector<std::string>{"mine"});
    EXPECT_TRUE(backedUpTitles("n2").empty());
}

TEST_F(ReplacedNoteBackup, APullReplacingAListTitleKeepsTheOldOne) {
    pullReplacingAListTitle<QXTodoModel>("todo_note",
                                         &QXTodoRequestModel::loadLatestTodoCompleteBlock);
    pullReplacingAListTitle<QXTimelineModel>(
        "timeline_note", &QXTimelineRequestModel::loadLatestTimelineCompleteBlock);
}

TEST_F(ReplacedNoteBackup, TheFullDownloadKeepsReplacedListTitlesToo) {
    // The unary plus turns the lambda, which captures nothing, into the plain function pointer
    // that pullReplacingAListTitle() takes. The local name hides the fixture's fullDownload(),
    // which runs the download at once instead of passing it on.
    const auto fullDownload =
        +[](SyncBlock done) { QXRequestModel::loadAllNoteProgressBlock(nullptr, done); };
    pullReplacingAListTitle<QXTodoModel>("todo_note", fullDownload);
    pullReplacingAListTitle<QXTimelineModel>("timeline_note", fullDownload);
}

TEST_F(ReplacedNoteBackup, ANoteKeepsItsTwentyNewestBackups) {
    // The pulls bring version 0 to version 22. The first replaces nothing, so the other 22 back up
    // version 0 to version 21; with 20 kept, versions 0 and 1 drop out, and the titles run from
    // version 21 down to version 2. Version 22 is the note itself and has no backup.
    for (int round = 0; round < 23; ++round) {
        const std::string title = "version " + std::to_string(round);
        seed("common_note",
             {{{"note_id", "n1"}, {"title", title}, {"content", contentWith(title)}}});
        ASSERT_TRUE(pullCommon());
    }
    auto titles = backedUpTitles("n1");
    ASSERT_EQ(titles.size(), 20u);
    EXPECT_EQ(titles.front(), "version 21");
    EXPECT_EQ(titles.back(), "version 2");
}

} // namespace

#include "OutboxLockSupport.h"

#include "sync/QXNoteBase.h"
#include "sync/QXQueryString.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXServerReply.h"

// Locks, saves and pins of one note in the order the user made them, whatever became of the
// answers between: each answer settles only the change it carried, counted, so the lock the
// user set last is the one the server and this device hold, and no older copy is sent after.
namespace {

class OutboxLockOrder : public OutboxLockAnswers {};

// Lock, unlock and lock again (pin, unpin and pin again), the first answer held until all
// three were set and the second's answer then lost after the server took it, cut off by the
// quit, or refused (503): the lock (pin) the user set last reaches the server and stays here.
// (The first lock's answer once found the row locked again and settled the lock owed by the
// third; the unheard unlock then failed the third unsent, and the note ended unlocked
// everywhere. A pin had no count of its own, and went with every full update.)
TEST_F(OutboxLockOrder, LockUnlockLockEndsLockedWhateverBecameOfTheAnswersBetween) {
    const std::pair<const char*, Ending> endings[] = {
        {"second lost", Ending::AnswerLost},
        {"quit while the second is out", Ending::Quit},
        {"second refused (503)", Ending::Refused}};
    for (const bool pinned : {false, true}) {
        for (const Kind& kind : kinds()) {
            for (const auto& [name, ending] : endings) {
                SCOPED_TRACE(std::string(kind.noteType) + (pinned ? ", pin, " : ", lock, ") + name);
                clearAll();
                const std::string id = syncedNote(kind, "set last");
                const std::string path = std::string(kind.path) + (pinned ? "/top" : "/privacy");
                auto set = [&](bool on) {
                    return start([&, on](auto finish) {
                        if (pinned)
                            pin(kind, id, finish, on);
                        else
                            kind.lock(id, finish);
                    });
                };
                holdNext(path, false);
                auto first = set(true);
                ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
                auto second = set(false);
                auto third = set(true);
                // A lock is heard once stored; a pin once its own request is answered.
                if (!pinned)
                    ASSERT_TRUE(waitUntil(
                        [&] { return first->load() && second->load() && third->load(); }));
                ASSERT_EQ(pinned ? pinOf(kind, id) : kind.privacy(id), "on");
                // The second leaves once the first is answered, and ends as the case says.
                if (ending == Ending::AnswerLost) loseNext(path);
                if (ending == Ending::Refused) refuseNext(path);
                if (ending == Ending::Quit) holdNext(path, false);
                server().releaseHeldReplies();
                if (ending == Ending::Quit) {
                    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
                    cutOff(Cut::Quit);
                    server().releaseHeldReplies();
                }
                ASSERT_TRUE(quiet());
                EXPECT_EQ(pinned ? pinOf(kind, id) : kind.privacy(id), "on") << "shown undone";
                expectLockedEverywhereThenRemove(kind, pinned ? "top" : "privacy");
            }
        }
    }
}

// Another device locks or pins the note (its own request: no write of the body); here a save
// of the note is on its way, the server writes it and its answer is held, and a pull reads the
// note meanwhile. The pull leaves the pending row's body (the save decides it) but takes the
// lock or pin this device owes none of: once the save's answer stamps the row past that copy,
// no later pull brings it again. (The note once showed unlocked here, for good, while the
// server held it locked.)
TEST_F(OutboxLockOrder, APullReadWhileASaveIsOnItsWayTakesAnotherDevicesLockOrPin) {
    for (const bool lock : {true, false}) {
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(std::string(kind.noteType) + (lock ? ", lock" : ", pin"));
            clearAll();
            const std::string id = syncedNote(kind, "made here");
            setDeviceId("test-device-B");
            const std::string lane = laneOf(kind, id);
            const std::string field = lock ? "privacy" : "top";
            const auto set = writeInLane(
                lane, QXRecordRequest::Verb::Put,
                QXQueryString::urlWithQuery(url(std::string(kind.path) + "/" + field),
                                            {{"note_id", id}}),
                qx::Dictionary{{"note_id", qx::Value(id)},
                               {field, qx::Value("on")},
                               {field + "_at", qx::Value(QXDate::nowMicrosecondsTimeInterval())}});
            setDeviceId("test-device-A");
            ASSERT_TRUE(set && QXServerReply::isSuccess(*set));

            holdNext(kind.path, false);
            auto saved = start([&](auto finish) { kind.save(id, "saved here", finish); });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto pulled = start([&](auto finish) { kind.pull(finish); });
            ASSERT_TRUE(waitUntil([&] { return pulled->load(); }));
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return saved->load(); }));
            ASSERT_TRUE(quiet());
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));

            EXPECT_EQ(lock ? kind.privacy(id) : pinOf(kind, id), "on") << "not taken here";
            const auto held = liveOnServer(kind.noteType);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].value(field, std::string()), "on");
            EXPECT_EQ(held[0].value("title", std::string()), "saved here");
            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_EQ(title, "saved here");
            EXPECT_FALSE(local || changed) << "left pending";
            EXPECT_TRUE(nothingOwed());
            ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        }
    }
}

// A save made from a copy that had not seen another device's pin (the pull after it not yet
// read): the server keeps that pin, and so does this device after its next pull. (A note's
// full update once carried the pin of the copy it was made from, and put the older one back.)
TEST_F(OutboxLockOrder, ASaveMadeBeforeAnotherDevicesPinWasPulledKeepsThatPin) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        const std::string id = syncedNote(kind, "made here");
        ASSERT_TRUE(done([&](auto finish) { pin(kind, id, finish, false); }));
        ASSERT_EQ(pinOf(kind, id), "off");
        // Another device pins it (its own request: no write of the body).
        setDeviceId("test-device-B");
        const std::string lane = laneOf(kind, id);
        const auto pinned = writeInLane(
            lane, QXRecordRequest::Verb::Put,
            QXQueryString::urlWithQuery(url(std::string(kind.path) + "/top"), {{"note_id", id}}),
            qx::Dictionary{{"note_id", qx::Value(id)},
                           {"top", qx::Value("on")},
                           {"top_at", qx::Value(1234LL)}});
        setDeviceId("test-device-A");
        ASSERT_TRUE(pinned && QXServerReply::isSuccess(*pinned));
        ASSERT_EQ(liveOnServer(kind.noteType).at(0).value("top", std::string()), "on");
        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "saved here", finish); }));
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].value("top", std::string()), "on") << "the older pin went back there";
        EXPECT_EQ(held[0].value("title", std::string()), "saved here");
        EXPECT_EQ(pinOf(kind, id), "on");
        EXPECT_TRUE(nothingOwed());
    }
}

// A pin an earlier build left pending (a counted change of the body, no pin owed: that build's
// full update carried the pin, this build's does not) reaches the server by its own request at
// the next push, and is looked at once. (Without the adoption the full update went without it
// and the row was left clean, the pin here only.)
TEST_F(OutboxLockOrder, APinAnEarlierBuildLeftPendingReachesTheServer) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        const std::string id = syncedNote(kind, "pinned before");
        auto leaveAsAnEarlierBuild = [&id](auto row) {
            ASSERT_TRUE(row);
            auto base = QXNoteBase::parse(QXNoteBase::digest(*row));
            ASSERT_TRUE(base);
            base->set("top", qx::Value(QXNoteBase::digestOf(qx::Value("off"))));
            base->set("top_at", qx::Value(QXNoteBase::digestOf(qx::Value(0LL))));
            row->base_body = qx::Value(std::move(*base)).toJSON().value_or(std::string());
            row->top = "on";
            row->top_at = 4321;
            row->isUpdate = 1;
            row->change_count += 1;
            ASSERT_TRUE(row->updateToDB());
        };
        const auto byId = DBWhere("note_id = ?", {qx::Value(id)});
        const std::string type = kind.noteType;
        if (type == "common_note")
            leaveAsAnEarlierBuild(QXCommonModel::searchSingleWithWhere(byId));
        else if (type == "todo_note")
            leaveAsAnEarlierBuild(QXTodoModel::searchSingleWithWhere(byId));
        else
            leaveAsAnEarlierBuild(QXTimelineModel::searchSingleWithWhere(byId));
        ASSERT_FALSE(HasFatalFailure());
        server().resetRequestCounts();
        expectLockedEverywhereThenRemove(kind, "top");
        EXPECT_EQ(server().requestCount(std::string(kind.path) + "/top"), 1) << "sent once";
    }
}

// A lock made while a save or a pin of the note is on its way (its answer held), then a rename
// made by another device: after both answers the row is clean, so the next push sends no full
// update of the older title over the rename. (The lock once kept the save's or pin's pending
// flag as "was pending", and after both answers the row stayed pending.)
TEST_F(OutboxLockOrder, ALockMadeWhileASaveOrPinIsOnItsWayLeavesNoStaleText) {
    for (const Kind& kind : kinds()) {
        for (const bool pinned : {false, true}) {
            SCOPED_TRACE(std::string(kind.noteType) + (pinned ? ", pin" : ", save"));
            clearAll();
            const std::string id = syncedNote(kind, "made here");
            holdNext(std::string(kind.path) + (pinned ? "/top" : ""), false);
            auto first = start([&](auto finish) {
                if (pinned)
                    pin(kind, id, finish);
                else
                    kind.save(id, "saved here", finish);
            });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto locked = start([&](auto finish) { kind.lock(id, finish); });
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return first->load() && locked->load(); }));
            ASSERT_TRUE(quiet());
            ASSERT_TRUE(changeElsewhere(kind, {{"title", "renamed elsewhere"}}));

            const std::string removed = expectLockedEverywhere(kind, "renamed elsewhere");
            ASSERT_FALSE(removed.empty());
            ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
        }
    }
}

// A lock set from a copy read before the note's create was answered (a screen still holds the
// temporary id) goes onto the note under the server's id and reaches the server. (The copy
// was once taken for a note to create: a full update without the lock went under the server's
// id, and the lock owed under the temporary id was dropped.)
TEST_F(OutboxLockOrder, ALockFromACopyHoldingTheTemporaryIdReachesTheServer) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string localId;
        ASSERT_TRUE(
            done([&](auto finish) { localId = kind.create("locked from a copy", finish); }));
        ASSERT_EQ(kind.rows().size(), 1u);
        const std::string id = std::get<0>(kind.rows().at(0));
        ASSERT_NE(id, localId) << "the create's answer did not re-key the note";
        ASSERT_TRUE(done([&](auto finish) { kind.lock(localId, finish); }));
        EXPECT_EQ(kind.privacy(id), "on") << "not locked at once";
        EXPECT_EQ(kind.rows().size(), 1u);
        expectLockedEverywhereThenRemove(kind);
    }
}

// A pull asked for before a lock's or a pin's answer and read after it (another device renamed
// the note, so the pull lists it): its older copy does not show the note unlocked or unpinned
// (the answer records the server's stamp of that write, as a save's does). The next pull brings
// the rename with the lock and the pin.
TEST_F(OutboxLockOrder, APullReadBeforeALockOrPinWasAnsweredDoesNotUndoIt) {
    for (const Kind& kind : kinds()) {
        for (const bool pinned : {false, true}) {
            SCOPED_TRACE(std::string(kind.noteType) + (pinned ? ", pin" : ", lock"));
            clearAll();
            const std::string id = syncedNote(kind, "made here");
            ASSERT_TRUE(changeElsewhere(kind, {{"title", "renamed elsewhere"}}));
            holdNext(std::string(kind.path) + "s", false);
            auto pulled = start(kind.pull);
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            ASSERT_TRUE(completed([&](auto finish) {
                if (pinned)
                    pin(kind, id, finish);
                else
                    kind.lock(id, finish);
            }));
            // Answered (the row clean, nothing owed) while the pull's reply is still held.
            ASSERT_TRUE(
                waitUntil([&] { return !std::get<3>(kind.rows().at(0)) && nothingOwed(); }));
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return pulled->load(); }));
            ASSERT_TRUE(quiet());
            if (pinned)
                EXPECT_EQ(pinOf(kind, id), "on") << "shown unpinned";
            else
                EXPECT_EQ(kind.privacy(id), "on") << "shown unlocked";

            server().clearFaults();
            EXPECT_TRUE(run(kind.pull));
            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_EQ(title, "renamed elsewhere");
            EXPECT_FALSE(local || changed) << "left pending";
            if (pinned)
                EXPECT_EQ(pinOf(kind, id), "on");
            else
                EXPECT_EQ(kind.privacy(id), "on");
            EXPECT_TRUE(nothingOwed());
            const std::string removed = rowId;
            ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
        }
    }
}

} // namespace

#pragma once
// The fixture of the tests of a note's lock against the outbox's faults.
#include "OutboxFaultsSupport.h"

#include "model/QXCommonModel.h"
#include "model/QXDate.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXOutbox.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

namespace {

class OutboxLockAnswers : public OutboxFaults {
protected:
    // A note of the kind made here and answered: its stored id.
    static std::string syncedNote(const Kind& kind, const std::string& title) {
        std::string id;
        EXPECT_TRUE(done([&](auto finish) { id = kind.create(title, finish); }));
        return kind.rows().empty() ? id : std::get<0>(kind.rows().at(0));
    }
    // Another device's change of the kind's one note: `fields` over the server's copy.
    bool changeElsewhere(const Kind& kind, const nlohmann::json& fields) {
        auto other = liveOnServer(kind.noteType).at(0);
        other.erase("create_at");
        other.erase("update_at");
        other.update(fields);
        return server().seed(kind.noteType, userId(), nlohmann::json::array({other})) == 1;
    }
    // A note of the kind made here and taken by the server, renamed by another device, then
    // locked here with the lock's answer held: the note's id; `locked` tells when the lock
    // completed. With `pinInstead` it is pinned, not locked.
    std::string lockHeldAfterARenameElsewhere(const Kind& kind,
                                              std::shared_ptr<std::atomic<bool>>& locked,
                                              bool pinInstead = false) {
        const std::string id = syncedNote(kind, "made here");
        EXPECT_TRUE(changeElsewhere(kind, {{"title", "renamed elsewhere"}}));
        const std::string path = kind.path;
        if (!pinInstead) {
            holdNext(path + "/privacy", false);
            locked = start([&](auto finish) { kind.lock(id, finish); });
        } else {
            holdNext(path + "/top", false);
            locked = start([&](auto finish) { pin(kind, id, finish); });
        }
        EXPECT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        return id;
    }
    // The stored note's pin ("" when there is no such row).
    static std::string pinOf(const Kind& kind, const std::string& id) {
        auto byId = DBWhere("note_id = ?", {qx::Value(id)});
        auto top = [](const auto& row) { return row ? row->top : std::string(); };
        const std::string type = kind.noteType;
        if (type == "common_note") return top(QXCommonModel::searchSingleWithWhere(byId));
        if (type == "todo_note") return top(QXTodoModel::searchSingleWithWhere(byId));
        return top(QXTimelineModel::searchSingleWithWhere(byId));
    }
    // Pins (or unpins) the stored note, as the list's menu does.
    static void pin(const Kind& kind, const std::string& id, std::function<void(bool)> finish,
                    bool on = true) {
        auto pinned = [on](auto note) {
            note->top = on ? "on" : "off";
            note->top_at = on ? QXDate::nowMicrosecondsTimeInterval() : 0;
            return note;
        };
        auto byId = DBWhere("note_id = ?", {qx::Value(id)});
        auto done = [finish](bool ok, const qx::Value&, auto...) { finish(ok); };
        const std::string type = kind.noteType;
        if (type == "common_note")
            QXCommonRequestModel::loadUpdateCommonTop(
                pinned(QXCommonModel::searchSingleWithWhere(byId)),
                [finish](bool ok, const qx::Value&) { finish(ok); });
        else if (type == "todo_note")
            QXTodoRequestModel::loadTodoTopUpdateTodoModel(
                pinned(QXTodoModel::searchSingleWithWhere(byId)), done);
        else
            QXTimelineRequestModel::loadTimelineTopUpdateTimelineModel(
                pinned(QXTimelineModel::searchSingleWithWhere(byId)), done);
    }
    // A push and a pull leave the kind's one note locked (with `field` "top": pinned) on the
    // server and here (with `title`, when given, on both), its row clean and nothing owed.
    // Answers the row's id ("" when the note is not there once).
    std::string expectLockedEverywhere(const Kind& kind, const std::string& title = {},
                                       const std::string& field = "privacy") {
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        const auto held = liveOnServer(kind.noteType);
        const auto rows = kind.rows();
        EXPECT_EQ(held.size(), 1u);
        EXPECT_EQ(rows.size(), 1u);
        if (held.size() != 1u || rows.size() != 1u) return {};
        EXPECT_EQ(held[0].value(field, std::string()), "on") << "the server lacks " << field;
        const auto [rowId, rowTitle, local, changed] = rows.at(0);
        EXPECT_EQ(field == "top" ? pinOf(kind, rowId) : kind.privacy(rowId), "on");
        if (!title.empty()) {
            EXPECT_EQ(held[0].value("title", std::string()), title) << "undone there";
            EXPECT_EQ(rowTitle, title) << "undone here";
        }
        EXPECT_FALSE(local || changed) << "left pending";
        EXPECT_TRUE(nothingOwed());
        return rowId;
    }
    // The faults ended: the note is locked (pinned) everywhere, then removed for the next case.
    void expectLockedEverywhereThenRemove(const Kind& kind, const std::string& field = "privacy") {
        server().clearFaults();
        const std::string id = expectLockedEverywhere(kind, {}, field);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
    }
};

} // namespace

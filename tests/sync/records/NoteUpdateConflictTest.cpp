#include "OutboxLockSupport.h"

#include "model/QXCommonRecordModel.h"

// Two devices changing one note while apart: this device's full update, made from the version
// before the other device's write, is refused as stale by the server and merged by field onto
// the server's copy, then sent again. Nothing either device typed is lost: a field only one side
// changed keeps that side's change; a title both changed keeps this device's, the other
// device's version kept as a backup record of the note; each device's lock goes by the lock's
// own rule. Online (the save itself is refused) and offline (the refresh's push is).
namespace {

class NoteUpdateConflict : public OutboxLockAnswers {
protected:
    // A field other than the title that every kind's full update writes: a common note's text,
    // a list's theme. Read from the stored row, and from the server's copy.
    static bool isCommon(const Kind& kind) { return std::string(kind.noteType) == "common_note"; }
    static std::string otherField(const Kind& kind) { return isCommon(kind) ? "content" : "theme"; }
    static std::string otherHere(const Kind& kind, const std::string& id) {
        if (isCommon(kind)) return QXCommonModel::searchSingleWithWhere(byNoteId(id))->content();
        if (std::string(kind.noteType) == "todo_note")
            return QXTodoModel::searchSingleWithWhere(byNoteId(id))->theme;
        return QXTimelineModel::searchSingleWithWhere(byNoteId(id))->theme;
    }
    // Saves the stored note with that field set, as a screen does.
    static void saveOther(const Kind& kind, const std::string& id, const std::string& value,
                          std::function<void(bool)> finish) {
        auto done = [finish](bool ok, const qx::Value&, auto) { finish(ok); };
        const std::string type = kind.noteType;
        if (type == "common_note") {
            auto note = QXCommonModel::searchSingleWithWhere(byNoteId(id));
            note->setContent(value);
            QXCommonRequestModel::loadUpdateCommon(note, done);
        } else if (type == "todo_note") {
            auto note = QXTodoModel::searchSingleWithWhere(byNoteId(id));
            note->theme = value;
            QXTodoRequestModel::loadTodoUpdateTodoModel(note, done);
        } else {
            auto note = QXTimelineModel::searchSingleWithWhere(byNoteId(id));
            note->theme = value;
            QXTimelineRequestModel::loadTimelineUpdateTimelineModel(note, done);
        }
    }
    static std::vector<std::string> backedUpTitles(const std::string& id) {
        std::vector<std::string> titles;
        for (const auto& backup : QXCommonRecordModel::backupsOfNote(id))
            titles.push_back(backup->title);
        return titles;
    }
    // Offline: this device's requests of the note answered 503 until the refresh.
    void offline(const Kind& kind) {
        PathFault unreachable;
        unreachable.httpStatus = 503;
        server().setFault(kind.path, unreachable);
        server().setFault(std::string(kind.path) + "/privacy", unreachable);
    }
    // Another device renames the note and locks it, just before this device's lock.
    bool renamedAndLockedElsewhere(const Kind& kind) {
        return changeElsewhere(kind, {{"title", "另一台设备"},
                                      {"privacy", "on"},
                                      {"privacy_at", QXDate::nowMicrosecondsTimeInterval() - 1}});
    }
    // Then the refresh: the server and this device hold `title`, locked, the row clean and
    // nothing owed.
    void expectAfterRefresh(const Kind& kind, const std::string& title) {
        server().clearFaults();
        expectLockedEverywhere(kind, title);
    }
    // Each kind, online and offline: a note made here and taken by the server, which another
    // device then renamed and locked; `body` goes on from there with the note's id.
    void eachCase(const std::function<void(const Kind&, const std::string& id)>& body) {
        for (const Kind& kind : kinds()) {
            for (const bool online : {true, false}) {
                SCOPED_TRACE(std::string(kind.noteType) + (online ? ", online" : ", offline"));
                clearAll();
                const std::string id = syncedNote(kind, "原来的");
                ASSERT_TRUE(renamedAndLockedElsewhere(kind));
                if (!online) offline(kind);
                body(kind, id);
                if (HasFatalFailure()) return;
            }
        }
    }
    void removeThenClear(const Kind& kind, const std::string& id) {
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        QXCommonRecordModel::deleteWithWhere(DBWhere());
    }
};

TEST_F(NoteUpdateConflict, AStaleUpdateIsRefusedAndMergedKeepingTheOtherTextAsABackup) {
    eachCase([&](const Kind& kind, const std::string& id) {
        // This device, not pulled since: locks the note and renames it.
        ASSERT_TRUE(completed([&](auto finish) { kind.lock(id, finish); }));
        ASSERT_TRUE(completed([&](auto finish) { kind.save(id, "这台设备", finish); }));
        ASSERT_TRUE(quiet());

        expectAfterRefresh(kind, "这台设备");
        EXPECT_EQ(backedUpTitles(id), std::vector<std::string>{"另一台设备"})
            << "the other device's title lost";
        removeThenClear(kind, id);
    });
}

TEST_F(NoteUpdateConflict, ChangesOfDifferentFieldsMeetInOneNoteWithNoBackup) {
    eachCase([&](const Kind& kind, const std::string& id) {
        // This device, not pulled since, changes another field and leaves the lock.
        const std::string mine = isCommon(kind) ? content("这台设备的正文") : "theme9";
        ASSERT_TRUE(completed([&](auto finish) { saveOther(kind, id, mine, finish); }));
        ASSERT_TRUE(quiet());

        expectAfterRefresh(kind, "另一台设备");
        EXPECT_EQ(otherHere(kind, id), mine);
        EXPECT_EQ(liveOnServer(kind.noteType).at(0).value(otherField(kind), std::string()), mine);
        EXPECT_TRUE(backedUpTitles(id).empty());
        removeThenClear(kind, id);
    });
}

} // namespace

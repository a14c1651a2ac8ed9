#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteRekeys.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Every re-key of a note is announced once, on the main queue, with the temporary id, the server
// id and the note's kind, whichever request made it: the create's own answer or a push that
// created a note left local. The resolver answers the server id for the temporary one from then
// on; a create the server refused announces nothing.
namespace {

struct Kind {
    const char* noteType;
    const char* path;
    // Starts the create of a new note; answers its temporary id.
    std::function<std::string(std::function<void(bool)> done)> create;
};

template <class Note, class Create>
Kind kindOf(const char* noteType, const char* path, Create create) {
    return {noteType, path, [create](std::function<void(bool)> done) {
                auto note = std::make_shared<Note>();
                note->title = "新";
                note->privacy = "off";
                create(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
                return note->note_id;
            }};
}

std::vector<Kind> kinds() {
    return {kindOf<QXCommonModel>("common_note", "/common_note",
                                  &QXCommonRequestModel::loadCommonCreateModel),
            kindOf<QXTodoModel>("todo_note", "/upgrade/todo_note",
                                &QXTodoRequestModel::loadTodoCreateTodoModel),
            kindOf<QXTimelineModel>("timeline_note", "/timeline_note",
                                    &QXTimelineRequestModel::loadTimelineCreateTimelineModel)};
}

class NoteRekeys : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        listening = QXNoteRekeys::listen([this](const QXNoteRekey& rekey) {
            EXPECT_TRUE(qx::dispatch::Queue::isMainThread());
            heard.push_back(rekey);
        });
    }
    // The one announcement heard, of `localId`'s re-key into the kind's note.
    void expectAnnouncedOnce(const Kind& kind, const std::string& localId) {
        settle();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].oldId, localId);
        EXPECT_EQ(heard[0].noteType, kind.noteType);
        EXPECT_NE(heard[0].newId, localId);
        EXPECT_EQ(QXCurrentNoteId::of(localId), heard[0].newId);
        EXPECT_TRUE(QXCurrentNoteId::same(localId, heard[0].newId));
        EXPECT_TRUE(server().record(kind.noteType, userId(), heard[0].newId).is_object());
    }

    std::shared_ptr<void> listening;
    std::vector<QXNoteRekey> heard;
};

TEST_F(NoteRekeys, ACreatesAnswerAnnouncesTheReKeyOnce) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        heard.clear();
        bool created = false;
        const std::string localId = kind.create([&](bool ok) {
            // The announcement comes before the create's own completion.
            EXPECT_EQ(heard.size(), 1u);
            created = ok;
        });
        ASSERT_TRUE(waitUntil([&] { return created; }));
        expectAnnouncedOnce(kind, localId);
    }
}

TEST_F(NoteRekeys, APushThatCreatesALocalNoteAnnouncesTheReKeyOnce) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        heard.clear();
        makeUnreachable(kind.path);
        bool answered = false;
        const std::string localId = kind.create([&](bool) { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        settle();
        EXPECT_TRUE(heard.empty()) << "nothing created, nothing re-keyed";
        EXPECT_EQ(QXCurrentNoteId::of(localId), localId);
        server().clearFaults();

        bool pushed = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        ASSERT_TRUE(waitUntil([&] { return pushed; }));
        expectAnnouncedOnce(kind, localId);
    }
}

TEST_F(NoteRekeys, AListenerThatStoppedHearsNothing) {
    listening.reset();
    bool created = false;
    kinds()[0].create([&](bool ok) { created = ok; });
    ASSERT_TRUE(waitUntil([&] { return created; }));
    settle();
    EXPECT_TRUE(heard.empty());
}

} // namespace

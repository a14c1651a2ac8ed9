// A note made here whose create is still out when the account signs out: the edit the logout
// stores (what the open screen held) is kept in the local note, nothing more of the account is
// sent, and its next sign-in makes one note on the server holding that edit, listed here once.
// Each kind of note; the edit is its title, which every kind sends with its create and update.
// A to-do or timeline note's item added meanwhile waits behind the create and is sent after it.
#include "SavingScreenDouble.h"
#include "ShellFixture.h"

#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/ui/PendingEdits.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace qx::test;

namespace {

// One kind as the test drives it.
struct Kind {
    const char* name;
    const char* recordKind; // the server's kind
    const char* path;       // its create's path
    // Starts the create of a note titled `title` (its answer held); answers its temporary id.
    std::function<std::string(const std::string& title)> create;
    // Saves the stored note under `id` with a new title, as the screen's save at logout does.
    std::function<void(const std::string& id, const std::string& title)> save;
    // The stored rows titled `title`: how many, and whether one is still to be sent.
    std::function<std::pair<int, bool>(const std::string& title)> rows;
    // Kinds with items: the item kind on the server; adds an item to the note stored under
    // `noteId`, as the add field's Return does; the stored items: (note id, still to be sent).
    const char* itemKind = nullptr;
    std::function<void(const std::string& noteId)> addItem;
    std::function<std::vector<std::pair<std::string, bool>>()> items;
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

template <class Note, class Create, class Update>
Kind kindOf(const char* name, const char* recordKind, const char* path, Create create,
            Update update) {
    Kind kind{name, recordKind, path, {}, {}, {}, nullptr, {}, {}};
    kind.create = [create](const std::string& title) {
        auto note = std::make_shared<Note>();
        note->title = title;
        note->privacy = "off";
        create(note, nullptr);
        return note->note_id;
    };
    kind.save = [update](const std::string& id, const std::string& title) {
        auto note = Note::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(id)}));
        ASSERT_TRUE(note) << "stored under its temporary id";
        note->title = title;
        update(note, nullptr);
    };
    kind.rows = [](const std::string& title) {
        int count = 0;
        bool unsent = false;
        for (const auto& row :
             Note::searchWithWhere(DBWhere("title = ? and delete_at = 0", {qx::Value(title)}))) {
            ++count;
            unsent = unsent || row->isLocal || row->isUpdate;
        }
        return std::pair{count, unsent};
    };
    return kind;
}

template <class Item, class Create>
Kind withItems(Kind kind, const char* itemKind, Create create, std::string content) {
    kind.itemKind = itemKind;
    kind.addItem = [create, content](const std::string& noteId) {
        auto item = std::make_shared<Item>();
        item->note_id = noteId;
        item->setContent(content);
        create(item, nullptr);
    };
    kind.items = [] {
        std::vector<std::pair<std::string, bool>> items;
        for (const auto& row : Item::searchWithWhere(DBWhere("delete_at = 0")))
            items.emplace_back(row->note_id, row->isLocal || row->isUpdate);
        return items;
    };
    return kind;
}

const Kind kKinds[] = {
    kindOf<QXCommonModel>("common", "common_note", "/common_note",
                          &QXCommonRequestModel::loadCommonCreateModel,
                          &QXCommonRequestModel::loadUpdateCommon),
    withItems<QXTodoChunksModel>(kindOf<QXTodoModel>("todo", "todo_note", "/upgrade/todo_note",
                                                     &QXTodoRequestModel::loadTodoCreateTodoModel,
                                                     &QXTodoRequestModel::loadTodoUpdateTodoModel),
                                 "todo_chunk", &QXTodoRequestModel::loadTodoChunkCreateChunkModel,
                                 "{\"text\":\"first item\"}"),
    withItems<QXTimelineChunksModel>(
        kindOf<QXTimelineModel>("timeline", "timeline_note", "/timeline_note",
                                &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
                                &QXTimelineRequestModel::loadTimelineUpdateTimelineModel),
        "timeline_chunk", &QXTimelineRequestModel::loadTimelineChunkCreateChunkModel,
        QXTimelineItemAdder::body("first item")),
};

class NewNoteLogout : public ShellFixture, public testing::WithParamInterface<Kind> {
protected:
    bool push() {
        std::optional<bool> ok;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool o) { ok = o; });
        return pumpUntil([&] { return ok.has_value(); }) && *ok;
    }
    // The server's live notes of the kind titled `title` (among those stored here), and how
    // many records of the kind it holds at all.
    std::pair<int, int> onServer(const std::string& title) const {
        const std::string userId = server->userIdForUsername(username);
        int titled = 0;
        for (const std::string& id : serverIds()) {
            const auto record = server->record(GetParam().recordKind, userId, id);
            if (record.is_object() && record.value("delete_at", 0) == 0)
                titled += record.value("title", "") == title ? 1 : 0;
        }
        return {titled, server->recordCount(GetParam().recordKind, userId)};
    }
    // The ids the server gave notes of the kind: those stored here after the answers.
    std::vector<std::string> serverIds() const {
        std::vector<std::string> ids;
        auto collect = [&](const auto& rows) {
            for (const auto& row : rows)
                if (!row->isLocal) ids.push_back(row->note_id);
        };
        const std::string kind = GetParam().recordKind;
        if (kind == "common_note") collect(QXCommonModel::searchWithWhere(DBWhere()));
        if (kind == "todo_note") collect(QXTodoModel::searchWithWhere(DBWhere()));
        if (kind == "timeline_note") collect(QXTimelineModel::searchWithWhere(DBWhere()));
        return ids;
    }
};

TEST_P(NewNoteLogout, TheEditStoredAtLogoutIsTheOneNoteTheNextSignInMakes) {
    const Kind& kind = GetParam();
    ASSERT_TRUE(signIn());
    qx::server::PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    server->setFault(kind.path, held);
    const std::string localId = kind.create("新");
    ASSERT_FALSE(localId.empty());
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    // An item added meanwhile is stored at once and waits behind its note's create.
    if (kind.addItem) {
        kind.addItem(localId);
        ASSERT_EQ(kind.items(), (std::vector{std::pair(localId, true)}));
    }
    auto screen = std::make_shared<SavingScreenDouble>([&] { kind.save(localId, "新 typed"); });
    qx::ui::PendingEdits::add(screen);

    delegate->logout();
    qx::ui::PendingEdits::remove(screen.get());
    server->resetRequestCounts();
    server->clearFault(kind.path);
    server->releaseHeldReplies();
    ASSERT_TRUE(quiesce());
    settle();
    EXPECT_EQ(server->requestCount(kind.path), 0) << "nothing sent after the logout";

    ASSERT_TRUE(signIn());
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(kind.rows("新 typed"), std::pair(1, true)) << "kept, still to be sent";
    // The create the first session sent reached the server before the logout ended it: the
    // push's create meets it by its local id and is answered with the note as first made; the
    // same push sends the edit over it.
    EXPECT_TRUE(push());
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(kind.rows("新 typed"), std::pair(1, false)) << "sent, listed once";
    EXPECT_EQ(kind.rows("新"), std::pair(0, false));
    EXPECT_EQ(onServer("新 typed"), std::pair(1, 1)) << "one note on the server, with the edit";
    if (!kind.addItem) return;
    // The item is under the note's server id, here and on the server, once.
    const auto items = kind.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0].first, localId);
    EXPECT_FALSE(items[0].second) << "sent";
    const std::string userId = server->userIdForUsername(username);
    EXPECT_EQ(server->recordCount(kind.itemKind, userId), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewNoteLogout, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

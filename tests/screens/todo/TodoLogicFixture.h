#pragma once
#include "../notes/NotesTestFixture.h"

#include "model/QXProjectConfigTools.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/foundation/Date.h"
#include "sync/QXTodoRequestModel.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// The to-do logic's tests: the notes screens' set-up (servers, HOME, signed in) with a wall
// clock the test sets and helpers for to-do notes and items, locally or on the server.
class TodoLogicTest : public NotesTest {
protected:
    using NotePtr = std::shared_ptr<QXTodoModel>;
    using ItemPtr = std::shared_ptr<QXTodoChunksModel>;
    using Setup = std::function<void(QXTodoChunksModel&)>;

    void SetUp() override {
        NotesTest::SetUp();
        // The server's clock follows the wall clock the tests set, so signatures stay fresh.
        server->setClock([] { return std::int64_t(Date::now().timeIntervalSince1970() * 1e6); });
    }
    void TearDown() override {
        NotesTest::TearDown();
        Date::setWallClock(nullptr);
        QXProjectConfigTools::configTools()->unlockArray.clear();
    }

    // The zone the test runs in (TZ), "" when none is set.
    static std::string zone() {
        const char* tz = std::getenv("TZ");
        return tz ? tz : "";
    }
    static qint64 localMs(QDate day, QTime time) {
        return QDateTime(day, time, Qt::LocalTime).toMSecsSinceEpoch();
    }
    static std::int64_t localMicros(QDate day, QTime time) { return localMs(day, time) * 1000; }
    // Pins the wall clock at a local day and time (plus extra milliseconds).
    static void setNow(QDate day, QTime time, int extraMs = 0) {
        const double seconds = double(localMs(day, time) + extraMs) / 1000.0;
        Date::setWallClock([seconds] { return Date(seconds); });
    }
    static std::string dayText(QDate day) {
        return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    }
    std::string userId() const {
        auto account = QXAccountTools::account();
        return account ? account->user_id : std::string();
    }

    // --- local rows (written straight into the tables)
    static NotePtr storeNote(const std::string& id, const std::string& title,
                             const std::string& privacy, std::int64_t topAt = 0,
                             std::int64_t updateAt = 0, std::int64_t deleteAt = 0) {
        auto note = std::make_shared<QXTodoModel>();
        note->note_id = id;
        note->title = title;
        note->privacy = privacy;
        note->top = topAt ? "on" : "off";
        note->top_at = topAt;
        note->update_at = updateAt;
        note->create_at = 1;
        note->delete_at = deleteAt;
        EXPECT_TRUE(note->saveToDB());
        return note;
    }
    static ItemPtr storeItem(const std::string& noteId, const std::string& chunkId,
                             const Setup& setup = {}) {
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = noteId;
        item->chunk_id = chunkId;
        item->done = "off";
        item->closed = "off";
        item->top = "off";
        item->setContent(body(chunkId));
        if (setup) setup(*item);
        EXPECT_TRUE(item->saveToDB());
        return item;
    }
    static ItemPtr stored(const std::string& noteId, const std::string& chunkId) {
        return QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("note_id = ? and chunk_id = ?", {Value(noteId), Value(chunkId)}));
    }
    static ItemPtr stored(const QXTodoChunksModel& item) {
        return stored(item.note_id, item.chunk_id);
    }
    static std::vector<ItemPtr> itemsOf(const std::string& noteId) {
        return QXTodoChunksModel::searchWithWhere(DBWhere("note_id = ?", {Value(noteId)}),
                                                  "sort asc");
    }
    template <class Ptr> static std::vector<std::string> chunkIds(const std::vector<Ptr>& items) {
        std::vector<std::string> ids;
        for (const Ptr& item : items)
            ids.push_back(item ? item->chunk_id : "<null>");
        return ids;
    }

    // --- on the server (through the request class, so the local rows follow)
    NotePtr makeTodoNote(const std::string& title, const std::string& privacy = "off") {
        auto note = std::make_shared<QXTodoModel>();
        note->title = title;
        note->setContent(R"({"version":"101","content":[]})");
        note->theme = "theme5";
        note->privacy = privacy;
        note->top = "off";
        NotePtr made;
        QXTodoRequestModel::loadTodoCreateTodoModel(
            note, [&](bool, const Value&, NotePtr n) { made = n; });
        EXPECT_TRUE(pumpUntil([&] { return made != nullptr; }));
        EXPECT_TRUE(made && !made->isLocal);
        return made;
    }
    ItemPtr makeItem(const NotePtr& note, const std::string& text, const Setup& setup = {}) {
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = note->note_id;
        item->setContent(body(text));
        item->done = "off";
        item->closed = "off";
        item->top = "off";
        item->sort = std::int64_t(itemsOf(note->note_id).size()) + 1;
        if (setup) setup(*item);
        ItemPtr made;
        QXTodoRequestModel::loadTodoChunkCreateChunkModel(item, [&](bool, ItemPtr i) { made = i; });
        EXPECT_TRUE(pumpUntil([&] { return made != nullptr; }));
        EXPECT_TRUE(made && !made->isLocal);
        return made;
    }
    // The server's copy of an item (null when it has none).
    nlohmann::json serverItem(const std::string& chunkId) const {
        return server->record("todo_chunk", userId(), chunkId);
    }
    // The server cannot be reached for items (every item path answers 503) until restored.
    void itemsOffline() {
        server::PathFault down;
        down.httpStatus = 503;
        for (const char* path : {"/upgrade/todo_chunk", "/upgrade/todo_chunk/constant_at",
                                 "/upgrade/todo_chunk/done", "/upgrade/todo_chunk/top"})
            server->setFault(path, down);
    }
    // Pushes every pending item; true when the push succeeded.
    bool pushItems() {
        bool done = false, ok = false;
        QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock([&](bool success) {
            ok = success;
            done = true;
        });
        return pumpUntil([&] { return done; }) && ok;
    }
};

} // namespace qx::test

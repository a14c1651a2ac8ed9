// The write operations of the request classes that no screen calls (a note's title, theme, text
// or pin set alone, a note created with its items, an item's done flag, a re-sort of items, the
// notes of a folder deleted) change a record as the screens do: stored at once and owed, sent
// through the record's lane, and left owed by a 503 or a lost answer for the next push, which
// delivers each change once.
#include "FolderAnswersSupport.h"

#include "model/QXOutboxModel.h"

#include <ostream>
#include <set>

namespace {

using ReplyDone = std::function<void(bool, const qx::Value&)>;
using Finish = std::function<void(bool)>;

// What a row's operation works on, made online before it runs.
struct Subject {
    std::string tag; // tells the records of one run from another's
    // Stays empty for the operations that create their own note; those find it again by its tagged
    // title.
    std::string noteId;
    // In the order the items were made, which the sort checks rely on when they go by index.
    std::vector<std::string> chunkIds;
    // Set only by the operation that deletes a folder's notes.
    FolderPtr folder;
};

// Declared ahead because the functions of an Operation take the fixture, while the fixture itself
// comes after the list of paths.
class Writes;

// One operation: what it needs, how it is started, and where its change shows.
struct Operation {
    // Also the last part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest demands.
    const char* name;
    // Runs while the server answers, and fills in the subject for the three functions below.
    std::function<void(Writes&, Subject&)> prepare;
    // Runs while every path fails, and must call the finish when the operation is over.
    std::function<void(const Subject&, Finish)> start;
    // Reads the local rows. It is asked twice: right after the operation and again after the push
    // and pull, so it must not depend on an id that the push replaces.
    std::function<bool(const Subject&)> storedHere;
    // Reads the server's records: false is expected after a 503, true after the push.
    std::function<bool(Writes&, const Subject&)> heldThere;
};

// Every path the operations (and the requests they once sent) reach.
const char* const kPaths[] = {"/common_note",
                              "/common_note/title",
                              "/common_note/theme",
                              "/common_note/content",
                              "/common_note/top",
                              "/upgrade/todo_note",
                              "/upgrade/todo_note/title",
                              "/upgrade/todo_note/theme",
                              "/upgrade/todo_note/chunk_sorts",
                              "/upgrade/todo_note/chunk_tsorts",
                              "/upgrade/todo_chunk",
                              "/upgrade/todo_chunk/done",
                              "/timeline_note",
                              "/timeline_note/title",
                              "/timeline_note/theme",
                              "/timeline_chunk"};

// The operations are built by free functions outside the fixture, so the helpers they need are
// public here, and those that need no server object are static.
class Writes : public OutboxFolderAnswers {
public:
    using OutboxFolderAnswers::filedNote;
    using OutboxFolderAnswers::madeFolder;
    nlohmann::json onServer(const std::string& kind, const std::string& id) {
        return server().record(kind, userId(), id);
    }
    std::vector<nlohmann::json> live(const std::string& kind, const std::string& noteId = {}) {
        return liveOnServer(kind, noteId);
    }
    // A note of the kind (0 common, 1 to-do, 2 timeline) made online; its id.
    static std::string noteOnline(int kind, const std::string& title) {
        return filedNote(kinds().at(kind), title, nullptr);
    }
    // To-do items made online in the note, in order (pinned when asked); their ids.
    static std::vector<std::string> todoItemsOnline(const std::string& noteId,
                                                    const std::vector<std::string>& texts,
                                                    bool pinned = false) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto item = std::make_shared<QXTodoChunksModel>();
            item->note_id = noteId;
            item->setContent(content(texts[i]));
            // Sorts count from 1, as a re-sort numbers them; pinned items get 1, 2, 3 as their
            // top_at too, and unpinned ones 0.
            item->sort = static_cast<std::int64_t>(i + 1);
            item->top = pinned ? "on" : "off";
            item->top_at = pinned ? static_cast<std::int64_t>(i + 1) : 0;
            EXPECT_TRUE(done([&](Finish finish) {
                QXTodoRequestModel::loadTodoChunkCreateChunkModel(
                    item, [finish](bool ok, auto) { finish(ok); });
            }));
            // Read only once the create is done, as its answer replaces the temporary id on the
            // item.
            ids.push_back(item->chunk_id);
        }
        return ids;
    }
    // Every path answers 503, or commits and closes the connection without an answer.
    void failEveryPath(bool loseAnswers) {
        for (const char* path : kPaths) {
            PathFault fault;
            // The two faults differ in what the server ends up with: after a dropped reply it
            // already holds the change, so the next push must not make it a second time; after a
            // 503 it has nothing.
            if (loseAnswers)
                fault.dropReplyAfterCommit = true;
            else
                fault.httpStatus = 503;
            server().setFault(path, fault);
        }
    }
    // run stands before && so that a failed push does not skip the ones after it. The notes go
    // before the items, since an item is created under its note's server id.
    static bool pushAll() {
        bool ok = true;
        for (const Kind& kind : kinds())
            ok = run(kind.push) && ok;
        for (const ItemDriver& items : itemDrivers())
            ok = run(items.push) && ok;
        return ok;
    }
    static bool pullAll() {
        bool ok = true;
        for (const ItemDriver& items : itemDrivers())
            ok = run(items.pullAll) && ok;
        // run comes first here too, so this pull takes place even when an earlier one failed.
        return run(kinds().at(0).pull) && ok;
    }
    // A row pending or an outbox entry open: something this device still owes the server.
    static bool somethingOwed() {
        // A row is pending when the server has yet to create it (isLocal) or to hear of a change
        // to it (isUpdate). All five note and item tables are looked at, whichever operation ran,
        // so a stray mark on another kind shows too.
        const DBWhere pending("isLocal = 1 or isUpdate = 1");
        return QXOutboxModel::rowCountWithWhere(DBWhere()) > 0 ||
               QXCommonModel::rowCountWithWhere(pending) > 0 ||
               QXTodoModel::rowCountWithWhere(pending) > 0 ||
               QXTimelineModel::rowCountWithWhere(pending) > 0 ||
               QXTodoChunksModel::rowCountWithWhere(pending) > 0 ||
               QXTimelineChunksModel::rowCountWithWhere(pending) > 0;
    }
};

// GoogleTest finds this by the argument's namespace, so it must stay next to Operation; without it
// a failure would print the struct's raw bytes.
void PrintTo(const Operation& operation, std::ostream* out) {
    *out << operation.name;
}

// The parameter is added apart from the helpers, so that the plain test at the end can use Writes
// without one. WithParamInterface is enough, as the base is already a test fixture.
class WriteOperations : public Writes, public ::testing::WithParamInterface<Operation> {};

// Each call reads the row afresh and gives null when there is none, so a change made to a returned
// object shows in a later call only if it was stored. It serves the recycle table as well, which
// is also searched by note id.
template <class Row> std::shared_ptr<Row> noteRow(const std::string& id) {
    return Row::searchSingleWithWhere(byNoteId(id));
}
std::shared_ptr<QXTodoChunksModel> todoItem(const std::string& chunkId) {
    return QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = ?", {qx::Value(chunkId)}));
}

// A title or theme set alone (to `value` and the run's tag): `kind` as in noteOnline.
template <class Note>
Operation fieldOperation(const char* name, int kind, void (*op)(std::shared_ptr<Note>, ReplyDone),
                         std::string Note::*field, const char* key, const char* value) {
    const std::string type = kinds().at(kind).noteType;
    // The tag makes the value differ between the two runs, as in "theme9-503" and "theme9-lost".
    // Only the pointer to `value` is captured, so it has to be a string literal or something else
    // that outlives the test.
    auto valueOf = [value](const Subject& s) { return value + s.tag; };
    return {name, [kind](Writes&, Subject& s) { s.noteId = Writes::noteOnline(kind, "便签"); },
            [op, field, valueOf](const Subject& s, Finish finish) {
                // The operation gets a copy of the row with this one field changed. The row must
                // exist, which prepare has seen to.
                auto copy = noteRow<Note>(s.noteId);
                (*copy).*field = valueOf(s);
                op(copy, [finish](bool ok, const qx::Value&) { finish(ok); });
            },
            [field, valueOf](const Subject& s) {
                auto row = noteRow<Note>(s.noteId);
                return row && (*row).*field == valueOf(s);
            },
            [type, key, valueOf](Writes& f, const Subject& s) {
                // A key missing from the server's record reads as "", which no tagged value
                // equals.
                return f.onServer(type, s.noteId).value(key, "") == valueOf(s);
            }};
}

// A note created with two items: exactly one such note, holding exactly those items, here and
// on the server.
template <class Note, class Item>
Operation
withItemsOperation(const char* name, const char* type, const char* itemType,
                   void (*op)(std::shared_ptr<Note>, std::vector<std::shared_ptr<Item>>,
                              std::function<void(bool, const qx::Value&, std::shared_ptr<Note>)>)) {
    // A multiset leaves the order open but counts repeats, so an item created twice makes the
    // comparison fail.
    const std::multiset<std::string> texts{content("第一项"), content("第二项")};
    return {name, [](Writes&, Subject&) {},
            [op](const Subject& s, Finish finish) {
                auto note = std::make_shared<Note>();
                // The title is the one lasting mark of this note: its id changes when the create
                // is answered. The tag keeps the notes of the two runs apart, as both live in the
                // same database.
                note->title = "带事项 " + s.tag;
                std::vector<std::shared_ptr<Item>> items;
                for (const char* text : {"第一项", "第二项"}) {
                    items.push_back(std::make_shared<Item>());
                    items.back()->setContent(content(text));
                }
                op(note, items, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
            },
            [texts](const Subject& s) {
                auto notes =
                    Note::searchWithWhere(DBWhere("title = ?", {qx::Value("带事项 " + s.tag)}));
                // Neither none nor two will do: two would mean the create's answer was stored
                // beside the temporary row and not in its place.
                if (notes.size() != 1) return false;
                std::multiset<std::string> held;
                // Searched by the note's present id, so an item left behind under the temporary
                // one is missed and the check fails.
                for (const auto& item : Item::searchWithWhere(byNoteId(notes[0]->note_id)))
                    held.insert(item->content());
                return held == texts;
            },
            [texts, type, itemType](Writes& f, const Subject& s) {
                std::vector<nlohmann::json> notes;
                for (const auto& note : f.live(type))
                    if (note.value("title", "") == "带事项 " + s.tag) notes.push_back(note);
                // After a lost answer the server already has the note, so a push that creates it
                // again leaves two and fails here.
                if (notes.size() != 1) return false;
                std::multiset<std::string> held;
                for (const auto& item : f.live(itemType, notes[0].value("note_id", "")))
                    held.insert(item.value("content", ""));
                return held == texts;
            }};
}

// Three items re-sorted as c, a, b (and unpinned by the second form).
Operation sortOperation(const char* name, bool unpin,
                        void (*op)(const std::vector<QXTodoRequestModel::ItemPtr>&,
                                   const std::string&, QXTodoRequestModel::ReplyBlock)) {
    return {name,
            [unpin](Writes&, Subject& s) {
                s.noteId = Writes::noteOnline(1, "清单");
                // The items start pinned only for the form that must unpin them; otherwise there
                // would be nothing for it to change.
                s.chunkIds = Writes::todoItemsOnline(s.noteId, {"a", "b", "c"}, unpin);
            },
            [op](const Subject& s, Finish finish) {
                std::vector<QXTodoRequestModel::ItemPtr> order;
                // Indexes into a, b, c, giving the new order c, a, b.
                for (int i : {2, 0, 1})
                    order.push_back(todoItem(s.chunkIds[i]));
                op(order, s.noteId, [finish](bool ok, const qx::Value&) { finish(ok); });
            },
            [](const Subject& s) {
                // By original index: a is now second, b third and c first.
                const int sorts[] = {2, 3, 1};
                for (int i = 0; i < 3; ++i) {
                    auto row = todoItem(s.chunkIds[i]);
                    if (!row || row->sort != sorts[i] || row->top == "on") return false;
                }
                return true;
            },
            [](Writes& f, const Subject& s) {
                const int sorts[] = {2, 3, 1};
                for (int i = 0; i < 3; ++i) {
                    auto held = f.onServer("todo_chunk", s.chunkIds[i]);
                    // A missing sort reads as 0, which is none of the expected places. The check
                    // for a pin holds for both forms, since the plain sort starts with unpinned
                    // items.
                    if (held.value("sort", 0) != sorts[i] || held.value("top", "") == "on")
                        return false;
                }
                return true;
            }};
}

// GoogleTest calls this while it registers the tests, before any SetUp has run, so it may only put
// functions together; rows and requests belong inside the lambdas.
std::vector<Operation> operations() {
    using Common = QXCommonRequestModel;
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    // Compared as a whole string here and on the server, so the content must come back character
    // for character.
    const std::string text = R"({"version":"101","content":[{"type":0,"text":"新的正文"}]})";
    return {
        fieldOperation<QXCommonModel>("common_title", 0, Common::loadUpdateCommonTitle,
                                      &QXCommonModel::title, "title", "新标题 "),
        fieldOperation<QXCommonModel>("common_theme", 0, Common::loadUpdateCommonTheme,
                                      &QXCommonModel::theme, "theme", "theme9-"),
        fieldOperation<QXTodoModel>("todo_title", 1, Todo::loadTodoTitleUpdateTodoModel,
                                    &QXTodoModel::title, "title", "新标题 "),
        fieldOperation<QXTodoModel>("todo_theme", 1, Todo::loadTodoThemeUpdateTodoModel,
                                    &QXTodoModel::theme, "theme", "theme9-"),
        fieldOperation<QXTimelineModel>("timeline_title", 2,
                                        Timeline::loadTimelineTitleUpdateTimelineModel,
                                        &QXTimelineModel::title, "title", "新标题 "),
        fieldOperation<QXTimelineModel>("timeline_theme", 2,
                                        Timeline::loadTimelineThemeUpdateTimelineModel,
                                        &QXTimelineModel::theme, "theme", "theme9-"),
        {"common_content", [](Writes&, Subject& s) { s.noteId = Writes::noteOnline(0, "便签"); },
         [text](const Subject& s, Finish finish) {
             auto copy = noteRow<QXCommonModel>(s.noteId);
             copy->setContent(text);
             Common::loadUpdateCommonContent(copy,
                                             [finish](bool ok, const qx::Value&) { finish(ok); });
         },
         [text](const Subject& s) {
             auto row = noteRow<QXCommonModel>(s.noteId);
             return row && row->content() == text;
         },
         [text](Writes& f, const Subject& s) {
             return f.onServer("common_note", s.noteId).value("content", "") == text;
         }},
        {"common_top", [](Writes&, Subject& s) { s.noteId = Writes::noteOnline(0, "便签"); },
         [](const Subject& s, Finish finish) {
             auto copy = noteRow<QXCommonModel>(s.noteId);
             copy->top = "on";
             // A made-up time: if the operation put in the clock's time in place of the caller's,
             // the checks for 77 would fail.
             copy->top_at = 77;
             Common::loadUpdateCommonTop(copy, [finish](bool ok, const qx::Value&) { finish(ok); });
         },
         [](const Subject& s) {
             auto row = noteRow<QXCommonModel>(s.noteId);
             return row && row->top == "on" && row->top_at == 77;
         },
         [](Writes& f, const Subject& s) {
             const auto held = f.onServer("common_note", s.noteId);
             return held.value("top", "") == "on" && held.value("top_at", 0) == 77;
         }},
        withItemsOperation<QXTodoModel, QXTodoChunksModel>(
            "todo_with_items", "todo_note", "todo_chunk", Todo::loadTodoAndChunksCreateTodoModel),
        withItemsOperation<QXTimelineModel, QXTimelineChunksModel>(
            "timeline_with_items", "timeline_note", "timeline_chunk",
            Timeline::loadTimelineAndChunksCreateTimelineModel),
        sortOperation("item_sort", false, Todo::loadUpdateSortChunksArray),
        sortOperation("item_sort_and_unpin", true, Todo::loadUpdateSortAndTopChunksArray),
        {"item_done",
         [](Writes&, Subject& s) {
             s.noteId = Writes::noteOnline(1, "清单");
             s.chunkIds = Writes::todoItemsOnline(s.noteId, {"要做的事"});
         },
         [](const Subject& s, Finish finish) {
             auto copy = todoItem(s.chunkIds[0]);
             copy->done = "on";
             // Made up for the same reason as the 77 above: the caller's time must be stored and
             // sent as given.
             copy->done_at = 55;
             Todo::loadTodoChunkUpdateDoneChunkModel(copy, [finish](bool ok, auto) { finish(ok); });
         },
         [](const Subject& s) {
             auto row = todoItem(s.chunkIds[0]);
             return row && row->done == "on" && row->done_at == 55;
         },
         [](Writes& f, const Subject& s) {
             const auto held = f.onServer("todo_chunk", s.chunkIds[0]);
             return held.value("done", "") == "on" && held.value("done_at", 0) == 55;
         }},
        {"folder_notes_deleted",
         [](Writes&, Subject& s) {
             s.folder = Writes::madeFolder("文件夹 " + s.tag, nullptr);
             s.noteId = Writes::filedNote(kinds().at(0), "夹中便签 " + s.tag, s.folder);
         },
         [](const Subject& s, Finish finish) {
             QXFolderRequestModel::deleteFolderNoteAndNoteToFolderModel(s.folder, finish);
         },
         [](const Subject& s) {
             // Both halves count: a note that vanished without a recycle row would be lost to the
             // user.
             return !noteRow<QXCommonModel>(s.noteId) && noteRow<QXRecycleModel>(s.noteId);
         },
         [](Writes& f, const Subject& s) {
             // A record without the key reads as 0 and so as not deleted. The default is 64 bits
             // wide because value() returns the default's type, and a narrower one could cut the
             // time short.
             return f.onServer("common_note", s.noteId).value("delete_at", std::int64_t{0}) != 0;
         }},
    };
}

// Against a server answering 503, and one that takes the change and loses its answer: the
// change is stored at once and owed (a 503 leaves the server without it); once the server
// answers again, one push delivers it, a pull undoes nothing, and nothing stays owed.
TEST_P(WriteOperations, IsStoredAtOnceOwedThroughAFaultAndDeliveredOnceByThePush) {
    const Operation& op = GetParam();
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "answer lost" : "503");
        Subject subject;
        // Both runs share one database and server, so the records of the first are still there
        // during the second; the tag tells them apart.
        subject.tag = lost ? "lost" : "503";
        // The faults of the first run must be gone before prepare makes its records online.
        server().clearFaults();
        op.prepare(*this, subject);
        // A fatal failure inside a helper ends only that helper, so it has to be asked for here to
        // stop the test.
        ASSERT_FALSE(HasFatalFailure());
        // Requests that prepare set off must be over first, or the faults below would hit them and
        // leave something owed that is not the operation's.
        ASSERT_TRUE(quiet());
        failEveryPath(lost);
        ASSERT_TRUE(completed([&](Finish finish) { op.start(subject, finish); }));
        ASSERT_TRUE(quiet());
        EXPECT_TRUE(op.storedHere(subject)) << "not stored at once";
        EXPECT_TRUE(somethingOwed()) << "nothing owed";
        // After a lost answer the server may well hold the change already, so only the 503 run can
        // expect it to be missing.
        if (!lost) {
            EXPECT_FALSE(op.heldThere(*this, subject)) << "a server answering 503 holds it";
        }

        server().clearFaults();
        EXPECT_TRUE(pushAll());
        // The pull reads the server's state back over the local rows, so a change that was not
        // really delivered would be undone and fail the next check.
        EXPECT_TRUE(pullAll());
        EXPECT_TRUE(op.storedHere(subject)) << "undone here";
        // For the operations that create a note this also fails on a second copy, as they ask for
        // exactly one.
        EXPECT_TRUE(op.heldThere(*this, subject)) << "not delivered once";
        EXPECT_FALSE(somethingOwed()) << "still owed after the push";
    }
}

// The operation's name takes the place of the running number GoogleTest would use, so a failing
// test names the operation.
INSTANTIATE_TEST_SUITE_P(EveryOperation, WriteOperations, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return std::string(info.param.name); });

// A note created with its items whose create's answer is held while the user renames the note
// and edits an item (both stored at once, waiting behind the create): the answer writes no copy
// of what the create carried over them. After the push, here and on the server, the one note
// holds the new title and its two items, one with the new text.
TEST_F(Writes, ANoteWithItemsKeepsEditsMadeWhileItsCreateWasOut) {
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    struct Case {
        const Kind kind;
        const ItemDriver items;
        // Starts the create and returns at once with the note's id and its items' ids. While the
        // answer is held these are the temporary ones, which the edits need.
        std::function<std::pair<std::string, std::vector<std::string>>(Finish)> create;
    };
    // Builds the create for either kind: `note` and `item` are functions that make a new empty
    // object, so the to-do and timeline cases share the rest.
    auto createWith = [](auto op, auto note, auto item) {
        return [op, note, item](Finish finish) {
            auto made = note();
            made->title = "带事项";
            std::vector<decltype(item())> items{item(), item()};
            items[0]->setContent(content("第一项"));
            items[1]->setContent(content("第二项"));
            op(made, items, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
            // The ids can be read as soon as the call returns, because the note and its items are
            // stored under temporary ids before any answer.
            return std::pair{made->note_id, std::vector{items[0]->chunk_id, items[1]->chunk_id}};
        };
    };
    const Case cases[] = {
        {kinds().at(1), itemDrivers().at(0),
         createWith(
             Todo::loadTodoAndChunksCreateTodoModel, [] { return std::make_shared<QXTodoModel>(); },
             [] { return std::make_shared<QXTodoChunksModel>(); })},
        {kinds().at(2), itemDrivers().at(1),
         createWith(
             Timeline::loadTimelineAndChunksCreateTimelineModel,
             [] { return std::make_shared<QXTimelineModel>(); },
             [] { return std::make_shared<QXTimelineChunksModel>(); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.noteType);
        holdAnswers(c.kind.path);
        // Shared with the callback, so the flag outlives this pass if an assertion ends the test
        // while the create is still out.
        auto created = std::make_shared<std::atomic<bool>>(false);
        const auto made = c.create([created](bool) { *created = true; });
        const std::string noteId = made.first; // a lambda captures no structured binding
        const std::vector<std::string> chunkIds = made.second;
        // Only once the server has the create in hand is it certain that it left with the old
        // title and texts; edits made sooner might travel with it and prove nothing.
        ASSERT_TRUE(server().awaitHeldRequests(1, std::chrono::seconds(10)));
        auto renamed = start([&](Finish finish) { c.kind.save(noteId, "改过的标题", finish); });
        auto edited = start([&](Finish finish) {
            c.items.save(
                noteId, chunkIds[0],
                [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                    // One item type is in play per kind: the to-do pointer is null for a timeline
                    // item, and the edit then goes to the other.
                    todo ? todo->setContent(content("改过的第一项"))
                         : timeline->setContent(content("改过的第一项"));
                },
                finish);
        });
        // The fault goes before the held answer is let out; the other way round, the requests
        // waiting behind the create could run into the same hold.
        server().clearFaults();
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return *created && *renamed && *edited; }));
        ASSERT_TRUE(quiet());
        EXPECT_TRUE(run(c.kind.push));
        EXPECT_TRUE(run(c.items.push));
        EXPECT_TRUE(run(c.items.pullAll));

        const auto notes = c.kind.rows();
        ASSERT_EQ(notes.size(), 1u);
        // Taken from the row, since the create's answer has replaced the temporary id in noteId.
        const std::string id = std::get<0>(notes[0]);
        EXPECT_EQ(std::get<1>(notes[0]), "改过的标题");
        // The create carried the old text of the first item, so an answer written over the row
        // would bring that text back here. The second item was not edited and must stay as it was.
        const std::multiset<std::string> texts{content("改过的第一项"), content("第二项")};
        std::multiset<std::string> here, there;
        for (const auto& row : c.items.rows(id))
            here.insert(std::get<1>(row));
        EXPECT_EQ(here, texts);
        const auto live = liveOnServer(c.kind.noteType);
        // Two live notes would mean that the rename, made under the temporary id, went out as a
        // create of its own.
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].value("title", ""), "改过的标题");
        for (const auto& item : liveOnServer(c.items.itemType, id))
            there.insert(item.value("content", ""));
        EXPECT_EQ(there, texts);
        // The edits were delivered and not just kept: no row is pending and no outbox entry is
        // open.
        EXPECT_FALSE(somethingOwed());
    }
}

} // namespace

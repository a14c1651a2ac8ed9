// Item endpoints of to-do and timeline notes: pull, one item, the items of a note, create,
// update, the single field edits, delete (a tombstone) and the two re-sorts.
#include "ApiError.h"
#include "BodyFields.h"
#include "DoneFlagOrder.h"
#include "ItemWrites.h"
#include "NoteKinds.h"
#include "PullMemory.h"
#include "RequestContext.h"
#include "ServerState.h"

namespace qx::server {

using nlohmann::json;

namespace {

// Read from the body by the whole-item update, but from the query by the delete.
constexpr const char* kBaseStampKey = "base_update_at";
constexpr const char* kStaleMessage = "该事项已在其他设备上修改，请同步后再试";

// Answers the new ids and the stamp, not the item itself. The store comes last, so nothing is kept
// when the fields or the note are refused.
json createItem(const ItemKind& kind, ServerState& state, RequestContext& ctx) {
    const std::string noteId = requireText(ctx.body, "note_id", true);
    json fields = takeFields(ctx.body, kind.fields());
    // An item of a team note belongs with the note, whoever adds it.
    Record note = requireLive(state, kind.noteKind, ctx.userId, noteId);
    Record item;
    item.kind = kind.kind;
    item.owner = note.owner;
    item.id = state.newId();
    item.parent = note.id;
    item.teamId = note.teamId;
    item.updateAt = state.stamp();
    // A positive create_at from the client is kept, anything else falls back to the stamp: with a
    // stamp of 900, create_at 500 stores 500 and create_at 0 stores 900.
    item.createAt = fields.value("create_at", std::int64_t{0}) > 0
                        ? fields["create_at"].get<std::int64_t>()
                        : item.updateAt;
    // The creation time lives in the record's createAt; a copy left in the body would go stale
    // when updateItem changes it.
    fields.erase("create_at");
    item.body = fields;
    state.put(item);
    return {{"chunk_id", item.id}, {"note_id", note.id}, {"update_at", item.updateAt}};
}

// The edits and re-sorts below all write through here. The item is taken by value, so the caller's
// copy keeps its old body and stamp.
json updateItem(ServerState& state, Record item, json fields) {
    // An edit never moves an item to another note: its parent stays whatever note_id was sent.
    fields.erase("note_id");
    // Of the edits here, just "/done" lets create_at through; the whole-item update erases it
    // before calling.
    if (fields.contains("create_at")) {
        item.createAt = fields["create_at"].get<std::int64_t>();
        fields.erase("create_at");
    }
    // Keys sent replace those held and the rest stay: {sort: 1, top: "on"} updated with {sort: 5}
    // becomes {sort: 5, top: "on"}.
    item.body.update(fields);
    item.updateAt = state.stamp();
    state.put(item);
    return {{"chunk_id", item.id}, {"update_at", item.updateAt}};
}

// A whole-item update edited from an older version than another device's last whole-item
// update refuses (it would erase that text); without "base_update_at" it passes, as before the
// key existed.
void requireNotStale(ServerState& state, const Record& item, const RequestContext& ctx) {
    if (!ctx.body.contains(kBaseStampKey)) return;
    const std::int64_t base = requireInteger(ctx.body, kBaseStampKey);
    if (isStale(state, item, base, ctx.deviceId))
        throw ApiError(codes::updateConflict, kStaleMessage);
}

// Adds a PUT that writes just `keys` of one item and needs `required` in the body as text. It
// neither checks "base_update_at" nor records a whole-item update. The handler holds `kind` by
// reference, so the kind must outlive the router.
void addSingleField(Router& router, const ItemKind& kind, const std::string& path,
                    std::string required, std::vector<std::string> keys) {
    router.add("PUT", kind.prefix + path,
               Route{Access::Session, [&kind, required, keys](ServerState& s, RequestContext& c) {
                         Record item =
                             requireLive(s, kind.kind, c.userId, c.queryValue("chunk_id"));
                         requireText(c.body, required);
                         json all = takeFields(c.body, kind.fields());
                         // takeFields picks from all fields of the kind, so they are narrowed
                         // here: a done edit that also carries a sort leaves the held sort alone.
                         // A key not sent is skipped, since reading it from `all` would add a
                         // null.
                         json fields = json::object();
                         for (const auto& key : keys)
                             if (all.contains(key)) fields[key] = all[key];
                         requireFlagNotOlder(item, fields);
                         return updateItem(s, item, fields);
                     }});
}

// Re-sort: every listed item of the note takes its new sort (and, with `unpin`, top "off").
json resort(const ItemKind& kind, ServerState& state, RequestContext& ctx, bool unpin) {
    Record note = requireLive(state, kind.noteKind, ctx.userId, ctx.queryValue("note_id"));
    const json& list = requireObjectArray(ctx.body, "chunks");
    // The stamp of the last item written; it stays 0 when the list has no entries.
    std::int64_t last = 0;
    for (const json& entry : list) {
        const std::string id = requireText(entry, "chunk_id", true);
        json fields = {{"sort", requireInteger(entry, "sort")}};
        // "off" and 0 are defaults, so an entry may still carry its own top. Both keys are written
        // each time, which clears an old top_at: an entry with just sort 3 stores sort 3, top
        // "off" and top_at 0.
        if (unpin) {
            fields["top"] = optionalText(entry, "top", "off");
            fields["top_at"] = entry.contains("top_at") ? requireInteger(entry, "top_at") : 0;
        }
        // Looked up under the note's owner, as createItem stores it, since the caller of a team
        // note may be someone else. The parent check refuses an item of another note even when the
        // owner is the same.
        auto item = state.findOwned(kind.kind, note.owner, id);
        if (!item || item->deleteAt != 0 || item->parent != note.id)
            throw ApiError(codes::noteNotFound, "便签中没有该事项：" + id);
        last = updateItem(state, *item, fields)["update_at"].get<std::int64_t>();
    }
    return {{"update_at", last}};
}

// Registers the routes both kinds share. The handlers keep `kind` by reference, so it must outlive
// the router.
void addKind(Router& router, const ItemKind& kind) {
    router.add("GET", kind.pullPath,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) -> json {
                         // A page: the client pulls again from the last record it got.
                         PullMemory memory(c.replyShare, c.replyPageBytes, true);
                         json list = json::array();
                         for (Record& r : s.pull(kind.kind, c.userId, c.queryInteger("update_at"),
                                                 [&](std::size_t n) { return memory.admit(n); })) {
                             // Each record's body is let go once its JSON is built, so that a page
                             // does not hold both forms of every record. Nothing here filters on
                             // deleteAt, unlike the list of one note below.
                             list.push_back(s.toJson(r, c.userId));
                             r.body = json();
                         }
                         return {{"chunks", std::move(list)}};
                     }});
    router.add("GET", kind.ofNotePath,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) -> json {
                         Record note =
                             requireLive(s, kind.noteKind, c.userId, c.queryValue("note_id"));
                         json list = json::array();
                         for (const Record& r : s.children(kind.kind, note.owner, note.id))
                             if (r.deleteAt == 0) list.push_back(s.toJson(r, c.userId));
                         return {{"chunks", list}};
                     }});
    router.add("GET", kind.prefix,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) -> json {
                         Record item =
                             requireLive(s, kind.kind, c.userId, c.queryValue("chunk_id"));
                         return {{"chunk", s.toJson(item, c.userId)}};
                     }});
    Route create{Access::Session,
                 [&kind](ServerState& s, RequestContext& c) { return createItem(kind, s, c); },
                 true};
    // A repeat of the create carries the item as held now (see the note routes).
    create.repeated = [&kind](ServerState& s, const RequestContext& c, json first) {
        return withRecordHeld(s, kind.kind, c.userId, std::move(first), "chunk_id", "chunk");
    };
    router.add("POST", kind.prefix, std::move(create));
    router.add("PUT", kind.prefix,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) {
                         Record item =
                             requireLive(s, kind.kind, c.userId, c.queryValue("chunk_id"));
                         json fields = takeFields(c.body, kind.fields());
                         // A whole-item update leaves the creation time alone; updateItem would
                         // otherwise take it over.
                         fields.erase("create_at");
                         requireNotStale(s, item, c);
                         requireFlagNotOlder(item, fields);
                         const bool writes = changesWriting(item, fields, writtenInItem);
                         json reply = updateItem(s, item, fields);
                         // updateItem stamped its own copy, so the new stamp is carried over here;
                         // recordWholeUpdate would otherwise be given the old one.
                         item.updateAt = reply["update_at"].get<std::int64_t>();
                         if (writes) recordWholeUpdate(s, item, c.deviceId);
                         return reply;
                     }});
    router.add("DELETE", kind.prefix,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) -> json {
                         Record item =
                             requireLive(s, kind.kind, c.userId, c.queryValue("chunk_id"));
                         // A delete decided on an older version than another device's last
                         // text edit would erase that edit unseen: refused as the update is.
                         if (c.query.count(kBaseStampKey) &&
                             isStale(s, item, c.queryInteger(kBaseStampKey), c.deviceId))
                             throw ApiError(codes::updateConflict, kStaleMessage);
                         // One stamp serves both times, and the record is stored with its body
                         // rather than removed. The fresh updateAt marks the delete as a change
                         // for clients that pull by update_at.
                         item.deleteAt = item.updateAt = s.stamp();
                         s.put(item);
                         return {{"chunk_id", item.id},
                                 {"delete_at", item.deleteAt},
                                 {"update_at", item.updateAt}};
                     }});
}

} // namespace

// Timeline items get the shared routes alone; the single field edits and the two re-sorts are for
// to-do items.
void addChunkRoutes(Router& router) {
    const ItemKind& todo = todoItemKind();
    addKind(router, todo);
    addKind(router, timelineItemKind());
    addSingleField(router, todo, "/top", "top", {"top", "top_at"});
    addSingleField(router, todo, "/done", "done",
                   {"done", "done_at", "create_at", "doer_id", "doer_nickname", "doer_username",
                    "closed", "done_change_at"});
    addSingleField(router, todo, "/constant_at", "constant_at", {"constant_at"});
    router.add("PUT", "/upgrade/todo_note/chunk_sorts",
               Route{Access::Session, [](ServerState& s, RequestContext& c) {
                         return resort(todoItemKind(), s, c, false);
                     }});
    router.add("PUT", "/upgrade/todo_note/chunk_tsorts",
               Route{Access::Session, [](ServerState& s, RequestContext& c) {
                         return resort(todoItemKind(), s, c, true);
                     }});
}

} // namespace qx::server

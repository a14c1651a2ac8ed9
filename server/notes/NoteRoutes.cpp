// Note endpoints of the three kinds: pull, one note, create (with items), update, the single
// field edits, team conversion both ways, delete (a tombstone), and the full download.
#include "ApiError.h"
#include "BodyFields.h"
#include "FullDownload.h"
#include "ItemWrites.h"
#include "LockOrder.h"
#include "NoteKinds.h"
#include "PullMemory.h"
#include "RequestContext.h"
#include "ServerState.h"
#include "TeamSupport.h"

namespace qx::server {

using nlohmann::json;

namespace {

json listJson(ServerState& state, std::vector<Record> records, const std::string& viewer) {
    json out = json::array();
    for (Record& r : records) {
        out.push_back(state.toJson(r, viewer));
        r.body = json(); // held once, in the list
    }
    return out;
}

json createNote(const NoteKind& kind, ServerState& state, RequestContext& ctx) {
    json fields = takeFields(ctx.body, kind.fields());
    const json* items = nullptr;
    if (!kind.itemKind.empty() && ctx.body.contains("chunks"))
        items = &requireObjectArray(ctx.body, "chunks");
    const ItemKind& itemKind = kind.kind == "todo_note" ? todoItemKind() : timelineItemKind();
    std::vector<json> itemFields;
    if (items)
        for (const json& item : *items)
            itemFields.push_back(takeFields(item, itemKind.fields()));

    const int count = static_cast<int>(itemFields.size());
    const std::int64_t first = state.stamps(count + 1);
    Record note;
    note.kind = kind.kind;
    note.owner = ctx.userId;
    note.id = state.newId();
    note.createAt = note.updateAt = first;
    fields.erase("create_at");
    note.body = fields;
    state.put(note);

    json reply = {{"note_id", note.id}, {"create_at", note.createAt}, {"update_at", note.updateAt}};
    if (!items) return reply;
    // Item i is stamped update_at + i, the time the client gives it.
    json ids = json::array();
    for (int i = 0; i < count; ++i) {
        Record item;
        item.kind = itemKind.kind;
        item.owner = note.owner;
        item.id = state.newId();
        item.parent = note.id;
        item.createAt = item.updateAt = first + i;
        item.body = itemFields[static_cast<std::size_t>(i)];
        item.body.erase("create_at");
        state.put(item);
        ids.push_back(item.id);
    }
    reply["chunk_ids"] = ids;
    return reply;
}

constexpr const char* kBaseStampKey = "base_update_at";
constexpr const char* kStaleMessage = "该便签已在其他设备上修改，请同步后再试";

bool writesBody(const std::string& field) {
    return field == "title" || field == "content" || field == "theme";
}

// Merges `fields` into the note and stamps it. A write of its body (its title, text or theme:
// `body`) that changes one of them is recorded as the note's last body write by the asking
// device (ItemWrites.h); a lock, a pin or a team change is not.
json updateNote(ServerState& state, RequestContext& ctx, Record note, json fields,
                bool body = false) {
    // A member never renames the team's note.
    if (note.owner != ctx.userId) fields.erase("title");
    fields.erase("create_at");
    const bool writes = body && changesWriting(note, fields, writesBody);
    note.body.update(fields);
    note.updateAt = state.stamp();
    state.put(note);
    if (writes) recordWholeUpdate(state, note, ctx.deviceId);
    return {{"note_id", note.id}, {"update_at", note.updateAt}};
}

// A full update made from an older version than another device's last body write refuses (it
// would write an older title or text over that one); without "base_update_at" it passes, as
// before the key existed.
void requireNotStale(ServerState& state, const Record& note, const RequestContext& ctx) {
    if (!ctx.body.contains(kBaseStampKey)) return;
    const std::int64_t base = requireInteger(ctx.body, kBaseStampKey);
    if (isStale(state, note, base, ctx.deviceId))
        throw ApiError(codes::updateConflict, kStaleMessage);
}

void addSingleField(Router& router, const NoteKind& kind, const std::string& field,
                    std::vector<std::string> extra) {
    router.add("PUT", kind.prefix + "/" + field,
               Route{Access::Session, [&kind, field, extra](ServerState& s, RequestContext& c) {
                         Record note = requireLive(s, kind.kind, c.userId, c.queryValue("note_id"));
                         json all = takeFields(c.body, kind.fields());
                         json fields = json::object();
                         fields[field] = requireText(c.body, field);
                         for (const auto& key : extra)
                             if (all.contains(key)) fields[key] = all[key];
                         if (field == "title" && note.owner != c.userId)
                             throw ApiError("PermissionDenied", "团队成员不能重命名该便签");
                         if (field == "privacy" || field == "top")
                             requireChangeNotOlder(note, field, fields);
                         return updateNote(s, c, note, fields, writesBody(field));
                     }});
}

json makeTeam(const NoteKind& kind, ServerState& state, RequestContext& ctx) {
    Record note = requireLive(state, kind.kind, ctx.userId, ctx.queryValue("note_id"));
    requireOwner(note, ctx.userId);
    if (note.teamId.empty()) {
        note.teamId = state.newId();
        state.db().run("INSERT INTO teams(team_id, owner_id, note_kind, note_id, team_code) "
                       "VALUES(?, ?, ?, ?, ?)",
                       {note.teamId, note.owner, note.kind, note.id, freshTeamCode(state)});
    }
    note.body["privacy"] = "off";
    state.touchNoteAndItems(note);
    return {{"team_id", note.teamId}, {"update_at", note.updateAt}};
}

json dropTeam(const NoteKind& kind, ServerState& state, RequestContext& ctx) {
    Record note = requireLive(state, kind.kind, ctx.userId, ctx.queryValue("note_id"));
    requireOwner(note, ctx.userId);
    if (!note.teamId.empty()) {
        std::vector<std::string> members;
        Statement s(state.db().handle(), "SELECT user_id FROM team_members WHERE team_id=?");
        s.bind({note.teamId});
        while (s.step())
            members.push_back(s.text(0));
        for (const std::string& member : members)
            leaveTombstones(state, note, member);
        state.db().run("DELETE FROM team_members WHERE team_id=?", {note.teamId});
        state.db().run("DELETE FROM teams WHERE team_id=?", {note.teamId});
        note.teamId.clear();
    }
    state.touchNoteAndItems(note);
    json reply = {{"note", state.toJson(note, ctx.userId)}, {"chunks", json::array()}};
    if (!kind.itemKind.empty())
        for (const Record& item : state.children(kind.itemKind, note.owner, note.id))
            if (item.deleteAt == 0) reply["chunks"].push_back(state.toJson(item, ctx.userId));
    return reply;
}

// A delete sent for a folder's delete names the folder ("folder_id"): a note filed now in a
// folder outside it (moved there by another device since the deleting one last saw it) stays.
// A note no longer filed anywhere is deleted: the folder's own delete, arriving first, unfiles
// its notes.
void requireStillFiledIn(ServerState& state, const Record& note, const std::string& folderId) {
    if (folderId.empty()) return;
    const auto link = state.findOwned("folder_note", note.owner, note.id);
    if (!link || link->parent == folderId ||
        link->body.value("parent_folder_id", std::string()) == folderId)
        return;
    throw ApiError(codes::noteMoved, "便签已被移到其他文件夹");
}

json deleteNote(const NoteKind& kind, ServerState& state, RequestContext& ctx) {
    Record note = requireLive(state, kind.kind, ctx.userId, ctx.queryValue("note_id"));
    if (note.owner != ctx.userId)
        throw ApiError("PermissionDenied", "团队成员不能删除该便签，请退出团队");
    if (auto folder = ctx.query.find("folder_id"); folder != ctx.query.end())
        requireStillFiledIn(state, note, folder->second);
    note.deleteAt = note.updateAt = state.stamp();
    state.put(note);
    if (!kind.itemKind.empty())
        for (Record& item : state.children(kind.itemKind, note.owner, note.id))
            if (item.deleteAt == 0) {
                item.deleteAt = item.updateAt = state.stamp();
                state.put(item);
            }
    // The team stays: its members see the tombstones in their next pull.
    state.db().run("DELETE FROM records WHERE kind='folder_note' AND user_id=? AND id=?",
                   {note.owner, note.id});
    return {{"note_id", note.id}, {"delete_at", note.deleteAt}, {"update_at", note.updateAt}};
}

void addKind(Router& router, const NoteKind& kind) {
    router.add(
        "GET", kind.pullPath,
        Route{Access::Session, [&kind](ServerState& s, RequestContext& c) -> json {
                  const std::int64_t since = c.queryInteger("update_at");
                  // A page: the client pulls again from the last record it got.
                  PullMemory memory(c.replyShare, c.replyPageBytes, true);
                  return {{"notes", listJson(s,
                                             s.pull(kind.kind, c.userId, since,
                                                    [&](std::size_t n) { return memory.admit(n); }),
                                             c.userId)}};
              }});
    router.add("GET", kind.prefix,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) -> json {
                         Record note = requireLive(s, kind.kind, c.userId, c.queryValue("note_id"));
                         return {{"note", s.toJson(note, c.userId)}};
                     }});
    Route create{Access::Session,
                 [&kind](ServerState& s, RequestContext& c) { return createNote(kind, s, c); },
                 true};
    // A repeat of the create carries the note as held now: its body may be another device's
    // since, or the note deleted.
    create.repeated = [&kind](ServerState& s, const RequestContext& c, json first) {
        return withRecordHeld(s, kind.kind, c.userId, std::move(first), "note_id", "note");
    };
    router.add("POST", kind.prefix, std::move(create));
    router.add("PUT", kind.prefix,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) {
                         Record note = requireLive(s, kind.kind, c.userId, c.queryValue("note_id"));
                         json fields = takeFields(c.body, kind.fields());
                         requireNotStale(s, note, c);
                         return updateNote(s, c, note, std::move(fields), true);
                     }});
    router.add("DELETE", kind.prefix,
               Route{Access::Session, [&kind](ServerState& s, RequestContext& c) {
                         return deleteNote(kind, s, c);
                     }});
    addSingleField(router, kind, "title", {});
    addSingleField(router, kind, "theme", {});
    addSingleField(router, kind, "top", {"top_at", "top_set_at"});
    addSingleField(router, kind, "privacy", {"privacy_at"});
    if (kind.kind == "common_note") addSingleField(router, kind, "content", {"local_at"});
    router.add("PUT", kind.prefix + "/team",
               Route{Access::Session,
                     [&kind](ServerState& s, RequestContext& c) { return makeTeam(kind, s, c); }});
    router.add("PUT", kind.prefix + "/nonteam",
               Route{Access::Session,
                     [&kind](ServerState& s, RequestContext& c) { return dropTeam(kind, s, c); }});
}

} // namespace

void addNoteRoutes(Router& router) {
    addKind(router, commonKind());
    addKind(router, todoKind());
    addKind(router, timelineKind());
    // Written as it is read, in slices within the memory budget (FullDownload); refused only
    // when the budget has no room for its first slice.
    router.add("GET", "/upgrade/all",
               Route{Access::Session, [](ServerState&, RequestContext& c) -> json {
                         if (!c.fullDownloadSource)
                             throw ApiError("ServerError", "no full download here");
                         auto download =
                             std::make_shared<FullDownload>(*c.fullDownloadSource, c.userId);
                         download->begin();
                         c.fullDownload = std::move(download);
                         return json::object();
                     }});
}

} // namespace qx::server

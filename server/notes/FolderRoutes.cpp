// Folder endpoints: create (two levels at most), rename, disband (notes stay), delete, the
// whole tree with its links, and moving a note into a folder.
#include "ApiError.h"
#include "BodyFields.h"
#include "NoteKinds.h"
#include "RequestContext.h"
#include "ServerState.h"

namespace qx::server {

using nlohmann::json;

namespace {

// Looks the folder up under its owner, so another account's folder id gives the same error as an
// unknown one. A deleted folder keeps its record with a non-zero deleteAt and counts as missing
// too. The result is a copy: callers change it and must put() it back.
Record requireFolder(ServerState& state, const std::string& owner, const std::string& folderId) {
    auto folder = state.findOwned("folder", owner, folderId);
    if (!folder || folder->deleteAt != 0) throw ApiError(codes::folderNotFound, "文件夹不存在");
    return *folder;
}

// Counts top-level folders and sub-folders alike, since the query ignores the parent; deleted ones
// no longer use up the limit.
std::int64_t liveFolderCount(ServerState& state, const std::string& owner) {
    return state.db()
        .queryInteger(
            "SELECT count(*) FROM records WHERE kind='folder' AND user_id=? AND delete_at=0",
            {owner})
        .value_or(0);
}

// The id breaks ties between folders created at the same stamp, which keeps the listing's order
// stable from one call to the next.
std::vector<Record> liveFolders(ServerState& state, const std::string& owner) {
    Statement s(state.db().handle(),
                "SELECT kind, user_id, id, parent, team_id, create_at, update_at, delete_at, body "
                "FROM records WHERE kind=? AND user_id=? AND delete_at=0 ORDER BY create_at, id");
    s.bind({std::string("folder"), owner});
    return readRecords(s);
}

// A link row says which folder a note is in: its id is the note's id, its parent the folder's. The
// routes here delete such rows outright instead of marking them, so there is no delete_at
// condition.
std::vector<Record> links(ServerState& state, const std::string& owner) {
    Statement s(state.db().handle(),
                "SELECT kind, user_id, id, parent, team_id, create_at, update_at, delete_at, body "
                "FROM records WHERE kind='folder_note' AND user_id=? ORDER BY create_at, id");
    s.bind({owner});
    return readRecords(s);
}

// Takes out the links held directly by this folder. Links in its sub-folders have the sub-folder
// as parent and stay, so a caller removing a whole branch must call this for each folder. The
// notes' own records are not touched.
void removeLinksOf(ServerState& state, const std::string& owner, const std::string& folderId) {
    state.db().run("DELETE FROM records WHERE kind='folder_note' AND user_id=? AND parent=?",
                   {owner, folderId});
}

// Makes a folder at the top level or one level down. The parent's name, icon and creation time are
// copied into the child's body, so whatever changes them later has to update the children too, as
// the rename and disband routes do.
json createFolder(ServerState& state, RequestContext& ctx) {
    json fields = takeFields(ctx.body, fields::folder());
    requireText(ctx.body, "folder_name");
    const std::string parentId = fields.value("parent_folder_id", "");
    if (!parentId.empty()) {
        Record parent = requireFolder(state, ctx.userId, parentId);
        // A parent that has a parent itself is already on the second level. This check is what
        // keeps the tree two deep, and the delete route relies on that depth.
        if (!parent.parent.empty())
            throw ApiError(codes::childFolderNotAllowed, "子文件夹下不能再建文件夹");
        fields["parent_folder_name"] = parent.body.value("folder_name", "");
        fields["parent_folder_icon"] = parent.body.value("folder_icon", "");
        fields["parent_folder_create_at"] = parent.body.value("folder_create_at", std::int64_t{0});
    }
    // The new folder is not stored yet, so reaching the limit already refuses: with a limit of 50,
    // the 50th folder is made and the 51st is not.
    if (liveFolderCount(state, ctx.userId) >= state.options().folderLimit)
        throw ApiError(codes::tooMuchFolders, "文件夹数量已达上限");
    Record folder;
    folder.kind = "folder";
    folder.owner = ctx.userId;
    folder.id = state.newId();
    folder.parent = parentId;
    folder.createAt = folder.updateAt = state.stamp();
    // A creation time sent by the client is kept; otherwise the server's clock is used, divided
    // down: 1,700,000,000,000,000 becomes 1,700,000,000.
    if (!fields.contains("folder_create_at")) fields["folder_create_at"] = state.now() / 1'000'000;
    // The parent id is kept in the record's parent alone. A second copy in the body would go stale
    // when a disband clears the parent.
    fields.erase("parent_folder_id");
    folder.body = fields;
    state.put(folder);
    json out = state.toJson(folder, ctx.userId);
    return {{"folder", out}, {"folder_id", folder.id}, {"parent_folder_id", folder.parent}};
}

// Puts a note into a folder, or takes it out when the folder id is empty. The link uses the note's
// id as its own, so moving a note again writes over its link instead of adding another, and taking
// it out needs no knowledge of the folder it was in.
json moveNote(const NoteKind& kind, ServerState& state, RequestContext& ctx) {
    const std::string noteId = requireText(ctx.body, "note_id", true);
    const std::string folderId = optionalText(ctx.body, "folder_id");
    takeFields(ctx.body, fields::folder()); // type checks of the folder keys
    requireLive(state, kind.kind, ctx.userId, noteId);
    Record link;
    link.kind = "folder_note";
    link.owner = ctx.userId;
    link.id = noteId;
    link.createAt = link.updateAt = state.stamp();
    link.body = {{"note_type", kind.kind}, {"parent_folder_id", ""}};
    // Deleting matches no row when the note was in no folder, and the reply is the same. The link
    // returned here is built for the reply only and is not stored.
    if (folderId.empty()) {
        // Out of every folder.
        state.db().run("DELETE FROM records WHERE kind='folder_note' AND user_id=? AND id=?",
                       {ctx.userId, noteId});
        return {{"note", state.toJson(link, ctx.userId)}};
    }
    Record folder = requireFolder(state, ctx.userId, folderId);
    link.parent = folder.id;
    // Holds the folder's parent, not the folder: for a note in sub-folder S of P, the link's
    // parent is S and this is P. For a note directly in P it is empty.
    link.body["parent_folder_id"] = folder.parent;
    state.put(link);
    return {{"note", state.toJson(link, ctx.userId)}};
}

} // namespace

void addFolderRoutes(Router& router) {
    Route create{Access::Session, createFolder, true};
    // A repeat of the create carries the folder as held now: renamed since, or deleted.
    create.repeated = [](ServerState& s, const RequestContext& c, json first) {
        return withRecordHeld(s, "folder", c.userId, std::move(first), "folder_id", "folder");
    };
    router.add("POST", "/folder/create", std::move(create));
    router.add("POST", "/folder/rename",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         json fields = takeFields(c.body, fields::folder());
                         Record folder =
                             requireFolder(s, c.userId, requireText(c.body, "folder_id", true));
                         // Only these two keys are taken over, so a request cannot move the folder
                         // or change its times, and a key left out keeps its held value.
                         for (const char* key : {"folder_name", "folder_icon"})
                             if (fields.contains(key)) folder.body[key] = fields[key];
                         folder.updateAt = s.stamp();
                         s.put(folder);
                         // Sub-folders carry their parent's name.
                         for (Record& child : s.children("folder", c.userId, folder.id)) {
                             // Read from the folder after the change, so a request with only an
                             // icon still hands the children the right name.
                             child.body["parent_folder_name"] =
                                 folder.body.value("folder_name", "");
                             child.body["parent_folder_icon"] =
                                 folder.body.value("folder_icon", "");
                             s.put(child);
                         }
                         return {{"folder", s.toJson(folder, c.userId)}};
                     }});
    router.add("POST", "/folder/disband",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         Record folder =
                             requireFolder(s, c.userId, requireText(c.body, "folder_id", true));
                         // One stamp serves both fields, so the deletion and the last update carry
                         // the same time.
                         folder.deleteAt = folder.updateAt = s.stamp();
                         // The delete route sets no such key, which lets a disbanded folder be
                         // told from a deleted one.
                         folder.body["disband_at"] = folder.deleteAt;
                         s.put(folder);
                         removeLinksOf(s, c.userId, folder.id);
                         // Its sub-folders become top-level folders, their notes stay in them.
                         for (Record& child : s.children("folder", c.userId, folder.id)) {
                             // Without a parent the folder passes the depth check in createFolder,
                             // so it may now get sub-folders of its own.
                             child.parent.clear();
                             for (const char* key : {"parent_folder_name", "parent_folder_icon"})
                                 child.body[key] = "";
                             child.body["parent_folder_create_at"] = 0;
                             s.put(child);
                             // The links of this sub-folder carry a copy of the disbanded parent's
                             // id, which must go as well. Their parent column still names the
                             // sub-folder, and that is what keeps the notes in it.
                             s.db().run(
                                 "UPDATE records SET body=json_set(body, '$.parent_folder_id', '') "
                                 "WHERE kind='folder_note' AND user_id=? AND parent=?",
                                 {c.userId, child.id});
                         }
                         return {{"folder_id", folder.id}};
                     }});
    router.add("POST", "/folder/delete",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         Record folder =
                             requireFolder(s, c.userId, requireText(c.body, "folder_id", true));
                         // With two levels at most, the direct children are the whole branch and
                         // no recursion is needed.
                         std::vector<Record> gone = s.children("folder", c.userId, folder.id);
                         gone.push_back(folder);
                         for (Record& f : gone) {
                             // A sub-folder deleted earlier keeps its first deletion stamp instead
                             // of getting a new one.
                             if (f.deleteAt != 0) continue;
                             f.deleteAt = f.updateAt = s.stamp();
                             s.put(f);
                             // The notes lose their links but not their records, so they end up
                             // outside every folder.
                             removeLinksOf(s, c.userId, f.id);
                         }
                         return {{"folder_id", folder.id}};
                     }});
    // Answers two flat lists and does no nesting.
    router.add("GET", "/folders_and_notes",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         json folders = json::array(), notes = json::array();
                         for (const Record& f : liveFolders(s, c.userId))
                             folders.push_back(s.toJson(f, c.userId));
                         for (const Record& l : links(s, c.userId))
                             notes.push_back(s.toJson(l, c.userId));
                         return {{"folders", folders}, {"notes", notes}};
                     }});
    // Each handler captures the kind pointer by value, because the loop variable is gone by the
    // time a request arrives; the kinds themselves must outlive the router.
    for (const NoteKind* kind : {&commonKind(), &todoKind(), &timelineKind()})
        router.add("POST", "/" + kind->kind + "/to_folder",
                   Route{Access::Session, [kind](ServerState& s, RequestContext& c) {
                             return moveNote(*kind, s, c);
                         }});
}

} // namespace qx::server

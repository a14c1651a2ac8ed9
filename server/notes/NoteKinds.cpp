/*
 * Describes each kind of note and item by its name, paths and field table, and holds the lookups
 * and access checks that go with them. Endpoints can work from a description instead of branching
 * on the kind. The checks read records through the server state as a given viewer sees them, and
 * report a refusal by throwing ApiError.
 */
#include "NoteKinds.h"

#include "ApiError.h"

namespace qx::server {

// The description is built on first use and lasts as long as the program, so references and
// pointers to it may be kept.
const NoteKind& commonKind() {
    static const NoteKind kind{"common_note", "/common_note", "/common_notes", &fields::commonNote,
                               ""};
    return kind;
}

const NoteKind& todoKind() {
    static const NoteKind kind{"todo_note", "/upgrade/todo_note", "/upgrade/todo_notes",
                               &fields::todoNote, "todo_chunk"};
    return kind;
}

// These paths have no "/upgrade" part, unlike the to-do ones, so neither set can be derived from
// the other.
const NoteKind& timelineKind() {
    static const NoteKind kind{"timeline_note", "/timeline_note", "/timeline_notes",
                               &fields::timelineNote, "timeline_chunk"};
    return kind;
}

const ItemKind& todoItemKind() {
    static const ItemKind kind{"todo_chunk",           "/upgrade/todo_chunk",
                               "/upgrade/todo_chunks", "/upgrade/todo_note/chunks",
                               &fields::todoChunk,     "todo_note"};
    return kind;
}

const ItemKind& timelineItemKind() {
    static const ItemKind kind{"timeline_chunk",        "/timeline_chunk",      "/timeline_chunks",
                               "/timeline_note/chunks", &fields::timelineChunk, "timeline_note"};
    return kind;
}

// The match is exact, and callers must test for null before using the result.
const NoteKind* noteKindByType(const std::string& noteType) {
    for (const NoteKind* kind : {&commonKind(), &todoKind(), &timelineKind()})
        if (kind->kind == noteType) return kind;
    return nullptr;
}

// Works on its own copy of the first reply. When the viewer can no longer see the record, that
// reply goes back unchanged. It must be a JSON object, as value() throws on anything else.
nlohmann::json withRecordHeld(ServerState& state, const std::string& kind,
                              const std::string& viewer, nlohmann::json first, const char* idKey,
                              const char* objectKey) {
    if (auto record = state.findVisible(kind, viewer, first.value(idKey, std::string())))
        first[objectKey] = state.toJson(*record, viewer);
    return first;
}

Record requireLive(ServerState& state, const std::string& kind, const std::string& viewer,
                   const std::string& id) {
    auto record = state.findVisible(kind, viewer, id);
    // An unseen record and a deleted one give the same error, so the caller cannot tell which it
    // was.
    if (!record || record->deleteAt != 0) throw ApiError(codes::noteNotFound, "便签不存在");
    return *record;
}

// Being able to see a record is not enough here: a viewer who passes requireLive is still refused
// unless the record's owner is that viewer.
void requireOwner(const Record& record, const std::string& viewer) {
    if (record.owner != viewer) throw ApiError("PermissionDenied", "只有团队创建者可以这样做");
}

} // namespace qx::server

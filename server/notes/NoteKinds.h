#pragma once
// The three note kinds and their item kinds as the endpoints see them.
#include <string>

#include "BodyFields.h"
#include "ServerState.h"

namespace qx::server {

struct NoteKind {
    std::string kind;     // "common_note"
    std::string prefix;   // "/common_note"
    std::string pullPath; // "/common_notes"
    const FieldTable& (*fields)();
    std::string itemKind; // "" for common notes
};

struct ItemKind {
    std::string kind;       // "todo_chunk"
    std::string prefix;     // "/upgrade/todo_chunk"
    std::string pullPath;   // "/upgrade/todo_chunks"
    std::string ofNotePath; // "/upgrade/todo_note/chunks"
    const FieldTable& (*fields)();
    std::string noteKind;
};

const NoteKind& commonKind();
const NoteKind& todoKind();
const NoteKind& timelineKind();
const ItemKind& todoItemKind();
const ItemKind& timelineItemKind();
// By the "note_type" of folder links and shares; nothing for another text.
const NoteKind* noteKindByType(const std::string& noteType);

// The live (not deleted) record the viewer may see, or "NoteNotFound".
// A repeated create's answer: the first reply, with the created record (named by the reply's
// `idKey`) as `viewer` sees it now under `objectKey`, tombstone included.
nlohmann::json withRecordHeld(ServerState& state, const std::string& kind,
                              const std::string& viewer, nlohmann::json first, const char* idKey,
                              const char* objectKey);

Record requireLive(ServerState& state, const std::string& kind, const std::string& viewer,
                   const std::string& id);
// Only the owner (the team's creator) may do this to a team note: "PermissionDenied".
void requireOwner(const Record& record, const std::string& viewer);

} // namespace qx::server

/*
 * Ties the shared note and item templates to to-do records through two structs of types, constants
 * and body builders. The templates read these at compile time, so no object of either struct is
 * needed. Note bodies come from the list-note helpers.
 */
#pragma once
// What the to-do request class tells the shared request templates (its own .cpp files only).
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXListNoteBodies.h"
#include "sync/QXRecordRequest.h"

struct QXTodoNoteTraits {
    using Note = QXTodoModel;
    using Item = QXTodoChunksModel;
    static constexpr const char* kPath = "/upgrade/todo_note";
    static constexpr const char* kNoteType = "todo_note";
    static constexpr const char* kCreateStampKey = "update_at";
    static constexpr bool kNonTeamSendsBody = true;

    static qx::Dictionary createBody(const Note& note) { return QXListNoteCreateBody(note); }
    static qx::Dictionary updateBody(const Note& note) { return QXListNoteUpdateBody(note); }
};

struct QXTodoItemTraits {
    using Item = QXTodoChunksModel;
    using Note = QXTodoModel;
    static constexpr const char* kNoteType = "todo_note";
    static constexpr const char* kPath = "/upgrade/todo_chunk";
    static constexpr const char* kNotePath = "/upgrade/todo_note";
    // Nothing to prepare: a one-off item's missing occurrence is filled while its body is built.
    static void prepareCreate(Item&) {}
    // Takes the item by non-const reference because building the body may write constant_at.
    static qx::Dictionary body(Item& item, bool creation);
};

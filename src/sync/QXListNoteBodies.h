#pragma once
// The request bodies the to-do and timeline notes share: both kinds carry the same note fields.
#include "sync/QXRecordRequest.h"

template <class Note> qx::Dictionary QXListNoteCreateBody(const Note& note) {
    qx::Dictionary body;
    QXRecordRequest::setText(body, "title", note.title);
    QXRecordRequest::setText(body, "theme", note.theme);
    QXRecordRequest::setInt(body, "create_at", note.create_at);
    QXRecordRequest::setText(body, "privacy", note.privacy);
    QXRecordRequest::setText(body, "top", note.top);
    QXRecordRequest::setInt(body, "top_at", note.top_at);
    QXRecordRequest::setTextOr(body, "visibility", note.visibility, "on");
    return body;
}

// A team member never sends the title. The lock and the pin are left out: each changes only
// through its own request (QXNoteOwedField), so this copy's value may be older than the
// server's, and a full update must never undo a lock or pin another device set.
template <class Note> qx::Dictionary QXListNoteUpdateBody(const Note& note) {
    qx::Dictionary body;
    if (note.team_role != "team_member") QXRecordRequest::setText(body, "title", note.title);
    QXRecordRequest::setText(body, "theme", note.theme);
    QXRecordRequest::setTextOr(body, "visibility", note.visibility, "on");
    return body;
}

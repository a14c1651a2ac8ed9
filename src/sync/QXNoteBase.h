#pragma once
#include "model/QXCommonModel.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/foundation/Value.h"
#include "sync/QXBaseOfChange.h"
#include "sync/QXRecordRequest.h"

#include <memory>
#include <optional>
#include <string>

// The version a pending change of a note's body started from: the row's update_at (the server's
// stamp, kept until the change is acknowledged) with that version's body as a digest per field
// (`base_body`). A note's full update carries the stamp ("base_update_at"); a server that
// refuses it as stale ("UpdateConflict") is met by field against the digests (QXNoteMerge::
// rebased): a field the server's copy changed since the base is the other device's change.
//
// The base is taken when a change of the note is stored (QXChangeCount): from the stored row
// when it is clean (it is that version), from the stored base while a change is pending, and
// unknown ("") when the change was made from a copy of another version than the stored row's.
// It moves on with the stamp when an update is acknowledged (QXNoteRequests::takeAnswer), when a
// create is answered (QXNoteCreate) and when a change is merged onto a server copy.
class QXNoteBase {
public:
    // The fields of a note's body a full update writes, as sides compare them (the lock and the
    // pin are groups of their own, each sent by its own request).
    static qx::Dictionary fieldsOf(const QXCommonModel& note) {
        qx::Dictionary body;
        QXRecordRequest::setText(body, "title", note.title);
        QXRecordRequest::setText(body, "content", note.content());
        QXRecordRequest::setTextOr(body, "theme", note.theme, "theme1");
        QXRecordRequest::setInt(body, "local_at", note.local_at);
        return body;
    }
    template <class Note> static qx::Dictionary fieldsOf(const Note& note) {
        qx::Dictionary body;
        QXRecordRequest::setText(body, "title", note.title);
        QXRecordRequest::setText(body, "theme", note.theme);
        QXRecordRequest::setTextOr(body, "visibility", note.visibility, "on");
        return body;
    }

    // The fields a person writes: where both sides changed one, each side's version survives.
    static bool isWriting(const std::string& key) { return key == "title" || key == "content"; }

    // The body's digest per field, as base_body holds it.
    template <class Note> static std::string digest(const Note& note) {
        qx::Dictionary digests;
        for (const auto& [key, value] : fieldsOf(note))
            digests.set(key, qx::Value(digestOf(value)));
        return qx::Value(std::move(digests)).toJSON().value_or(std::string());
    }
    static std::string digestOf(const qx::Value& value) {
        return qx::crypto::hexEncode(qx::crypto::sha1(value.toJSON().value_or(std::string())));
    }
    // The digests a base_body holds; none when it is unknown.
    static std::optional<qx::Dictionary> parse(const std::string& base) {
        if (base.empty()) return std::nullopt;
        auto value = qx::Value::fromJSON(base);
        const qx::Dictionary* digests = value ? value->dictionary() : nullptr;
        if (!digests) return std::nullopt;
        return *digests;
    }

    // A change of the note is about to be stored from `record`, a copy of the version its
    // update_at names: it takes the base from the stored row when that row names the same
    // version (the row itself when clean, its base when pending), none otherwise. Reads the
    // stored row's body only when it is clean.
    template <class Note> static void take(Note& record, const DBWhere& byKey) {
        const qx::Array columns{qx::Value("isLocal"), qx::Value("isUpdate"), qx::Value("delete_at"),
                                qx::Value("update_at"), qx::Value("base_body")};
        qx::Array found = Note::searchColumn(qx::Value(columns), byKey, {}, 0, 1);
        std::shared_ptr<Note> state;
        if (!found.empty() && found.front().isObject())
            state = std::dynamic_pointer_cast<Note>(*found.front().object());
        if (state && !state->isLocal && state->update_at == record.update_at && !state->isUpdate &&
            state->delete_at == 0)
            state = Note::searchSingleWithWhere(byKey);
        take(record, state.get());
    }
    template <class Note> static void take(Note& record, const Note* stored) {
        QXTakeBaseOfChange(record, stored, &Note::base_body,
                           [](const Note& row) { return digest(row); });
    }
};

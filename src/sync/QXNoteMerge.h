#pragma once
#include "platform/foundation/Value.h"
#include "sync/QXNoteBase.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

// A note two devices changed, judged by what each changed: the fields of a body the note once
// had (`first`: what this device's create carried; or the version a pending change started
// from, QXNoteBase) that the server's copy changed are another device's changes, those the row
// changed are this device's. A lock or a pin set elsewhere is no rival of a text typed here.
// Over the note kind's traits (createBody(const Note&)).
template <class T> class QXNoteMerge {
public:
    using Note = typename T::Note;

    // The row with the other device's changes taken in; none when a field was changed on both
    // sides to different values (a conflict: the caller keeps both versions).
    static std::optional<Note> over(const Note& local, const Note& held, qx::Dictionary first) {
        first.remove("local_id");
        const qx::Dictionary mine = T::createBody(local);
        const qx::Dictionary theirs = T::createBody(held);
        qx::Value merged = local.kv_JSONObject();
        const qx::Value heldFields = held.kv_JSONObject();
        qx::Dictionary* fields = merged.mutableDictionary();
        if (!fields || !heldFields.isDictionary()) return std::nullopt;
        std::set<std::string> keys;
        for (const qx::Dictionary* body : {&std::as_const(first), &mine, &theirs})
            for (const auto& [key, value] : *body)
                keys.insert(key);
        for (const std::string& key : keys) {
            const qx::Value& before = first.get(key);
            const qx::Value& ours = mine.get(key);
            const qx::Value& other = theirs.get(key);
            if (other == before) continue;                            // not changed there
            if (ours != before && ours != other) return std::nullopt; // changed on both sides
            fields->set(key, heldFields[key]);
        }
        auto note = Note::kv_objectWithKeyValues(merged);
        if (!note) return std::nullopt;
        return *note;
    }

    // A pending change of the row met with `held`, a newer server copy (its update refused as
    // stale), field by field against the version the change started from (the row's base_body;
    // unknown, each side is taken to have changed every field in which they differ):
    // - a field only the other device changed is taken; one only this device changed stays;
    // - a field both changed to different values keeps this device's value: it is the change
    //   being sent, and where it is a written one (title or text) the other device's version is
    //   kept as a backup by the caller (`bothWrote`);
    // - the lock and the pin are groups of their own: the result holds the server's (the caller
    //   keeps those set here and still owed, sent by their own requests: QXKeepOwedFields).
    // The result starts from `held`: its update_at and base are the copy's.
    struct Rebased {
        Note note;
        bool bothWrote = false;
    };
    static std::optional<Rebased> rebased(const Note& local, const Note& held) {
        const auto base = QXNoteBase::parse(local.base_body);
        const qx::Dictionary mine = QXNoteBase::fieldsOf(local);
        const qx::Dictionary theirs = QXNoteBase::fieldsOf(held);
        qx::Value merged = local.kv_JSONObject();
        const qx::Value heldFields = held.kv_JSONObject();
        qx::Dictionary* fields = merged.mutableDictionary();
        if (!fields || !heldFields.isDictionary()) return std::nullopt;
        auto changedSinceBase = [&](const std::string& key, const qx::Value& value) {
            return !base || QXNoteBase::digestOf(value) != base->get(key).stringOr();
        };
        bool bothWrote = false;
        for (const auto& [key, other] : theirs) {
            const qx::Value& ours = mine.get(key);
            if (ours == other || !changedSinceBase(key, other)) continue;
            if (!changedSinceBase(key, ours))
                fields->set(key, heldFields[key]);
            else if (QXNoteBase::isWriting(key))
                bothWrote = true;
        }
        for (const char* key : {"privacy", "top", "top_at"})
            fields->set(key, heldFields[key]);
        fields->set("update_at", heldFields["update_at"]);
        auto note = Note::kv_objectWithKeyValues(merged);
        if (!note) return std::nullopt;
        note->base_body = QXNoteBase::digest(held);
        return Rebased{*note, bothWrote};
    }
};

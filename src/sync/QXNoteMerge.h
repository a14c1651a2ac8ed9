#pragma once
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

// A note two devices changed, judged by what each changed: the fields of a body the note once
// had (`first`: what this device's create carried) that the server's copy changed are another
// device's changes, those the row changed are this device's. A lock or a pin set elsewhere is
// no rival of a text typed here. Over the note kind's traits (createBody(const Note&)).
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
};

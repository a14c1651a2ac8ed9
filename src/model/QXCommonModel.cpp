/*
 * Keeps a note's content text together with the fields derived from it, and compares notes by the
 * meaning of their JSON content. Content is replaced through one setter, which refreshes the
 * derived fields at once; the comparison parses both texts anew at each call and changes neither
 * note.
 */
#include "model/QXCommonModel.h"

#include "model/QXNoteContent.h"

namespace {

// Structural equality of parsed JSON: maps key by key (order aside), lists element by element,
// texts by text, numbers by value, null with null.
bool isEqualValue(const qx::Value& a, const qx::Value& b) {
    if (const qx::Dictionary* da = a.dictionary()) {
        const qx::Dictionary* db = b.dictionary();
        // With equal sizes, finding each key of one map in the other is enough; no second pass the
        // other way is needed.
        if (!db || da->size() != db->size()) return false;
        for (const auto& [key, value] : *da) {
            const qx::Value* other = db->find(key);
            if (!other || !isEqualValue(value, *other)) return false;
        }
        return true;
    }
    if (const qx::Array* aa = a.array()) {
        const qx::Array* ab = b.array();
        if (!ab || aa->size() != ab->size()) return false;
        for (std::size_t i = 0; i < aa->size(); ++i)
            if (!isEqualValue((*aa)[i], (*ab)[i])) return false;
        return true;
    }
    if (const std::string* sa = a.string()) return b.string() && *sa == *b.string();
    if (const qx::Number* na = a.number()) return b.number() && *na == *b.number();
    return a.isNull() && b.isNull();
}

} // namespace

void QXCommonModel::setContent(std::string content) {
    content_ = std::move(content);
    // Must follow the assignment, since the derivation works from the new content_.
    QXNoteContent::derive(content_, content_text, picture_array);
}

bool QXCommonModel::isEqualToModel(const QXCommonModel& other) const {
    // This shortcut makes a note equal to itself even when its content does not parse; two
    // separate notes with the same unparsable text are unequal.
    if (this == &other) return true;
    auto mine = qx::Value::fromJSON(content_);
    if (!mine) return false;
    auto theirs = qx::Value::fromJSON(other.content_);
    if (!theirs) return false;
    return isEqualValue(*mine, *theirs);
}

QX_DEFINE_RECORD(QXCommonModel, QX_NOTE_PROPERTIES_HEAD, QX_PROPERTY(local_at),
                 QX_NOTE_PROPERTIES_TAIL)

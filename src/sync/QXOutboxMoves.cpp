// The outbox's moves of notes into folders (QXOutbox.h): one entry per note, its origin and the
// folders sent since kept as JSON in the entry's payload.
#include "sync/QXOutbox.h"

#include "sync/QXOutboxEntry.h"

#include <algorithm>

namespace {

constexpr const char* kMove = "move";

std::string moveKey(const std::string& family, const std::string& noteId) {
    return QXOutboxEntry::key(kMove, QXOutbox::kLink, family, noteId);
}

std::string payloadOf(const QXOutbox::Move& move) {
    qx::Array sent(move.sent.begin(), move.sent.end());
    qx::Value payload(qx::Dictionary{{"origin", move.origin},
                                     {"sent", std::move(sent)},
                                     {"made", qx::Value(static_cast<long long>(move.made))}});
    return payload.toJSON().value_or("{}");
}

// An entry's move; a payload that does not read keeps the origin "" and nothing sent (the
// folder sync then sends the move as it is, as for a move that never left).
QXOutbox::Move moveOf(const QXOutboxModel& entry) {
    QXOutbox::Move move{entry.family, entry.recordId(), {}, {}};
    const auto payload = qx::Value::fromJSON(entry.payload);
    if (!payload) return move;
    move.origin = (*payload)["origin"].stringOr();
    // An entry an earlier build wrote counts no moves: 0.
    if (const auto* made = (*payload)["made"].number()) move.made = made->int64Value();
    const qx::Value& sent = (*payload)["sent"];
    for (std::size_t i = 0; i < sent.count(); ++i)
        if (sent[i].isString()) move.sent.push_back(*sent[i].string());
    return move;
}

// One write: the open entry's payload, or a new entry holding it.
bool write(const QXOutbox::Move& move) {
    const std::string key = moveKey(move.family, move.noteId);
    const std::string payload = payloadOf(move);
    if (QXOutboxModel::rowCountWithWhere(QXOutboxEntry::byKey(key)) == 0)
        return QXOutboxEntry::record(key, QXOutbox::kLink, move.family, move.noteId, {}, kMove,
                                     move.noteId, payload);
    return QXOutboxModel::updateToDBWithSet(DBWhere("payload = ?", {qx::Value(payload)}),
                                            QXOutboxEntry::byKey(key));
}

} // namespace

bool QXOutbox::moveMade(const std::string& family, const std::string& noteId,
                        const std::string& origin) {
    // An open entry keeps its origin (what the server held before any of its moves) and counts
    // one more move: the answer of an earlier one settles nothing.
    Move move = openMove(family, noteId).value_or(Move{family, noteId, origin, {}});
    ++move.made;
    return write(move);
}

bool QXOutbox::moveLeaving(const std::string& family, const std::string& noteId,
                           const std::string& folderId) {
    Move move = openMove(family, noteId).value_or(Move{family, noteId, {}, {}});
    if (std::find(move.sent.begin(), move.sent.end(), folderId) == move.sent.end())
        move.sent.push_back(folderId);
    return write(move);
}

bool QXOutbox::moveSettled(const std::string& family, const std::string& noteId) {
    return QXOutboxModel::deleteWithWhere(QXOutboxEntry::byKey(moveKey(family, noteId)));
}

std::optional<QXOutbox::Move> QXOutbox::openMove(const std::string& family,
                                                 const std::string& noteId) {
    auto entry =
        QXOutboxModel::searchSingleWithWhere(QXOutboxEntry::byKey(moveKey(family, noteId)));
    if (!entry) return std::nullopt;
    return moveOf(*entry);
}

std::vector<QXOutbox::Move> QXOutbox::openMoves() {
    std::vector<Move> moves;
    for (const auto& entry :
         QXOutboxModel::searchWithWhere(DBWhere("op = ?", {qx::Value(kMove)}), "made_at"))
        moves.push_back(moveOf(*entry));
    return moves;
}

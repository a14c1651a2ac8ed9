#pragma once
#include <string>

// One text naming a note or an item of the signed-in user's tables: its table, its note's id
// and, for an item, its own id. For per-record bookkeeping kept in memory.
template <class Record> std::string QXRecordKey(const Record& record) {
    std::string key = Record::getTableName() + '\n' + record.note_id;
    if constexpr (requires { record.chunk_id; }) key += '\n' + record.chunk_id;
    return key;
}

// The turn (QXUpdateTurns) a local note's create holds until its answer is stored, named by the
// note's temporary id: what must wait for that create joins it.
template <class Note> std::string QXCreateTurnKey(const std::string& localId) {
    return "create\n" + Note::getTableName() + '\n' + localId;
}

#pragma once
#include <string>

// One text naming a note or an item of the signed-in user's tables: its table, its note's id
// and, for an item, its own id. For per-record bookkeeping kept in memory.
template <class Record> std::string QXRecordKey(const Record& record) {
    std::string key = Record::getTableName() + '\n' + record.note_id;
    if constexpr (requires { record.chunk_id; }) key += '\n' + record.chunk_id;
    return key;
}

#pragma once
#include "model/QXTodoChunksModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SQLResultSet;

// What the item table shows of a to-do item: the columns a row paints and orders by, read
// straight from a statement (no record mapping, no body parse). The table holds tens of
// thousands of these; the full record (body, reminder channels, repeat rule) is read by key
// only for the item that opens or that an action starts on (record()).
struct QXTodoChunkRow {
    std::string note_id;
    std::string chunk_id;
    std::string content_text;
    // The flags as the check button shows them ("on" or not).
    bool done = false;
    bool closed = false;
    // The repeat rule's name ("" without one).
    std::string constant_pattern;
    // What else the repeat text needs. A row read by the loader leaves these out (the sorted
    // statement is faster with fewer values, and most rows have no rule): the table reads its
    // record by key when such a row is first painted. A row made from a record has them.
    bool repeatValues = false;
    std::string constant_at;
    std::string notify_sms;
    std::string notify_popup;
    std::int64_t notify_hour = 0;
    std::int64_t notify_minute = 0;

    // The select list of the columns above, on the item table aliased as `alias`, in the
    // order fromResult reads them.
    static std::string columns(const std::string& alias);
    // The row of the result's current step (columns() first in the select list).
    static QXTodoChunkRow fromResult(const SQLResultSet& set);
    // Runs a select of columns() (the item table written "@t") and gives its rows in order;
    // none when the statement fails.
    static std::vector<std::shared_ptr<const QXTodoChunkRow>>
    select(const std::string& sql, const std::vector<qx::Value>& arguments);

    // The row a full record shows (after an edit, a pin, an add).
    static std::shared_ptr<const QXTodoChunkRow> of(const QXTodoChunksModel& item);
    // The item's full record as stored now; nullptr when it is gone.
    std::shared_ptr<QXTodoChunksModel> record() const;

    bool finished() const { return done || closed; }
    // A record carrying only what the repeat text reads (for the rules that work on records).
    QXTodoChunksModel repeatProbe() const;
};

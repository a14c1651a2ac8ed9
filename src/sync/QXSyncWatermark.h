#pragma once
#include "model/QXLatestUpdateTimeModel.h"

#include <cstdint>
#include <optional>

// The per-kind watermarks of the incremental pulls: one row per user in the watermark table.
//
// A watermark only ever holds an update_at that a server reply carried (a pull's records or the
// full download's), and only moves forward: local values (a note's time of an unacknowledged
// edit, the local clock) never enter it, so another client's change is never skipped.
class QXSyncWatermark {
public:
    using Kind = QXLatestUpdateTimeModel::Kind;

    // The kind's watermark, 0 when nothing was pulled yet. Makes the user's one row when there
    // is none (all fields 0) and folds extra rows of earlier builds into the first. None when
    // nobody is signed in or the table cannot be written.
    static std::optional<std::int64_t> read(Kind kind);
    // Raises the kind's watermark to value when it is larger; never lowers it. Runs in the
    // caller's transaction when there is one (a pull stores its rows and the watermark together).
    static bool advance(Kind kind, std::int64_t value);

private:
    static bool ensureOneRow();
};

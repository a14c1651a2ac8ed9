#pragma once
#include <string>

// The version a pending change started from, kept on the row as a digest (a note's base_body,
// an item's base_writing), so that a newer server copy is judged by what each side changed.
// A change about to be stored from `record`, a copy of the version its update_at names, takes it
// from the stored row when that row names the same version: the row's own digest when clean,
// its base when pending or marked deleted; none otherwise (a copy of another version, or a row
// the server does not hold yet).
template <class Record, class Digest>
void QXTakeBaseOfChange(Record& record, const Record* stored, std::string Record::*base,
                        Digest digest) {
    if (!stored || stored->isLocal || stored->update_at != record.update_at)
        (record.*base).clear();
    else if (stored->isUpdate || stored->delete_at != 0)
        record.*base = stored->*base;
    else
        record.*base = digest(*stored);
}

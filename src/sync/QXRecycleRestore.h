#pragma once
#include "sync/QXOutbox.h"

#include <string>

class QXRecycleModel;

// A note of the recycle bin made a local note again (the next push sends it), in one
// transaction: a failure leaves the record in the bin and no half-made note.
//
// The note keeps the record's id only when the server never confirmed it (its delete mark still
// holds the temporary id): the delete waiting for its create is cancelled, and the create, sent
// again by that id, names the server's note, which stays. Any other note may be deleted on the
// server (its delete answered, pulled, or on its way): it comes back as a new note under a new
// temporary id, with new ids for its items, and an open mark still settles the old note's
// deletion there. Its items come back with it, except those the user deleted (their rows
// marked), whether or not the server ever confirmed their create: those stay deleted.
// It goes back into the folder it was filed in when that folder is still here (the next push
// sends the move after the note's create); otherwise it comes back in no folder.
class QXRecycleRestore {
public:
    // False (nothing changed) when the record is gone, has no note id, or a write fails.
    // `restoredId`, when given, takes the id the note is stored under now.
    static bool restore(const std::string& noteId, std::string* restoredId = nullptr);

    // The server refused the user's delete of the record's note and holds it live: the note
    // comes back as it was, under its id, with the state `row` kept of it (its counts, its
    // unpushed change; clean when nothing was kept), its items as they were (with their own
    // pending work), and in its folder while that folder is still here. Inside the caller's
    // transaction; false (nothing changed) when a write fails.
    static bool takeBack(const QXRecycleModel& record, const QXOutbox::DeletedRow& row);
};

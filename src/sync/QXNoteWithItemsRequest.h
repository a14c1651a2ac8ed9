#pragma once
#include "sync/QXCountdown.h"
#include "sync/QXItemRequests.h"
#include "sync/QXNoteRequests.h"

#include <functional>
#include <memory>
#include <vector>

// A note created together with its items (to-do and timeline notes), made as the screens make
// one: the note's create, then each item's, over the note kind's traits and its items' (as
// QXNoteRequests and QXItemRequests).
// - The note's create (QXNoteCreate) stores it at once, pending under its temporary id, and
//   sends it through its lane; each item's create (QXItemRequests::create) stores the item at
//   once under that id and waits in the note's lane, leaving under the server's id once the
//   note's answer is stored, in the order given.
// - Each answer settles only its own record's create and writes only what the server decided
//   onto the stored row. A lost answer or a refusal leaves the rows pending and their creates
//   owed: the next push sends them again by their temporary ids, which the server answers with
//   what it holds.
// The completion runs once, after the note's create and every item's: YES when each was
// created on the server; the note create's reply; the stored note.
template <class NoteTraits, class ItemTraits> class QXNoteWithItemsRequest {
public:
    using Note = typename NoteTraits::Note;
    using Item = typename ItemTraits::Item;
    using NotePtr = std::shared_ptr<Note>;
    using ItemPtr = std::shared_ptr<Item>;
    using NoteDone = std::function<void(bool ok, const qx::Value& reply, NotePtr note)>;

    static void create(NotePtr note, std::vector<ItemPtr> items, NoteDone done) {
        QXOnce<bool, const qx::Value&, NotePtr> once(std::move(done));
        if (!note) return once(false, qx::Value(), note);
        std::erase(items, nullptr);
        auto reply = std::make_shared<qx::Value>();
        auto finish = QXCountdown(items.size() + 1, [note, reply, once](bool ok) {
            once(ok, *reply, QXNoteRequests<NoteTraits>::storedOr(note));
        });
        const std::string localId = storeNote(note, reply, finish);
        for (const auto& item : items) {
            // Under the note's id as it stands (the server's, when its create was answered).
            item->note_id = localId;
            QXItemRequests<ItemTraits>::create(item,
                                               [finish](bool ok, const ItemPtr&) { finish(ok); });
        }
    }

private:
    // Starts the note's create, which stores it before anything leaves; answers the id it was
    // stored under.
    static std::string storeNote(const NotePtr& note, const std::shared_ptr<qx::Value>& reply,
                                 const std::function<void(bool)>& finish) {
        fillDefaults(*note);
        if (note->note_id.empty()) note->note_id = QXTemporaryId::nextUnused<Note>("note_id");
        const std::string localId = note->note_id;
        QXNoteRequests<NoteTraits>::create(
            note, [reply, finish](bool ok, const qx::Value& answer, const NotePtr&) {
                *reply = answer;
                finish(ok);
            });
        return localId;
    }

    // What the caller left unset takes the values the screens give a new note.
    static void fillDefaults(Note& note) {
        if (note.theme.empty()) note.theme = "theme1";
        if (note.privacy.empty()) note.privacy = "off";
        if (note.top.empty()) note.top = "off";
        if (note.visibility.empty()) note.visibility = "on";
        if (note.create_at < 1) note.create_at = QXDate::nowMicrosecondsTimeInterval();
    }
};

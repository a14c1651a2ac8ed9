// The item edits of the driver: add, edit, check off and delete the items of a to-do or
// timeline note, as the note's screen does.
#include "DriverEdits.h"
#include "DriverLookup.h"
#include "DriverRecordText.h"
#include "DriverRequests.h"

#include "model/QXDate.h"

using namespace DriverRecordText;

// Does one item edit for one kind of note. False means that this kind has no such note or item, or
// cannot do the operation, and lets itemEdit() try the next kind.
template <class R> bool DriverEdits::itemOp(const DriverEdit& edit, std::string& outcome) {
    using Op = DriverEdit::Op;
    using Item = typename R::Item;
    auto note = DriverLookup::note<typename R::Note>(edit.name);
    if (!note) return false;
    if (edit.op == Op::AddItem) {
        auto item = std::make_shared<Item>();
        item->note_id = note->note_id;
        item->setContent(contentOf(edit.text));
        // Decided at compile time, so an item type without these fields still builds.
        if constexpr (R::kHasDone) {
            item->done = "off";
            item->closed = "off";
            item->top = "off";
            // Sorting downwards makes the single result the item with the highest sort: after 4
            // the new item gets 5, and in a note without items it gets 1. Deleted items that are
            // still stored count too, as the query does not leave them out.
            auto last = Item::searchSingleWithWhere(
                DBWhere("note_id = ?", {qx::Value(note->note_id)}), "sort desc");
            item->sort = last ? last->sort + 1 : 1;
        }
        auto done = expect();
        R::create(item, handler(done));
        outcome = settle(done) && !item->isLocal ? "ok" : "pending";
        return true;
    }
    // "item TITLE TEXT" edits the first item; the other forms name theirs.
    auto item =
        edit.op == Op::Item
            ? Item::searchSingleWithWhere(
                  DBWhere("note_id = ? and ifnull(delete_at, 0) = 0", {qx::Value(note->note_id)}),
                  "create_at, chunk_id")
            : DriverLookup::item<Item>(note->note_id, edit.target);
    if (!item) return false;
    // Runs for each operation except adding, so a check or a delete also prints the item's text
    // first.
    saw(edit, item->content());
    auto done = expect();
    switch (edit.op) {
    case Op::DeleteItem:
        R::remove(item, handler(done));
        outcome = settle(done) ? "ok" : "failed";
        return true;
    case Op::Check:
        if constexpr (R::kHasDone) {
            // An item at "off" turns "on" and gets the current time; one at "on" goes back to
            // "off" and its time to 0.
            const bool doneNow = item->done != "on";
            item->done = doneNow ? "on" : "off";
            item->done_at = doneNow ? QXDate::nowMicrosecondsTimeInterval() : 0;
            R::update(item, handler(done));
            outcome = pendingWord(settle(done), *item) + " done " + item->done;
            return true;
        }
        return false;
    default: // Item, ItemEdit
        item->setContent(contentOf(edit.text));
        R::update(item, handler(done));
        outcome = pendingWord(settle(done), *item);
        return true;
    }
}

// The template's body is in this source file, while DriverEdits.cpp calls it too. Without these
// two instantiations that call would not link.
template bool DriverEdits::itemOp<TodoItemRequests>(const DriverEdit&, std::string&);
template bool DriverEdits::itemOp<TimelineItemRequests>(const DriverEdit&, std::string&);

bool DriverEdits::itemEdit(const DriverEdit& edit, std::string& outcome, std::string& error) {
    // To-do notes are tried first. If one has the right name but not the item, the search still
    // goes on to the timeline notes.
    if (itemOp<TodoItemRequests>(edit, outcome) || itemOp<TimelineItemRequests>(edit, outcome))
        return true;
    return missing(edit, "item of note \"" + edit.name + "\"", error);
}

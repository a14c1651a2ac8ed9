#pragma once
#include "model/QXDate.h"
#include "platform/foundation/Value.h"
#include "sync/QXNoteBase.h"
#include "sync/QXOutbox.h"
#include "sync/QXOwedFields.h"
#include "sync/QXRecordStore.h"

#include <string>

// A pin an earlier build stored as a change of the note's body went with the full update, which
// no longer carries it. Such a row is pending with no pin owed, and its base (that build wrote
// the pin into it) names the pin the server held: where the row's pin differs, it is owed now and
// goes by its own request (QXNotePin). The pin leaves the base either way, so a row is looked at
// once; only rows whose base names a pin are read (a push reads no row once they are adopted).
// Run before the owed pins are sent; false when it could not be stored.
template <class Note> bool QXAdoptEarlierPins(const std::string& family) {
    return QXRecordStore::inTransaction([&] {
        for (const auto& row :
             Note::searchWithWhere(DBWhere("isLocal = 0 and isUpdate = 1 and delete_at = 0 and "
                                           "instr(base_body, '\"top\"') > 0"))) {
            auto base = QXNoteBase::parse(row->base_body);
            if (!base || !base->contains("top")) continue;
            const std::string pin = QXOwedPin::of(*row).top;
            if (base->get("top").stringOr() != QXNoteBase::digestOf(qx::Value(pin)) &&
                !QXOutbox::isFieldOwed(QXOwedPin::kOwed, family, row->note_id) &&
                !QXOutbox::fieldOwed(QXOwedPin::kOwed, family, row->note_id,
                                     QXDate::nowMicrosecondsTimeInterval()))
                return false;
            base->remove("top");
            base->remove("top_at");
            row->base_body = qx::Value(std::move(*base)).toJSON().value_or(std::string());
            if (!row->updateToDB()) return false;
        }
        return true;
    });
}

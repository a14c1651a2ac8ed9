#pragma once
#include "sync/QXCurrentNoteId.h"

#include <string>

namespace qx::test {

// The server id that replaced a temporary note id in this run; empty when none did.
inline std::string replacementOf(const std::string& noteId) {
    const std::string current = QXCurrentNoteId::of(noteId);
    return current == noteId ? std::string() : current;
}

} // namespace qx::test

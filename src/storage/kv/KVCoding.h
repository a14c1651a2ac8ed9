#pragma once
#include "platform/foundation/Object.h"
#include "platform/runtime/Coder.h"

// Archiving a record property by property under the property names (the coding allowed and
// ignored names of KVClass filter them).
namespace KVCoding {

// Writes every mapped property whose value is not nil.
void kv_encode(const qx::Object& object, qx::Coder& coder);
// Reads each mapped property from its name, else from "_" + name; a missing one keeps its value.
void kv_decode(qx::Object& object, const qx::Coder& coder);

} // namespace KVCoding

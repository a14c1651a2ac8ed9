#pragma once
#include "platform/foundation/Value.h"

#include <string>

// The texts the driver writes into records and the words it reports for them.
namespace DriverRecordText {

// A note's or item's content holding `text`.
inline std::string contentOf(const std::string& text) {
    qx::Dictionary content{{"text", qx::Value(text)}};
    return qx::Value(content).toJSON().value_or("{}");
}

// The outcome word of a create or edit: stored and acknowledged, or left pending.
template <class Record> std::string pendingWord(bool ok, const Record& record) {
    return ok && !record.isLocal && !record.isUpdate ? "ok" : "pending";
}

} // namespace DriverRecordText

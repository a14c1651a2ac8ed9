#pragma once
#include "platform/foundation/Value.h"
#include "storage/kv/KVKeyValue.h"

#include <memory>

// The JSON conversions of the records that live only as JSON (account, device, share): the
// key-value mapping with JSON keys equal to the property names, typed for the record class.
class QXJsonRecordCoding {
public:
    // The record made from a JSON map; none (and the mapping's kv_error) for anything else.
    template <class Record>
    static std::shared_ptr<Record> recordWithKeyValues(const qx::Value& keyValues) {
        return std::dynamic_pointer_cast<Record>(
            KVKeyValue::kv_objectWithKeyValues(Record::staticClass(), keyValues));
    }

    // The record's properties as a JSON map.
    template <class Record> static qx::Dictionary keyValuesOf(const Record& record) {
        // The mapping takes a shared record; a record held by value is copied for it.
        std::shared_ptr<const qx::Object> self = record.weak_from_this().lock();
        if (!self) self = std::make_shared<Record>(record);
        qx::Value v =
            KVKeyValue::kv_keyValues(qx::Value(std::const_pointer_cast<qx::Object>(self)));
        return v.dictionary() ? *v.dictionary() : qx::Dictionary();
    }
};

/*
 * Holds one share link as plain fields that start empty or zero. kv_objectWithKeyValues builds an
 * object from a JSON map and kv_keyValues gives the map back, so the field names double as the
 * property names registered for the class.
 */
#pragma once
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Declare.h"

#include <cstdint>
#include <memory>
#include <string>

// A share link of a note, made from and sent as JSON; never stored.
class QXShareModel : public qx::Object {
    QX_OBJECT(QXShareModel, qx::Object)
public:
    std::string share_id;
    std::string share_type;
    std::string share_link;
    std::string access_pwd;
    std::string validity_type;
    std::string validity_duration;
    std::int64_t remaining_days = 0;
    std::string note_id;
    std::string note_title;
    std::string note_type;
    std::int64_t create_at = 0;
    std::int64_t expire_at = 0;
    signed char is_expired = 0;
    signed char is_note_deleted = 0;

    static std::shared_ptr<QXShareModel> kv_objectWithKeyValues(const qx::Value& keyValues);
    qx::Dictionary kv_keyValues() const;
};

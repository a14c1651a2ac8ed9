// The records that travel as JSON only: devices and shares.
#include "model/QXDeviceModel.h"
#include "model/QXShareModel.h"

#include "storage/kv/KVKeyValue.h"

namespace {
// The cast gives null when the mapping makes no record or one of another class, so the result can
// be null.
template <class T> std::shared_ptr<T> fromJSON(const qx::Value& keyValues) {
    return std::dynamic_pointer_cast<T>(
        KVKeyValue::kv_objectWithKeyValues(T::staticClass(), keyValues));
}
template <class T> qx::Dictionary toJSON(const T& record) {
    // A record already owned by a shared_ptr is passed on as itself. For one on the stack or held
    // by value lock gives null, and a shared copy stands in for it during the conversion.
    std::shared_ptr<const qx::Object> self = record.weak_from_this().lock();
    if (!self) self = std::make_shared<T>(record);
    qx::Value v = KVKeyValue::kv_keyValues(qx::Value(std::const_pointer_cast<qx::Object>(self)));
    // A result that is not a map becomes an empty dictionary, so the caller cannot tell a failed
    // conversion from a record without entries.
    return v.dictionary() ? *v.dictionary() : qx::Dictionary();
}
} // namespace

std::shared_ptr<QXDeviceModel> QXDeviceModel::kv_objectWithKeyValues(const qx::Value& keyValues) {
    return fromJSON<QXDeviceModel>(keyValues);
}
qx::Dictionary QXDeviceModel::kv_keyValues() const {
    return toJSON(*this);
}

std::shared_ptr<QXShareModel> QXShareModel::kv_objectWithKeyValues(const qx::Value& keyValues) {
    return fromJSON<QXShareModel>(keyValues);
}
qx::Dictionary QXShareModel::kv_keyValues() const {
    return toJSON(*this);
}

// The mapping uses these property names as JSON keys, so renaming a field here also changes the
// JSON read and written.
QX_DEFINE_CLASS(QXDeviceModel, QX_PROPERTY(device_id), QX_PROPERTY(device_name),
                QX_PROPERTY(login_at), QX_PROPERTY(host), QX_PROPERTY(device_type))

QX_DEFINE_CLASS(QXShareModel, QX_PROPERTY(share_id), QX_PROPERTY(share_type),
                QX_PROPERTY(share_link), QX_PROPERTY(access_pwd), QX_PROPERTY(validity_type),
                QX_PROPERTY(validity_duration), QX_PROPERTY(remaining_days), QX_PROPERTY(note_id),
                QX_PROPERTY(note_title), QX_PROPERTY(note_type), QX_PROPERTY(create_at),
                QX_PROPERTY(expire_at), QX_PROPERTY(is_expired), QX_PROPERTY(is_note_deleted))

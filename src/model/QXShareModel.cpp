/*
 * Converts a share link from and to JSON by handing both directions to QXJsonRecordCoding. The
 * class is registered with QX_DEFINE_CLASS, not as a record, because it has no table; its property
 * list names the fields.
 */
#include "model/QXShareModel.h"

#include "model/QXJsonRecordCoding.h"

std::shared_ptr<QXShareModel> QXShareModel::kv_objectWithKeyValues(const qx::Value& keyValues) {
    return QXJsonRecordCoding::recordWithKeyValues<QXShareModel>(keyValues);
}

qx::Dictionary QXShareModel::kv_keyValues() const {
    return QXJsonRecordCoding::keyValuesOf(*this);
}

QX_DEFINE_CLASS(QXShareModel, QX_PROPERTY(share_id), QX_PROPERTY(share_type),
                QX_PROPERTY(share_link), QX_PROPERTY(access_pwd), QX_PROPERTY(validity_type),
                QX_PROPERTY(validity_duration), QX_PROPERTY(remaining_days), QX_PROPERTY(note_id),
                QX_PROPERTY(note_title), QX_PROPERTY(note_type), QX_PROPERTY(create_at),
                QX_PROPERTY(expire_at), QX_PROPERTY(is_expired), QX_PROPERTY(is_note_deleted))

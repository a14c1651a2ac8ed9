/*
 * Turns device entries into JSON maps and back by handing both directions to QXJsonRecordCoding,
 * and registers the five fields with the runtime class.
 */
#include "model/QXDeviceModel.h"

#include "model/QXJsonRecordCoding.h"

std::shared_ptr<QXDeviceModel> QXDeviceModel::kv_objectWithKeyValues(const qx::Value& keyValues) {
    return QXJsonRecordCoding::recordWithKeyValues<QXDeviceModel>(keyValues);
}

qx::Dictionary QXDeviceModel::kv_keyValues() const {
    return QXJsonRecordCoding::keyValuesOf(*this);
}

QX_DEFINE_CLASS(QXDeviceModel, QX_PROPERTY(device_id), QX_PROPERTY(device_name),
                QX_PROPERTY(login_at), QX_PROPERTY(host), QX_PROPERTY(device_type))

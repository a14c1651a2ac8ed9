/*
 * Archives an account and converts it to and from JSON maps by handing the whole object to shared
 * coders, so no field is handled by hand here. Decoding starts from a default account and fills it
 * in.
 */
#include "model/QXAccountModel.h"

#include "model/QXJsonRecordCoding.h"
#include "storage/kv/KVCoding.h"
#include "storage/kv/KVKeyValue.h"

void QXAccountModel::encodeWithCoder(qx::Coder& coder) const {
    KVCoding::kv_encode(*this, coder);
}

std::shared_ptr<QXAccountModel> QXAccountModel::initWithCoder(const qx::Coder& coder) {
    auto account = std::make_shared<QXAccountModel>();
    KVCoding::kv_decode(*account, coder);
    return account;
}

std::shared_ptr<QXAccountModel> QXAccountModel::kv_objectWithKeyValues(const qx::Value& keyValues) {
    return QXJsonRecordCoding::recordWithKeyValues<QXAccountModel>(keyValues);
}

qx::Dictionary QXAccountModel::kv_keyValues() const {
    return QXJsonRecordCoding::keyValuesOf(*this);
}

// Lists all the data members. The names double as archive keys, so renaming one changes the key it
// is stored under.
QX_DEFINE_CLASS(QXAccountModel, QX_PROPERTY(username), QX_PROPERTY(user_id), QX_PROPERTY(nickname),
                QX_PROPERTY(role), QX_PROPERTY(sms_count), QX_PROPERTY(sms_phonenumber),
                QX_PROPERTY(create_at), QX_PROPERTY(login_at), QX_PROPERTY(expire_at),
                QX_PROPERTY(session_id), QX_PROPERTY(password), QX_PROPERTY(salt))

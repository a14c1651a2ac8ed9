#include "model/QXAccountModel.h"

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
    return std::dynamic_pointer_cast<QXAccountModel>(
        KVKeyValue::kv_objectWithKeyValues(staticClass(), keyValues));
}

qx::Dictionary QXAccountModel::kv_keyValues() const {
    // The mapping takes a shared record; a record held by value is copied for it.
    std::shared_ptr<const qx::Object> self = weak_from_this().lock();
    if (!self) self = std::make_shared<QXAccountModel>(*this);
    qx::Value v = KVKeyValue::kv_keyValues(qx::Value(std::const_pointer_cast<qx::Object>(self)));
    return v.dictionary() ? *v.dictionary() : qx::Dictionary();
}

QX_DEFINE_CLASS(QXAccountModel, QX_PROPERTY(username), QX_PROPERTY(user_id), QX_PROPERTY(nickname),
                QX_PROPERTY(role), QX_PROPERTY(sms_count), QX_PROPERTY(sms_phonenumber),
                QX_PROPERTY(create_at), QX_PROPERTY(login_at), QX_PROPERTY(expire_at),
                QX_PROPERTY(session_id), QX_PROPERTY(password), QX_PROPERTY(salt))

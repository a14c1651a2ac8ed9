#pragma once
#include "platform/foundation/Object.h"
#include "platform/runtime/Coder.h"
#include "platform/runtime/Declare.h"

#include <memory>
#include <string>

// The signed-in account, built from the sign-in reply and archived to "Note_Account.data".
// Its user_id names every per-user table and the picture folder.
class QXAccountModel : public qx::Object {
    QX_OBJECT(QXAccountModel, qx::Object)
public:
    std::string username;
    std::string user_id;
    std::string nickname;
    std::string role;
    std::string sms_count;
    std::string sms_phonenumber;
    std::string create_at;
    std::string login_at;
    std::string expire_at;
    std::string session_id;
    std::string password;
    std::string salt;

    // Archiving property by property under the property names.
    void encodeWithCoder(qx::Coder& coder) const;
    static std::shared_ptr<QXAccountModel> initWithCoder(const qx::Coder& coder);

    // From a JSON map (the sign-in reply); keys that are not fields are dropped.
    static std::shared_ptr<QXAccountModel> kv_objectWithKeyValues(const qx::Value& keyValues);
    qx::Dictionary kv_keyValues() const;
};

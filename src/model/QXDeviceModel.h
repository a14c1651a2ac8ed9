#pragma once
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Declare.h"

#include <memory>
#include <string>

// A device on which the account is signed in, as the devices reply lists it (JSON only).
class QXDeviceModel : public qx::Object {
    QX_OBJECT(QXDeviceModel, qx::Object)
public:
    std::string device_id;
    std::string device_name;
    std::string login_at;
    std::string host;
    std::string device_type;

    static std::shared_ptr<QXDeviceModel> kv_objectWithKeyValues(const qx::Value& keyValues);
    qx::Dictionary kv_keyValues() const;
};

#pragma once
#include "platform/foundation/Value.h"

#include <string>

// Reading the notes server's replies: every reply is a JSON object with "code" and "msg"; the
// code of success is "OperationSuccess". A success reply must also carry what the request's
// Part reads, with the right JSON type: one that does not is treated as a refusal (shown with
// kInvalidReplyMessage), never half-used.
class QXServerReply {
public:
    static constexpr const char* kOperationSuccess = "OperationSuccess";
    // The text shown when a success reply lacks what it must carry.
    static constexpr const char* kInvalidReplyMessage = "服务器返回的数据有误，请稍后重试";

    static std::string code(const qx::Value& reply);
    static std::string msg(const qx::Value& reply);
    static bool isSuccess(const qx::Value& reply);

    // Whether reply[key] is a string (non-empty when nonEmpty), a number, a boolean, an
    // object or an array.
    static bool hasString(const qx::Value& object, const char* key, bool nonEmpty = false);
    static bool hasNumber(const qx::Value& object, const char* key);
    static bool hasBoolean(const qx::Value& object, const char* key);
    static bool hasObject(const qx::Value& object, const char* key);
    static bool hasArray(const qx::Value& object, const char* key);
};

/*
 * Reads fields of a JSON reply without assuming their type: a value of the wrong type reads as an
 * empty string or as false. Success needs both a dictionary and the success code.
 */
#include "sync/QXServerReply.h"

using qx::Value;

std::string QXServerReply::code(const Value& reply) {
    const std::string* text = reply["code"].string();
    return text ? *text : std::string();
}

std::string QXServerReply::msg(const Value& reply) {
    const std::string* text = reply["msg"].string();
    return text ? *text : std::string();
}

bool QXServerReply::isSuccess(const Value& reply) {
    return reply.isDictionary() && code(reply) == kOperationSuccess;
}

bool QXServerReply::hasString(const Value& object, const char* key, bool nonEmpty) {
    const std::string* text = object[key].string();
    return text && (!nonEmpty || !text->empty());
}

// A JSON boolean is held as a qx::Number as well, so true has to be ruled out here; hasBoolean is
// the opposite test on the same type.
bool QXServerReply::hasNumber(const Value& object, const char* key) {
    const qx::Number* number = object[key].number();
    return number && !number->isBoolean();
}

bool QXServerReply::hasBoolean(const Value& object, const char* key) {
    const qx::Number* number = object[key].number();
    return number && number->isBoolean();
}

bool QXServerReply::hasObject(const Value& object, const char* key) {
    return object[key].isDictionary();
}

bool QXServerReply::hasArray(const Value& object, const char* key) {
    return object[key].isArray();
}

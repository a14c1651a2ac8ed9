/*
 * Builds the client's two kinds of error and reads the message back under the key it was stored
 * with.
 */
#include "objectstore/CSClientError.h"

qx::Error CSClientError(std::int64_t code, std::string message) {
    return qx::Error(CSClientErrorDomain, code,
                     qx::Dictionary{{CSErrorMessageKey, qx::Value(std::move(message))}});
}

qx::Error CSServerError(std::int64_t httpStatus, qx::Dictionary userInfo) {
    // Status 404 becomes code -404.
    return qx::Error(CSServerErrorDomain, -httpStatus, std::move(userInfo));
}

std::string CSErrorMessage(const qx::Error& error) {
    return error.userInfo.get(CSErrorMessageKey).stringOr();
}

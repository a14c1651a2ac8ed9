#include "objectstore/CSFederationToken.h"

#include <cstdio>

std::string CSFederationToken::expirationTimeInGMTFormat() const {
    std::lock_guard guard(lock_);
    return expirationTimeInGMTFormat_;
}

void CSFederationToken::setExpirationTimeInGMTFormat(std::string text) {
    std::lock_guard guard(lock_);
    expirationTimeInGMTFormat_ = std::move(text);
}

std::string CSFederationToken::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "CSFederationToken<" + std::string(address) + ">:{AccessKeyId: " + tAccessKey +
           "\nAccessKeySecret: " + tSecretKey + "\nSecurityToken: " + tToken +
           "\nExpiration: " + expirationTimeInGMTFormat() + "}";
}

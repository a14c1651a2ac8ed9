/*
 * Gives locked access to the expiry text and builds a printable summary of the credential;
 * description() gets that text through its locking getter, so it must not already hold the
 * non-recursive lock_.
 */
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSLog.h"

std::string CSFederationToken::expirationTimeInGMTFormat() const {
    std::lock_guard guard(lock_);
    return expirationTimeInGMTFormat_;
}

void CSFederationToken::setExpirationTimeInGMTFormat(std::string text) {
    std::lock_guard guard(lock_);
    expirationTimeInGMTFormat_ = std::move(text);
}

std::string CSFederationToken::description() const {
    return "CSFederationToken<" + cs_addressText(this) + ">:{AccessKeyId: " + tAccessKey +
           "\nAccessKeySecret: " + tSecretKey + "\nSecurityToken: " + tToken +
           "\nExpiration: " + expirationTimeInGMTFormat() + "}";
}

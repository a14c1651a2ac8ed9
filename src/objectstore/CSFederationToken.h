#pragma once
#include "platform/foundation/Object.h"

#include <cstdint>
#include <mutex>
#include <string>

// A temporary credential: key pair, security token (sent as "x-cs-security-token") and expiry.
class CSFederationToken : public qx::Object {
public:
    std::string tAccessKey;
    std::string tSecretKey;
    std::string tToken;
    // Expiry in milliseconds since 1970 (UTC); 0 when unknown.
    std::int64_t expirationTimeInMilliSecond = 0;

    // The expiry as the token service wrote it ("yyyy-MM-dd'T'HH:mm:ssZ"); cleared once it has
    // been converted into expirationTimeInMilliSecond. Read and written under a lock.
    std::string expirationTimeInGMTFormat() const;
    void setExpirationTimeInGMTFormat(std::string text);

    std::string className() const override { return "CSFederationToken"; }
    std::string description() const override;

private:
    mutable std::mutex lock_;
    std::string expirationTimeInGMTFormat_;
};

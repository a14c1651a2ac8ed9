#pragma once
#include "platform/foundation/Data.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// A key and certificate made at test time.
struct Identity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
    Data der() const;
};

// A certificate authority and certificates it signs, all made fresh in memory.
class TestCertificates {
public:
    TestCertificates();
    const Identity& authority() const { return ca_; }
    // Signed by the authority, valid for the given DNS names and 127.0.0.1.
    Identity serverFor(const std::vector<std::string>& names,
                       const std::shared_ptr<EVP_PKEY>& key = nullptr) const;
    // Self-signed, for localhost.
    static Identity selfSigned(const std::string& name);
    // Writes the authority's certificate as PEM into path (for SSL_CERT_FILE).
    void writeAuthorityPEM(const std::string& path) const;

private:
    Identity ca_;
};

} // namespace qx::test

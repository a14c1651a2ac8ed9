#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/net/ServerTrust.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

enum NetSSLPinningMode : std::uint64_t {
    NetSSLPinningModeNone = 0,
    NetSSLPinningModePublicKey = 1,
    NetSSLPinningModeCertificate = 2,
};

// Decides whether a server's certificate chain is accepted for a host: the standard evaluation
// with host-name checking, optionally allowing invalid certificates, optionally pinned to known
// certificates or to their public keys.
class NetSecurityPolicy : public qx::Object {
public:
    static std::shared_ptr<NetSecurityPolicy> defaultPolicy();
    // Pinned to certificatesInBundle of the resources folder.
    static std::shared_ptr<NetSecurityPolicy> policyWithPinningMode(NetSSLPinningMode mode);
    static std::shared_ptr<NetSecurityPolicy>
    policyWithPinningMode(NetSSLPinningMode mode, std::set<qx::Data> pinnedCertificates);
    // The bytes of every ".cer" file directly in the folder.
    static std::set<qx::Data> certificatesInBundle(const std::string& folder);

    bool allowInvalidCertificates = false;
    bool validatesDomainName = true;
    NetSSLPinningMode SSLPinningMode = NetSSLPinningModeNone;

    const std::optional<std::set<qx::Data>>& pinnedCertificates() const {
        return pinnedCertificates_;
    }
    // Stores the certificates (DER) and derives their public keys; none clears both.
    void setPinnedCertificates(std::optional<std::set<qx::Data>> certificates);
    const std::optional<std::set<qx::Data>>& pinnedPublicKeys() const { return pinnedPublicKeys_; }

    // True to accept. domain may be none.
    bool evaluateServerTrust(const std::shared_ptr<qx::ServerTrust>& serverTrust,
                             const std::optional<std::string>& domain) const;

    std::shared_ptr<NetSecurityPolicy> copy() const;
    qx::Dictionary encodeWithCoder() const;
    static std::shared_ptr<NetSecurityPolicy> initWithCoder(const qx::Dictionary& archive);
    std::string className() const override { return "NetSecurityPolicy"; }

private:
    std::optional<std::set<qx::Data>> pinnedCertificates_;
    std::optional<std::set<qx::Data>> pinnedPublicKeys_;
};

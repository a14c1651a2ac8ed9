/*
 * Plugs a security policy into the socket transport's TLS handshake: the verifier records a
 * refusal in a flag, and error translation reads that flag to report the policy error in place of
 * the underlying one.
 */
#include "mqtt/MQTTSSLSecurityPolicyTransport.h"

std::function<bool(const std::vector<qx::Data>&)> MQTTSSLSecurityPolicyTransport::peerVerifier() {
    // Cleared on each call, so an earlier refusal cannot relabel a later failure.
    refused_ = false;
    if (!securityPolicy) return {};
    std::weak_ptr<MQTTTransport> weak = weak_from_this();
    auto policy = securityPolicy;
    std::string domain = host;
    return [weak, policy, domain](const std::vector<qx::Data>& chain) {
        bool ok = policy->evaluateServerTrust(chain, domain);
        if (!ok)
            if (auto self = std::static_pointer_cast<MQTTSSLSecurityPolicyTransport>(weak.lock()))
                self->refused_ = true;
        return ok;
    };
}

qx::Error MQTTSSLSecurityPolicyTransport::translateError(const qx::Error& error) {
    if (!refused_) return error;
    return qx::Error::withDescription(
        "MQTT", -9807, "Unable to apply security policy, the SSL connection is insecure!");
}

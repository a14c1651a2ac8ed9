#pragma once
#include "mqtt/MQTTSSLSecurityPolicy.h"
#include "mqtt/MQTTSocketTransport.h"

// A socket transport whose TLS server is judged by a security policy, during the handshake,
// in place of the system's trust evaluation. A refused server fails the connection with the
// error "MQTT" -9807 "Unable to apply security policy, the SSL connection is insecure!".
class MQTTSSLSecurityPolicyTransport : public MQTTSocketTransport {
public:
    std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy;

protected:
    std::function<bool(const std::vector<qx::Data>&)> peerVerifier() override;
    qx::Error translateError(const qx::Error& error) override;

private:
    bool refused_ = false;
};

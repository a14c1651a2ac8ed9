/*
 * Encodes certificates as DER and sets the name a verification must match, by address or by host
 * name depending on whether inet_pton parses it.
 */
#include "platform/net/X509Support.h"

#include <arpa/inet.h>

namespace qx {

Data derOfCertificate(X509* cert) {
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    Data out(static_cast<std::size_t>(len));
    // i2d_X509 moves the pointer it is given past the bytes written, hence the separate p.
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

bool isIPAddressLiteral(const std::string& host) {
    // Sixteen bytes fit an IPv6 address, the larger result; IPv4 fills four.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void expectPeerName(X509_VERIFY_PARAM* param, const std::string& name) {
    if (isIPAddressLiteral(name))
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    else
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
}

} // namespace qx

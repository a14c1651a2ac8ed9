#pragma once
// Internal to the platform layer (OpenSSL is a private dependency): certificate helpers shared
// by server trust evaluation, URL sessions and TLS streams.
#include "platform/foundation/Data.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace qx {

// The DER encoding of a certificate; empty when it cannot be encoded.
Data derOfCertificate(X509* cert);

// True for an IPv4 or IPv6 address literal (which gets no SNI and is matched as an address).
bool isIPAddressLiteral(const std::string& host);

// Makes verification require a certificate for name: an address literal or a host name.
void expectPeerName(X509_VERIFY_PARAM* param, const std::string& name);

} // namespace qx

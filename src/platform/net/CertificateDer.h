#pragma once
// Internal to the platform layer (OpenSSL is a private dependency): converting certificates
// between OpenSSL objects and the DER bytes the rest of the system passes around.
#include "platform/foundation/Data.h"

#include <openssl/x509.h>

namespace qx {

// The DER encoding of a certificate; empty when it cannot be encoded.
Data derOfCertificate(X509* cert);

} // namespace qx

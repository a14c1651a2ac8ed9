/*
 * Encodes a certificate by measuring first, then writing through a pointer that i2d_X509 advances.
 */
#include "CertificateDer.h"

namespace qx {

Data derOfCertificate(X509* cert) {
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    Data out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

} // namespace qx

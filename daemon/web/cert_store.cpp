/*
 * Hands out the service's certificate, key and CA certificate, decoding the stored form again on
 * every call; mode is ignored.
 */
#include "web/cert_store.h"

#include "web/cert_codec.h"
#include "web/embedded_certs.h"

std::string CSSLCertMgmt::GetCertBuffer(int /*mode*/) {
    return DecodeCertBuffer(kStoredServerCertificate);
}

std::string CSSLCertMgmt::GetKeyBuffer(int /*mode*/) {
    return DecodeCertBuffer(kStoredServerKey);
}

std::string CSSLCertMgmt::GetCABuffer() {
    return DecodeCertBuffer(kStoredCACertificate);
}

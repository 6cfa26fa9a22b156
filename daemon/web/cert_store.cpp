#include "cert_store.h"

#include "cert_codec.h"
#include "embedded_certs.h"

std::string CSSLCertMgmt::GetCertBuffer(int /*mode*/) {
    return DecodeCertBuffer(kStoredServerCertificate);
}

std::string CSSLCertMgmt::GetKeyBuffer(int /*mode*/) {
    return DecodeCertBuffer(kStoredServerKey);
}

std::string CSSLCertMgmt::GetCABuffer() {
    return DecodeCertBuffer(kStoredCACertificate);
}

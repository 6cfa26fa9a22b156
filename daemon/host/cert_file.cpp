/*
 * Checks whether a PEM file holds a self-signed certificate from a given issuer. Only the first
 * certificate is read, its subject must equal its issuer, and issuer must occur in the issuer's
 * one-line name.
 */
#include "host/cert_file.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "shared/debug_log.h"

bool IsSelfSignedCertFile(const std::string& path, const std::string& issuer) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "re"), fclose);
    if (!file) {
        VESK_DEBUG(DEBUG_ERROR, "%s could not open", path.c_str());
        return false;
    }
    std::unique_ptr<X509, void (*)(X509*)> certificate(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate) {
        VESK_DEBUG(DEBUG_ERROR, "failed to PEM_read_X509");
        return false;
    }
    if (X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                      X509_get_issuer_name(certificate.get())) != 0) {
        return false;
    }
    VESK_DEBUG(DEBUG_INFO, "self signed");
    char name[512];
    // The one-line form is written into a 512-byte buffer, so a longer name is cut and the search
    // sees only its start.
    X509_NAME_oneline(X509_get_issuer_name(certificate.get()), name, sizeof name);
    return std::string(name).find(issuer) != std::string::npos;
}

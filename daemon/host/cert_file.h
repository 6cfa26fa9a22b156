// The certificate authority file that the daemon registers in the browsers.
#pragma once

#include <string>

// Whether the PEM file at path holds a self-signed certificate whose issuer's
// one-line name contains issuer.
bool IsSelfSignedCertFile(const std::string& path, const std::string& issuer);

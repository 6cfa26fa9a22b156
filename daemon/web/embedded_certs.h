// The web service's certificate, key and CA certificate in their stored form,
// made at build time from certs/ by cert_embed.
#pragma once

extern const char* const kStoredServerCertificate;
extern const char* const kStoredServerKey;
extern const char* const kStoredCACertificate;

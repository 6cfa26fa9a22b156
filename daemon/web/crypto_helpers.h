// OpenSSL wrappers of the web service: SHA-256, RSA encryption with a
// certificate's public key, AES-CBC with a password-derived key, certificate
// checks, and the encrypted, encoded envelope in which the PC log is handed to
// a web page. Byte buffers are std::string; failures are empty results.
#pragma once

#include <openssl/asn1.h>

#include <string>

#include "web/salt_encoder.h"

class CUtilCrypto {
  public:
    // SHA-256 of the text (32 bytes).
    static std::string hashSHA2(const std::string& text);
    // PKCS #1 v1.5 encryption with the certificate's RSA key; empty when the
    // certificate cannot be read or holds no RSA key.
    static std::string encryptRSA(const std::string& pemCertificate, const std::string& plain);
    // Key: SHA-256 of the password (AES-256: all 32 bytes; AES-128: the first
    // 16); IV: the first 16 characters of that digest in upper-case hex.
    static std::string encryptAES128_CBC(const std::string& plain, const std::string& password);
    static std::string encryptAES256_CBC(const std::string& plain, const std::string& password);
    // The inverse, as a page decrypts (wide: AES-256); empty on failure.
    static std::string decryptAES_CBC(const std::string& cipher, const std::string& password,
                                      bool wide);
};

class CCryptoVesk2 {
  public:
    // 1 when the certificate's signature verifies with the CA certificate's
    // key, else 0. Nothing else (chain, dates, names) is checked.
    static int verifyCert(const std::string& pemCertificate, const std::string& pemCA);
    // A self-signed certificate whose issuer's one-line name contains issuer.
    static bool verifyCertFile(const std::string& path, const std::string& issuer,
                               const std::string& unused);
    // AES-256-CBC (selector 2) or AES-128-CBC of the text with the password,
    // then Base64, then the encoder.
    static std::string EncryptData(const std::string& plain, const std::string& password,
                                   CSaltEncoder encoder, int selector);
    // The PC-log envelope; empty when a page certificate is needed and does not
    // verify against the CA.
    static std::string GetDataVer1(const std::string& uniq, const std::string& pageCertificate,
                                   const std::string& key, const std::string& data, int selector,
                                   int secondValue, const std::string& utime, int noRsa,
                                   int noEncryption);
    // Decimal below 5 bytes, else colon-separated upper-case hex; "-" if negative.
    static std::string SerialNumberFromASN1(const ASN1_INTEGER* serial);
};

// The current time in milliseconds, truncated to 32 bits, modulo 100000.
unsigned MillisecondSalt();

/*
 * Implements the crypto helpers over OpenSSL's EVP interfaces, with unique_ptr deleters so every
 * BIO, certificate and context is freed on each return path. One routine, RunAES, covers both AES
 * widths and both directions, deriving its key and IV from the SHA-256 of the password.
 * GetDataVer1 assembles the PC-log envelope as a query string of salt, flags, key, uniq, utime and
 * data. Its key field is RSA-encrypted under a page certificate checked against the stored CA,
 * salt-encoded, or left empty. Uniq and data are AES-encrypted, Base64-encoded and encoded with a
 * table seeded by the millisecond salt, and the whole text is then encoded with a table of seed 8.
 */
#include "web/crypto_helpers.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/time.h>

#include <cstdio>
#include <memory>

#include "host/cert_file.h"
#include "shared/debug_log.h"
#include "shared/text_util.h"
#include "web/cert_store.h"

namespace {

// Adapts a C free function to a unique_ptr deleter, so each holder type is tied to the function
// that releases it.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Holder = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// Reads the first PEM certificate from a memory BIO over the string. It gives null when the BIO
// cannot be made or the text holds no certificate.
X509Holder ReadCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Holder(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Each byte becomes two upper-case hex digits; for example, bytes 0x0A 0xFF give "0AFF". The
// three-character buffer holds the two digits and the terminator.
std::string Hex(const std::string& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes) {
        snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// One pass of AES-CBC with the password's key and IV, either way.
std::string RunAES(const std::string& input, const std::string& password, bool wide, bool encrypt) {
    const std::string digest = CUtilCrypto::hashSHA2(password);
    // The IV is 16 ASCII hex characters, which spell out only the first 8 digest bytes. For
    // example, a digest starting 3A 7F gives an IV starting "3A7F".
    const std::string iv = Hex(digest).substr(0, 16);
    CipherContext context(EVP_CIPHER_CTX_new());
    // A failed hash returns empty text, which the size check catches. AES-128 reads only the first
    // 16 of the 32 key bytes.
    if (!context || digest.size() != 32 ||
        EVP_CipherInit_ex2(context.get(), wide ? EVP_aes_256_cbc() : EVP_aes_128_cbc(),
                           reinterpret_cast<const unsigned char*>(digest.data()),
                           reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0,
                           nullptr) != 1) {
        return std::string();
    }
    // Grows with the text: never a fixed buffer to overrun.
    std::string output(input.size() + 32, '\0');
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
        return std::string();
    }
    // Example: a 20-byte plaintext gets 16 bytes from Update and 16 from Final, which is the
    // padded last block, so the output is 32 bytes.
    output.resize(static_cast<size_t>(written + last));
    return output;
}

}  // namespace

// Two calls within the same millisecond return the same value. The result always lies in 0..99999.
unsigned MillisecondSalt() {
    timeval now;
    gettimeofday(&now, nullptr);
    const auto milliseconds = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                                    static_cast<uint64_t>(now.tv_usec) / 1000);
    return milliseconds % 100000;
}

std::string CUtilCrypto::hashSHA2(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 sets length to 32. On failure the empty result makes RunAES refuse to run.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string CUtilCrypto::encryptRSA(const std::string& pemCertificate, const std::string& plain) {
    X509Holder certificate = ReadCertificate(pemCertificate);
    // X509_get0_pubkey does not transfer ownership, so key stays valid only while certificate is
    // held and is never freed here.
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return std::string();
    }
    PKeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t length = 0;
    // The first EVP_PKEY_encrypt call passes a null output and only reports the needed size. With
    // PKCS #1 v1.5 padding, a plaintext longer than the modulus size minus 11 bytes makes
    // encryption fail, and the result is empty.
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(context.get(), nullptr, &length,
                         reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) != 1) {
        return std::string();
    }
    std::string cipher(length, '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &length,
                         reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) != 1) {
        return std::string();
    }
    // The second call may write fewer bytes than the size it reported, so the string is trimmed to
    // the real count.
    cipher.resize(length);
    return cipher;
}

std::string CUtilCrypto::encryptAES128_CBC(const std::string& plain, const std::string& password) {
    return RunAES(plain, password, false, true);
}

std::string CUtilCrypto::encryptAES256_CBC(const std::string& plain, const std::string& password) {
    return RunAES(plain, password, true, true);
}

std::string CUtilCrypto::decryptAES_CBC(const std::string& cipher, const std::string& password,
                                        bool wide) {
    return RunAES(cipher, password, wide, false);
}

int CCryptoVesk2::verifyCert(const std::string& pemCertificate, const std::string& pemCA) {
    X509Holder certificate = ReadCertificate(pemCertificate);
    X509Holder ca = ReadCertificate(pemCA);
    EVP_PKEY* key = ca ? X509_get0_pubkey(ca.get()) : nullptr;
    // The result is also 0 when either PEM text fails to parse.
    return certificate && key != nullptr && X509_verify(certificate.get(), key) == 1 ? 1 : 0;
}

bool CCryptoVesk2::verifyCertFile(const std::string& path, const std::string& issuer,
                                  const std::string& /*unused*/) {
    return IsSelfSignedCertFile(path, issuer);
}

std::string CCryptoVesk2::EncryptData(const std::string& plain, const std::string& password,
                                      CSaltEncoder encoder, int selector) {
    // Any selector other than 2, including 0 and 1, selects AES-128.
    const std::string cipher = selector == 2 ? CUtilCrypto::encryptAES256_CBC(plain, password)
                                             : CUtilCrypto::encryptAES128_CBC(plain, password);
    return encoder.EncodeString(CSaltEncoder::Base64Encode(cipher));
}

std::string CCryptoVesk2::GetDataVer1(const std::string& uniq, const std::string& pageCertificate,
                                      const std::string& key, const std::string& data, int selector,
                                      int secondValue, const std::string& utime, int noRsa,
                                      int noEncryption) {
    // The outer table always uses seed 8. The inner table's seed is the salt, and that same number
    // is written as the envelope's salt field.
    const CSaltEncoder outer(8);
    const unsigned salt = MillisecondSalt();
    const CSaltEncoder inner(static_cast<int>(salt));

    std::string keyField;
    // With selector 0 the key field stays empty and nothing is encrypted. With noRsa 1 the key is
    // only salt-encoded. Otherwise the page certificate is decoded with the outer table, trimmed
    // and wrapped in PEM armour, and it must verify against the CA or the whole envelope is empty.
    if (selector == 0) {
        keyField.clear();
    } else if (noRsa == 1) {
        keyField = inner.EncodeString(key);
    } else {
        const std::string pem = "-----BEGIN CERTIFICATE-----\n" +
                                TrimText(outer.DecodeString(pageCertificate)) +
                                "\n-----END CERTIFICATE-----";
        if (CCryptoVesk2::verifyCert(pem, CSSLCertMgmt::GetCABuffer()) != 1) {
            return std::string();
        }
        keyField = CSaltEncoder::Base64Encode(CUtilCrypto::encryptRSA(pem, key));
    }
    std::string uniqField;
    std::string dataField;
    if (selector == 0) {
        VESK_DEBUG(DEBUG_INFO, "Does not encrypt PC-LOG data");
        uniqField = CSaltEncoder::Base64Encode(uniq);
        dataField = CSaltEncoder::Base64Encode(data);
    } else {
        // Both fields use key as the AES password and the same salt-seeded encoder.
        uniqField = EncryptData(uniq, key, inner, selector);
        dataField = EncryptData(data, key, inner, selector);
    }
    // Example shape: "salt=4821&ver=1&alg=2&valg=0&norsa=0&noenc=0&key=…&uniq=…&utime=…&data=…",
    // with utime inserted unchanged.
    const std::string text =
        "salt=" + std::to_string(salt) + "&ver=1&alg=" + std::to_string(selector) +
        "&valg=" + std::to_string(secondValue) + "&norsa=" + std::to_string(noRsa) +
        "&noenc=" + std::to_string(noEncryption) + "&key=" + keyField + "&uniq=" + uniqField +
        "&utime=" + utime + "&data=" + dataField;
    return outer.EncodeString(text);
}

std::string CCryptoVesk2::SerialNumberFromASN1(const ASN1_INTEGER* serial) {
    if (serial == nullptr) {
        return std::string();
    }
    // The sign comes from the ASN.1 type; the content bytes hold only the magnitude, most
    // significant byte first.
    const bool negative = ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER;
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    const int length = ASN1_STRING_length(serial);
    std::string text = negative ? "-" : "";
    // Up to four bytes fit an unsigned long, so bytes 01 00 give "256". Five or more bytes, such
    // as 01 02 03 04 05, give "01:02:03:04:05". The four-character buffer fits "XX:" plus the
    // terminator.
    if (length < 5) {
        unsigned long value = 0;
        for (int i = 0; i < length; ++i) {
            value = (value << 8) | bytes[i];
        }
        return text + std::to_string(value);
    }
    char pair[4];
    for (int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, i + 1 < length ? "%02X:" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

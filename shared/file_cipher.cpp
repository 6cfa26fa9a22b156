/*
 * Implements the file cipher. KorCrypto derives its key and IV once in Aes128Init and keeps one
 * OpenSSL context for each direction. Run restarts the chosen context with that key and IV on
 * every call, so each buffer is handled independently. The free functions build a short-lived
 * KorCrypto per call, use the built-in pass phrase when none is given and cleanse the key
 * afterwards. DecryptFile and EncryptFile add whole-file reading on top.
 */
#include "shared/file_cipher.h"

#include <cstring>
#include <utility>

#include "os/host_root.h"
#include "shared/file_helper.h"

namespace {

// Far above any configuration or policy the programs write (a rule takes about
// 150 bytes), so that a file grown by a hostile writer cannot exhaust memory.
constexpr size_t kEncodedFileLimit = 64 * 1024 * 1024;

// The cipher, fetched from the provider once: an implicit fetch on every use
// takes the provider store's lock, which every debug line would contend for.
const EVP_CIPHER* Aes128Cbc() {
    // A function-local static is initialised once even when threads race. If the fetch fails, the
    // built-in cipher object is used instead.
    static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_128_cbc();
}

}  // namespace

int KorCrypto::Aes128Init(const std::string& passPhrase, bool rawKey) {
    // Any earlier key, IV and contexts are cleared first, so a failed init leaves the object not
    // ready rather than still holding the old key.
    Aes128UnInit();
    passPhrase_ = passPhrase;
    const EVP_CIPHER* cipher = Aes128Cbc();
    if (rawKey) {
        // A longer raw key is accepted, and only its first 16 bytes are used.
        if (passPhrase_.size() < sizeof key_) {
            return -1;
        }
        memcpy(key_, passPhrase_.data(), sizeof key_);
        memset(iv_, 0, sizeof iv_);
    } else {
        memset(salt_, 0, sizeof salt_);
        int made = EVP_BytesToKey(cipher, EVP_sha1(), salt_,
                                  reinterpret_cast<const unsigned char*>(passPhrase_.data()),
                                  static_cast<int>(passPhrase_.size()), iterations_, key_, iv_);
        // EVP_BytesToKey returns the length of the key it made; anything other than 16 counts as a
        // failure.
        if (made != static_cast<int>(sizeof key_)) {
            return -1;
        }
    }
    encryptContext_.reset(EVP_CIPHER_CTX_new());
    decryptContext_.reset(EVP_CIPHER_CTX_new());
    if (!encryptContext_ || !decryptContext_) {
        return -1;
    }
    ready_ = true;
    return 0;
}

std::string KorCrypto::Run(EVP_CIPHER_CTX* context, bool encrypt, const std::string& input) {
    // Empty input gives empty output, never a lone padding block. The bound keeps the input size
    // plus padding within the int that the OpenSSL calls take.
    if (!ready_ || input.empty() || input.size() > static_cast<size_t>(INT32_MAX) - 32) {
        return std::string();
    }
    if (EVP_CipherInit_ex2(context, Aes128Cbc(), key_, iv_, encrypt ? 1 : 0, nullptr) != 1) {
        return std::string();
    }
    // One extra block covers the padding that encryption can add: 100 input bytes get a 117-byte
    // buffer, of which 112 are written.
    std::string output(input.size() + 16 + 1, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context, out, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context, out + written, &finalWritten) != 1) {
        // No partial plaintext leaves this function.
        OPENSSL_cleanse(output.data(), output.size());
        return std::string();
    }
    output.resize(static_cast<size_t>(written + finalWritten));
    return output;
}

std::string KorCrypto::Aes128Encrypt(const std::string& input) {
    return Run(encryptContext_.get(), true, input);
}

std::string KorCrypto::Aes128Decrypt(const std::string& input) {
    return Run(decryptContext_.get(), false, input);
}

void KorCrypto::Aes128UnInit() {
    encryptContext_.reset();
    decryptContext_.reset();
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    ready_ = false;
}

const std::string& GenKeyForEncrypt() {
    // Kept in pieces so that the text does not stand whole in the binary.
    static const std::string passPhrase = [] {
        const char* pieces[] = {"{18CC", "C454-", "4B26", "-4B48-9C", "FA-1B48C", "DB4FB22}"};
        std::string text;
        for (const char* piece : pieces) {
            text += piece;
        }
        return text;
    }();
    return passPhrase;
}

std::unique_ptr<KorCrypto> InitCryptoMgr(const char* passPhrase, bool rawKey) {
    auto crypto = std::make_unique<KorCrypto>();
    // A null and an empty pass phrase both select the built-in one.
    const std::string phrase = (passPhrase != nullptr && *passPhrase != '\0')
                                   ? std::string(passPhrase)
                                   : GenKeyForEncrypt();
    if (crypto->Aes128Init(phrase, rawKey) != 0) {
        return nullptr;
    }
    return crypto;
}

void UnInitCryptoMgr(std::unique_ptr<KorCrypto> crypto) {
    if (crypto) {
        crypto->Aes128UnInit();
    }
}

std::string DoEncryption(const std::string& plain, const char* passPhrase) {
    if (plain.empty()) {
        return std::string();
    }
    std::unique_ptr<KorCrypto> crypto = InitCryptoMgr(passPhrase, false);
    std::string cipher = crypto ? crypto->Aes128Encrypt(plain) : std::string();
    UnInitCryptoMgr(std::move(crypto));
    return cipher;
}

std::string DoDecryption(const std::string& cipher, const char* passPhrase, bool rawKey) {
    if (cipher.empty()) {
        return std::string();
    }
    std::unique_ptr<KorCrypto> crypto = InitCryptoMgr(passPhrase, rawKey);
    std::string plain = crypto ? crypto->Aes128Decrypt(cipher) : std::string();
    UnInitCryptoMgr(std::move(crypto));
    return plain;
}

bool DecryptFile(const char* path, const char* passPhrase, std::string& plain) {
    // The output is cleared first, so every failure path leaves plain empty.
    plain.clear();
    std::string cipher;
    // One link deep, as the configuration is reached; then a regular file only.
    if (path == nullptr ||
        !ReadWholeFile(FollowOneLink(path), cipher, kEncodedFileLimit, LastLink::Refuse) ||
        cipher.empty()) {
        return false;
    }
    plain = DoDecryption(cipher, passPhrase, false);
    // A failed decryption gives an empty result, so a ciphertext that decrypts to nothing also
    // returns false.
    return !plain.empty();
}

bool EncryptFile(const char* path, const char* passPhrase, std::string& cipher) {
    cipher.clear();
    std::string plain;
    FileHelper file(path, "rb");
    // An empty file returns false, in line with DoEncryption giving nothing for empty input.
    if (!file.ReadEntireFile(plain) || plain.empty()) {
        return false;
    }
    cipher = DoEncryption(plain, passPhrase);
    return !cipher.empty();
}

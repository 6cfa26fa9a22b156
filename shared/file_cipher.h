// The one cipher of every file the system keeps for itself: AES-128-CBC with
// PKCS#7 padding. Key and IV come from EVP_BytesToKey (SHA-1, a salt of eight
// zero bytes, one iteration) over the pass phrase, so the same pass phrase
// always gives the same key and IV and an encrypted file is exactly the
// ciphertext, with no header. In raw-key mode (the policy file) the first 16
// bytes of the pass phrase are the key and the IV is zero.
//
// Byte buffers are std::string: binary-safe and owned by the caller. Nothing
// here throws or logs; failures are empty results and false.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

class KorCrypto {
  public:
    // 0 on success, -1 when the key cannot be made (a raw key shorter than 16
    // bytes, or a failed derivation).
    int Aes128Init(const std::string& passPhrase, bool rawKey);
    // Every call starts a fresh CBC chain from the same IV. Empty on failure.
    std::string Aes128Encrypt(const std::string& input);
    std::string Aes128Decrypt(const std::string& input);
    void Aes128UnInit();

  private:
    std::string Run(EVP_CIPHER_CTX* context, bool encrypt, const std::string& input);

    std::string passPhrase_;
    unsigned char salt_[8] = {};
    int iterations_ = 1;
    unsigned char key_[16] = {};
    unsigned char iv_[16] = {};
    bool ready_ = false;
    CipherContext encryptContext_;
    CipherContext decryptContext_;
};

// The built-in pass phrase, a braced GUID text assembled at run time.
const std::string& GenKeyForEncrypt();

// A cipher for the given pass phrase, or the built-in one when none is given;
// null when it cannot be initialised.
std::unique_ptr<KorCrypto> InitCryptoMgr(const char* passPhrase, bool rawKey);
void UnInitCryptoMgr(std::unique_ptr<KorCrypto> crypto);

// Ciphertext of the bytes; empty for empty input (not one padding block) or a
// failure. passPhrase null means the built-in one; the key is always derived.
std::string DoEncryption(const std::string& plain, const char* passPhrase = nullptr);
// Plaintext; empty on any failure, never a partial plaintext.
std::string DoDecryption(const std::string& cipher, const char* passPhrase = nullptr,
                         bool rawKey = false);

// Reads and decrypts a whole file; false when it is missing, empty, not a
// regular file (reached through at most one link), larger than 64 MiB or does
// not decrypt. The key is derived.
bool DecryptFile(const char* path, const char* passPhrase, std::string& plain);
// The ciphertext of a file's contents; writes no file.
bool EncryptFile(const char* path, const char* passPhrase, std::string& cipher);

// A Base64-style text encoding whose alphabet is a permutation of the base
// alphabet chosen by a numeric seed (the "salt"). Web pages that read the
// agent's stamp and PC log decode with the same base alphabet and seed; "*" is
// the padding. Encoded text holds only letters, digits, "-", "_" and "*".
#pragma once

#include <string>

class CSaltEncoder {
  public:
    explicit CSaltEncoder(int seed);
    virtual ~CSaltEncoder() = default;
    CSaltEncoder(const CSaltEncoder&) = default;
    CSaltEncoder& operator=(const CSaltEncoder&) = default;

    std::string encode(const std::string& bytes) const;
    // Reads up to the end or the first "*", skipping characters outside the
    // table; false when a "*" ends 4k or 4k+1 counted characters.
    bool decode(const std::string& text, std::string& bytes) const;

    std::string EncodeString(const std::string& text) const;
    // The decoded bytes, empty when decoding fails.
    std::string DecodeString(const std::string& text) const;

    // Standard Base64 (RFC 4648, "=" padding, one line).
    static std::string Base64Encode(const std::string& bytes);
    static bool Base64Decode(const std::string& text, std::string& bytes);
    std::string EncodeWithBase64(const std::string& bytes) const;
    bool DecodeWithBase64(const std::string& text, std::string& bytes) const;

    // count characters from "A-Za-z0-9-_!@#" drawn from a cryptographic source.
    static std::string GenRandomString(size_t count);

    // The table for this seed.
    const std::string& table() const { return table_; }
    // The 64-character base alphabet, assembled at run time.
    static const std::string& BaseAlphabet();

  private:
    void genEncodeTable(int seed);

    std::string table_;
    char padding_ = '*';
};

/*
 * Converts between bytes and one-line Base64 with OpenSSL's block functions, which take int
 * lengths, so both directions refuse sizes whose output would overflow int. Decoding checks group
 * length and alphabet itself before calling OpenSSL, then drops the zero bytes the padding adds.
 */
#include "shared/base64.h"

#include <openssl/evp.h>

#include <cctype>
#include <climits>

#include "shared/text_util.h"

std::string Encode64(const std::string& bytes) {
    // Empty input gives empty text; the cap keeps 4 * ceil(n / 3) below INT_MAX.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX / 4 * 3 - 3)) {
        return std::string();
    }
    // One extra byte for the NUL that EVP_EncodeBlock writes: 4 bytes need 8 characters, so the
    // buffer holds 9.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

bool Decode64(const std::string& text, std::string& bytes) {
    bytes.clear();
    const std::string body = TrimText(text);
    if (body.empty()) {
        return true;
    }
    if (body.size() % 4 != 0 || body.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    // Padding only at the end, at most two; every other character of the alphabet.
    size_t padding = 0;
    // At most two '=' are counted; any other '=' fails the alphabet check below, as in "====Zm9v".
    while (padding < 2 && body[body.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (size_t i = 0; i < body.size() - padding; ++i) {
        char c = body[i];
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') {
            return false;
        }
    }
    bytes.resize(body.size() / 4 * 3 + 1);
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(body.data()),
                                 static_cast<int>(body.size()));
    if (length < 0) {
        bytes.clear();
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    bytes.resize(static_cast<size_t>(length) - padding);
    return true;
}

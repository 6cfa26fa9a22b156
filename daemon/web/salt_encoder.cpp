/*
 * Implements a Base64-shaped encoding whose 64-character table is a fixed alphabet rearranged by a
 * seed, alongside standard Base64 and random strings. The constructor builds table_ once, and
 * encode and decode then map each 6-bit group through it. Text encoded under one seed therefore
 * decodes correctly only under the same seed. EncodeWithBase64 and DecodeWithBase64 stack standard
 * Base64 under the table encoding.
 */
#include "web/salt_encoder.h"

#include <openssl/rand.h>

#include "shared/base64.h"

const std::string& CSaltEncoder::BaseAlphabet() {
    static const std::string alphabet = [] {
        const char* pieces[] = {"aPe3u9cmWLQNrBwH", "xEM6hvUtyzZCD0JV", "Rkqjbg7l8Y1OdXIF",
                                "A2n_ofpsK45GST-i"};
        std::string text;
        for (const char* piece : pieces) {
            text += piece;
        }
        return text;
    }();
    return alphabet;
}

CSaltEncoder::CSaltEncoder(int seed) {
    genEncodeTable(seed);
}

void CSaltEncoder::genEncodeTable(int seed) {
    const std::string& base = BaseAlphabet();
    // A seed of 1 or more gives a block length in 1..64; zero or a negative seed gives 64. Seed 8
    // gives 9, so the alphabet is cut into seven pieces of nine and one of one, and each piece is
    // reversed. Seeds 63 and 0 reverse the whole alphabet, and seed 64 leaves it unchanged.
    const size_t block = seed >= 1 ? static_cast<size_t>(seed % 64) + 1 : 64;
    table_.clear();
    for (size_t start = 0; start < base.size(); start += block) {
        std::string piece = base.substr(start, block);
        table_.append(piece.rbegin(), piece.rend());
    }
}

std::string CSaltEncoder::encode(const std::string& bytes) const {
    std::string text;
    // Four characters for every three bytes, rounded up, so 5 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        text.push_back(table_[at(i) >> 2]);
        text.push_back(table_[((at(i) & 3) << 4) | (at(i + 1) >> 4)]);
        text.push_back(table_[((at(i + 1) & 15) << 2) | (at(i + 2) >> 6)]);
        text.push_back(table_[at(i + 2) & 63]);
    }
    // One leftover byte gives two characters and two padding characters; two leftover bytes give
    // three characters and one padding character.
    if (bytes.size() - i == 1) {
        text.push_back(table_[at(i) >> 2]);
        text.push_back(table_[(at(i) & 3) << 4]);
        text.append(2, padding_);
    } else if (bytes.size() - i == 2) {
        text.push_back(table_[at(i) >> 2]);
        text.push_back(table_[((at(i) & 3) << 4) | (at(i + 1) >> 4)]);
        text.push_back(table_[(at(i + 1) & 15) << 2]);
        text.push_back(padding_);
    }
    return text;
}

bool CSaltEncoder::decode(const std::string& text, std::string& bytes) const {
    bytes.clear();
    unsigned int bits = 0;
    int bitCount = 0;
    size_t counted = 0;
    bool padded = false;
    // Characters not in the table, such as line breaks, are skipped, and reading stops at the
    // first padding character.
    for (char c : text) {
        if (c == padding_) {
            padded = true;
            break;
        }
        size_t index = table_.find(c);
        if (index == std::string::npos) {
            continue;
        }
        ++counted;
        bits = (bits << 6) | static_cast<unsigned int>(index);
        bitCount += 6;
        // Only the low bits of the accumulator matter, because each byte is shifted down by at
        // most 7 and masked.
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    // Padded input whose last group holds 0 or 1 characters is rejected; "a=" fails and "ab="
    // decodes to one byte. Unpadded input is never rejected.
    if (padded && (counted % 4 == 0 || counted % 4 == 1)) {
        bytes.clear();
        return false;
    }
    return true;
}

std::string CSaltEncoder::EncodeString(const std::string& text) const {
    return encode(text);
}

std::string CSaltEncoder::DecodeString(const std::string& text) const {
    std::string bytes;
    // On failure the result is empty text, the same as for empty input.
    return decode(text, bytes) ? bytes : std::string();
}

std::string CSaltEncoder::Base64Encode(const std::string& bytes) {
    return Encode64(bytes);
}

bool CSaltEncoder::Base64Decode(const std::string& text, std::string& bytes) {
    return Decode64(text, bytes);
}

std::string CSaltEncoder::EncodeWithBase64(const std::string& bytes) const {
    return EncodeString(Base64Encode(bytes));
}

bool CSaltEncoder::DecodeWithBase64(const std::string& text, std::string& bytes) const {
    std::string base64;
    // The Base64 stage runs only when the table decoding succeeds.
    return decode(text, base64) && Base64Decode(base64, bytes);
}

std::string CSaltEncoder::GenRandomString(size_t count) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_!@#";  // 67
    std::string text;
    text.reserve(count);
    // Rejected bytes mean one 64-byte batch may not be enough, so batches are drawn until count
    // characters are collected. A count of 0 returns empty text without drawing any bytes.
    while (text.size() < count) {
        unsigned char random[64];
        // A failed draw returns empty text, not the partial string.
        if (RAND_bytes(random, sizeof random) != 1) {
            return std::string();
        }
        for (unsigned char byte : random) {
            // 201 = 3 * 67: bytes at or above it would favour some characters.
            if (byte < 201 && text.size() < count) {
                text.push_back(alphabet[byte % 67]);
            }
        }
    }
    return text;
}

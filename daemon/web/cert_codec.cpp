/*
 * Converts between a PEM text and its stored form: the PEM goes through CSaltEncoder with seed 4,
 * each resulting character is XORed with 4, and a filler character comes before every four of
 * them.
 */
#include "web/cert_codec.h"

#include "web/salt_encoder.h"

std::string DecodeCertBuffer(const std::string& stored) {
    std::string kept;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (i % 5 != 0) {
            kept.push_back(static_cast<char>(stored[i] ^ 4));
        }
    }
    return CSaltEncoder(4).DecodeString(kept);
}

std::string EncodeCertBuffer(const std::string& pem) {
    const std::string text = CSaltEncoder(4).EncodeString(pem);
    const std::string& filler = CSaltEncoder::BaseAlphabet();
    std::string stored;
    size_t next = 0;
    // The loop stops once all text is placed, so 8 characters of text give 10 stored characters:
    // filler at 0 and 5, text at 1–4 and 6–9.
    for (size_t i = 0; next < text.size(); ++i) {
        if (i % 5 == 0) {
            stored.push_back(filler[(i / 5) % filler.size()]);
        } else {
            stored.push_back(static_cast<char>(text[next++] ^ 4));
        }
    }
    return stored;
}

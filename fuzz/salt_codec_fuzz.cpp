// The salted decoder and the certificate buffer decoder: any text decodes
// without fault, and what is encoded decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/cert_codec.h"
#include "web/salt_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int seed = static_cast<int>(data[0]) * 400 - 2000;  // negatives too
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const CSaltEncoder encoder(seed);
    std::string bytes;
    encoder.decode(text, bytes);
    encoder.DecodeWithBase64(text, bytes);
    std::string back;
    if (!encoder.decode(encoder.encode(text), back) || back != text) {
        abort();  // the round trip must hold for every input
    }
    DecodeCertBuffer(text);
    return 0;
}

// Decodes a "get_pclog" answer made with norsa=1, as a page would: the seed-8
// envelope, then the salted key, then the AES data. Prints the fields, one
// "name=value" a line. For the system tests.
#include <openssl/evp.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "crypto_helpers.h"
#include "salt_encoder.h"

namespace {

std::string DecryptAES(const std::string& cipher, const std::string& password, bool wide) {
    const std::string digest = CUtilCrypto::hashSHA2(password);
    std::string iv;
    char pair[3];
    for (int i = 0; i < 8; ++i) {
        snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(digest[i]));
        iv += pair;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex2(context, wide ? EVP_aes_256_cbc() : EVP_aes_128_cbc(),
                        reinterpret_cast<const unsigned char*>(digest.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), nullptr);
    std::string plain(cipher.size() + 16, '\0');
    int written = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    EVP_DecryptUpdate(context, out, &written, reinterpret_cast<const unsigned char*>(cipher.data()),
                      static_cast<int>(cipher.size()));
    int ok = EVP_DecryptFinal_ex(context, out + written, &last);
    EVP_CIPHER_CTX_free(context);
    plain.resize(ok == 1 ? static_cast<size_t>(written + last) : 0);
    return plain;
}

}  // namespace

int main() {
    std::string answer((std::istreambuf_iterator<char>(std::cin)),
                       std::istreambuf_iterator<char>());
    const std::string marker = "\"pclog_data\":\"";
    size_t start = answer.find(marker);
    if (start == std::string::npos) {
        return 1;
    }
    start += marker.size();
    const std::string envelope = answer.substr(start, answer.find('"', start) - start);
    std::map<std::string, std::string> fields;
    std::istringstream pieces(CSaltEncoder(8).DecodeString(envelope));
    std::string piece;
    while (std::getline(pieces, piece, '&')) {
        fields[piece.substr(0, piece.find('='))] = piece.substr(piece.find('=') + 1);
    }
    CSaltEncoder inner(std::stoi(fields["salt"]));
    const std::string key = inner.DecodeString(fields["key"]);
    std::string cipher;
    if (!CSaltEncoder::Base64Decode(inner.DecodeString(fields["data"]), cipher)) {
        return 1;
    }
    const std::string data = DecryptAES(cipher, key, fields["alg"] == "2");
    std::istringstream items(data);
    while (std::getline(items, piece, '&')) {
        std::cout << piece << "\n";
    }
    return data.empty() ? 1 : 0;
}

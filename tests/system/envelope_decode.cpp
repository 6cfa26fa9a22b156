// Decodes a "get_pclog" answer made with norsa=1, as a page would: the seed-8
// envelope, then the salted key, then the AES data. Prints the fields, one
// "name=value" a line. For the system tests.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "web/crypto_helpers.h"
#include "web/salt_encoder.h"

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
    const std::string data = CUtilCrypto::decryptAES_CBC(cipher, key, fields["alg"] == "2");
    std::istringstream items(data);
    while (std::getline(items, piece, '&')) {
        std::cout << piece << "\n";
    }
    return data.empty() ? 1 : 0;
}

// cert_embed OUTPUT.cpp CERT KEY CA: writes the C++ source that keeps the web
// service's certificate, key and CA certificate in the program, in the stored
// form that CSSLCertMgmt decodes. Run at build time.
#include <cstdio>
#include <fstream>
#include <string>

#include "os/host_root.h"
#include "web/cert_codec.h"

namespace {

std::string Literal(const std::string& text) {
    std::string literal = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\\') {
            literal += '\\';
        }
        literal += c;
        if (i % 76 == 75) {
            literal += "\"\n    \"";
        }
    }
    return literal + "\"";
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 5) {
        fprintf(stderr, "usage: cert_embed OUTPUT.cpp CERT KEY CA\n");
        return 2;
    }
    const char* names[] = {"kStoredServerCertificate", "kStoredServerKey", "kStoredCACertificate"};
    std::string source =
        "// Made by cert_embed at build time; not edited by hand.\n"
        "#include \"web/embedded_certs.h\"\n\n";
    for (int i = 0; i < 3; ++i) {
        std::string pem;
        if (!ReadWholeFile(argv[2 + i], pem) || pem.empty()) {
            fprintf(stderr, "cert_embed: cannot read %s\n", argv[2 + i]);
            return 1;
        }
        if (DecodeCertBuffer(EncodeCertBuffer(pem)) != pem) {
            fprintf(stderr, "cert_embed: %s does not survive its stored form\n", argv[2 + i]);
            return 1;
        }
        source += std::string("const char* const ") + names[i] + " =\n    " +
                  Literal(EncodeCertBuffer(pem)) + ";\n";
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << source;
    return out ? 0 : 1;
}

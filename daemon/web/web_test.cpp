/*
 * Tests the web layer piece by piece, then end to end. The pieces are the seeded encoder's tables
 * and padding, the certificate store and envelopes, the HTTP parser and response, the origin and
 * allowed-URL rules, and each web API command through a fake session, then the client slots and
 * connection deadlines. The end-to-end test starts a real TLS service on loopback, queries it, and
 * frees it while a silent client still holds a connection. Helpers decode envelopes and stamps the
 * way a page would, so each format is checked from the receiving side.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/program_runner.h"
#include "pclog/local_pc_facts.h"
#include "web/cert_codec.h"
#include "web/cert_store.h"
#include "web/connection_deadlines.h"
#include "web/crypto_helpers.h"
#include "web/http_protocol.h"
#include "web/origin_policy.h"
#include "web/salt_encoder.h"
#include "web/tcp_server_ssl.h"
#include "web/web_api.h"

namespace {

// Takes its argument by value and returns its characters in reverse order.
std::string Reversed(std::string text) {
    return std::string(text.rbegin(), text.rend());
}

TEST(SaltEncoder, TableIsTheBaseAlphabetInReversedBlocks) {
    const std::string& base = CSaltEncoder::BaseAlphabet();
    ASSERT_EQ(base.size(), 64u);
    // The base alphabet holds none of "+", "/", "=" or "*", so padding and standard Base64 signs
    // are never mistaken for data.
    EXPECT_EQ(base.find_first_of("+/=*"), std::string::npos);
    EXPECT_EQ(CSaltEncoder(64).table(), base);
    // Seeds 0, -5, 63 and 127 all give the whole alphabet reversed, while 64 leaves it unchanged.
    for (int seed : {0, -5, 63, 127}) {
        EXPECT_EQ(CSaltEncoder(seed).table(), Reversed(base)) << seed;
    }
    std::string blocksOfNine;
    // For seed 8, each block of nine characters is reversed: positions 0 to 8 become 8 down to 0.
    // The eighth block holds only position 63, so the last character stays in place.
    for (size_t start = 0; start < 64; start += 9) {
        blocksOfNine += Reversed(base.substr(start, 9));
    }
    EXPECT_EQ(CSaltEncoder(8).table(), blocksOfNine);
    EXPECT_EQ(CSaltEncoder(8).table().back(), base.back());  // the last block is one character
}

TEST(SaltEncoder, RoundTripsAndPads) {
    for (int seed : {8, 4, 99999, 12345, 0, 64}) {
        CSaltEncoder encoder(seed);
        // Lengths 0 to 64 cover all three remainders mod 3, so every padding case is decoded for
        // every seed.
        for (size_t length = 0; length <= 64; ++length) {
            std::string bytes;
            for (size_t i = 0; i < length; ++i) {
                // The value i*37+seed wraps within char, giving varied bytes, high ones included.
                bytes.push_back(static_cast<char>(i * 37 + seed));
            }
            std::string text = encoder.encode(bytes);
            EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
            std::string back;
            ASSERT_TRUE(encoder.decode(text, back)) << seed << " " << length;
            EXPECT_EQ(back, bytes);
        }
    }
    CSaltEncoder encoder(8);
    // One byte leaves two padding characters out of four, two bytes leave one, and three bytes
    // leave none.
    EXPECT_EQ(encoder.encode("a").substr(2), "**");
    EXPECT_EQ(encoder.encode("ab").substr(3), "*");
    EXPECT_EQ(encoder.encode("abc").find('*'), std::string::npos);
}

TEST(SaltEncoder, DecodingStopsAtPaddingSkipsForeignCharactersAndChecksTheCount) {
    CSaltEncoder encoder(8);
    // Six bytes encode to exactly eight characters, so the padding cases below start from a full
    // count.
    const std::string text = encoder.encode("hello!");  // 8 characters, no padding
    std::string bytes;
    // A space, "+", "/" and a newline in the middle are outside the table and are skipped.
    ASSERT_TRUE(encoder.decode(text.substr(0, 4) + " +/\n" + text.substr(4), bytes));
    EXPECT_EQ(bytes, "hello!");
    ASSERT_TRUE(encoder.decode(encoder.encode("hi") + "ignored after the padding", bytes));
    EXPECT_EQ(bytes, "hi");
    // Eight counted characters then "*" is 4k, and nine then "*" is 4k+1; both fail, and
    // DecodeString turns that failure into empty text.
    EXPECT_FALSE(encoder.decode(text + "*", bytes));                      // 4k counted
    EXPECT_FALSE(encoder.decode(text + text.substr(0, 1) + "*", bytes));  // 4k + 1
    EXPECT_EQ(encoder.DecodeString(text + "*"), "");
    std::string base64;
    ASSERT_TRUE(encoder.DecodeWithBase64(encoder.EncodeWithBase64("payload\x01\xff"), base64));
    EXPECT_EQ(base64, "payload\x01\xff");
}

TEST(SaltEncoder, RandomStringsUseTheirAlphabetAndDiffer) {
    std::string first = CSaltEncoder::GenRandomString(64);
    std::string second = CSaltEncoder::GenRandomString(64);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);  // not seeded from the clock
    EXPECT_EQ(first.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_!@#"),
              std::string::npos);
}

TEST(CertStore, StoredFormRoundTripsAndHoldsTheServiceCertificates) {
    // The PEM holds a backslash and a quote, which the stored form must give back unchanged.
    const std::string pem = "-----BEGIN X-----\nQUJD\\\"\n-----END X-----\n";
    EXPECT_EQ(DecodeCertBuffer(EncodeCertBuffer(pem)), pem);
    const std::string certificate = CSSLCertMgmt::GetCertBuffer();
    const std::string ca = CSSLCertMgmt::GetCABuffer();
    EXPECT_EQ(certificate.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_NE(CSSLCertMgmt::GetKeyBuffer().find("PRIVATE KEY-----"), std::string::npos);
    // The service certificate verifies against the CA (1), but the CA does not verify against it
    // (0).
    EXPECT_EQ(CCryptoVesk2::verifyCert(certificate, ca), 1);
    EXPECT_EQ(CCryptoVesk2::verifyCert(ca, certificate), 0);
    // The CA file passes under that name; the server certificate and an unreadable path both fail.
    EXPECT_TRUE(CCryptoVesk2::verifyCertFile(VESK_CERTS_DIR "/ca.crt", "VeskRoot2", ""));
    EXPECT_FALSE(CCryptoVesk2::verifyCertFile(VESK_CERTS_DIR "/server.crt", "VeskRoot2", ""));
    EXPECT_FALSE(CCryptoVesk2::verifyCertFile("/nonexistent.crt", "VeskRoot2", ""));
}

TEST(Crypto, SerialNumbers) {
    // Small values print in signed decimal. Values given as hex print as colon-separated bytes,
    // and a leading zero byte is dropped, so "-00AABBCCDDEE" gives "-AA:BB:CC:DD:EE".
    const struct {
        long value;
        const char* hex;  // a big number instead, when set
        const char* expected;
    } cases[] = {
        {4660, nullptr, "4660"},
        {-77, nullptr, "-77"},
        {0, "0102030405", "01:02:03:04:05"},
        {0, "-00AABBCCDDEE", "-AA:BB:CC:DD:EE"},
    };
    for (const auto& c : cases) {
        ASN1_INTEGER* serial = nullptr;
        if (c.hex == nullptr) {
            serial = ASN1_INTEGER_new();
            ASN1_INTEGER_set(serial, c.value);
        } else {
            BIGNUM* number = nullptr;
            // BN_hex2bn allocates the number; it is freed once converted.
            BN_hex2bn(&number, c.hex);
            serial = BN_to_ASN1_INTEGER(number, nullptr);
            BN_free(number);
        }
        EXPECT_EQ(CCryptoVesk2::SerialNumberFromASN1(serial), c.expected);
        ASN1_INTEGER_free(serial);
    }
}

// The fields of a decoded envelope.
std::map<std::string, std::string> Envelope(const std::string& text) {
    // Decodes with seed 8, then splits on "&" and the first "=". A piece without "=" maps to
    // itself (for example "abc" gives abc=abc), and a later duplicate name overwrites the earlier
    // one.
    std::map<std::string, std::string> fields;
    std::string plain = CSaltEncoder(8).DecodeString(text);
    std::istringstream pieces(plain);
    std::string piece;
    while (std::getline(pieces, piece, '&')) {
        size_t equals = piece.find('=');
        fields[piece.substr(0, equals)] = piece.substr(equals + 1);
    }
    return fields;
}

std::string ReadText(const std::string& path) {
    // A missing file gives empty text.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page hands over its certificate as the seed-8 text of the PEM body.
std::string PageCertificate(const std::string& pem) {
    std::string body;
    std::istringstream lines(pem);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with "-----" are dropped, so only the body lines are encoded, each with
        // its newline.
        if (line.rfind("-----", 0) != 0) {
            body += line + "\n";
        }
    }
    return CSaltEncoder(8).EncodeString(body);
}

TEST(Envelope, WithoutEncryption) {
    auto fields =
        Envelope(CCryptoVesk2::GetDataVer1("u-1", "", "key", "a=1&b=2&", 0, 0, "1765500000", 0, 0));
    EXPECT_EQ(fields["ver"], "1");
    EXPECT_EQ(fields["alg"], "0");
    EXPECT_EQ(fields["key"], "");
    EXPECT_EQ(fields["uniq"], CSaltEncoder::Base64Encode("u-1"));
    EXPECT_EQ(fields["data"], CSaltEncoder::Base64Encode("a=1&b=2&"));
    EXPECT_EQ(fields["utime"], "1765500000");
    EXPECT_LT(std::stoul(fields["salt"]), 100000u);
}

TEST(Envelope, WithoutRSATheKeyTravelsSalted) {
    const std::string key = "0123456789abcdef0123456789ABCDEF";
    // With norsa 1, the key is encoded with the envelope's salt as seed. The data decodes with
    // that seed to Base64 of an AES-CBC cipher text.
    auto fields = Envelope(CCryptoVesk2::GetDataVer1("uniq", "", key, "x=y&", 1, 0, "t", 1, 0));
    CSaltEncoder inner(std::stoi(fields["salt"]));
    EXPECT_EQ(fields["norsa"], "1");
    EXPECT_EQ(inner.DecodeString(fields["key"]), key);
    std::string cipher;
    ASSERT_TRUE(CSaltEncoder::Base64Decode(inner.DecodeString(fields["data"]), cipher));
    // decryptAES_CBC is given false for alg 1 here and true for alg 2 in the next test.
    EXPECT_EQ(CUtilCrypto::decryptAES_CBC(cipher, key, false), "x=y&");
}

TEST(Envelope, WithThePagesCertificateTheKeyIsRSAEncrypted) {
    const std::string key = "0123456789abcdef0123456789ABCDEF";
    const std::string page = PageCertificate(ReadText(VESK_CERTS_DIR "/demo_site.crt"));
    auto fields =
        Envelope(CCryptoVesk2::GetDataVer1("uniq", page, key, "pc=log&", 2, 0, "t", 0, 0));
    // With a page certificate and norsa 0, the key field is plain Base64 of the RSA-wrapped key.
    ASSERT_FALSE(fields["key"].empty());
    std::string wrapped;
    ASSERT_TRUE(CSaltEncoder::Base64Decode(fields["key"], wrapped));

    // The page decrypts the key with its private key.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(VESK_CERTS_DIR "/demo_site.key", "r"), fclose);
    EVP_PKEY* privateKey = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(privateKey, nullptr);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(privateKey, nullptr);
    EVP_PKEY_decrypt_init(context);
    // Decryption succeeds only with the padding the envelope used, so this pins it to PKCS#1 v1.5.
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    // 512 bytes fits the plain text of any RSA key up to 4096 bits; length comes back as the
    // actual key size.
    std::string unwrapped(512, '\0');
    size_t length = unwrapped.size();
    ASSERT_EQ(
        EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(unwrapped.data()), &length,
                         reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size()),
        1);
    unwrapped.resize(length);
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(privateKey);
    EXPECT_EQ(unwrapped, key);

    CSaltEncoder inner(std::stoi(fields["salt"]));
    std::string cipher;
    ASSERT_TRUE(CSaltEncoder::Base64Decode(inner.DecodeString(fields["data"]), cipher));
    EXPECT_EQ(CUtilCrypto::decryptAES_CBC(cipher, key, true), "pc=log&");
}

TEST(Envelope, ACertificateTheCADidNotSignGivesNothing) {
    TempDir dir("envelope");
    const std::string cert = dir.path() + "/self.crt";
    // A fresh self-signed certificate that the service CA never signed, made with the openssl
    // command with 60 s allowed; GetDataVer1 answers it with empty text.
    ASSERT_TRUE(
        RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    dir.path() + "/self.key", "-out", cert, "-days", "1", "-subj", "/CN=localhost"},
                   std::chrono::seconds(60))
            .Succeeded());
    EXPECT_EQ(
        CCryptoVesk2::GetDataVer1("u", PageCertificate(ReadText(cert)), "k", "d", 1, 0, "t", 0, 0),
        "");
}

TEST(HttpParser, RequestLineHeadersAndParameters) {
    CHttpProtocolParser request(
        "GET /VESK2/alive?x=1&y&z=2&x=3 HTTP/1.1\r\nHost: 127.0.0.1:55920\r\n"
        "User-Agent:Mozilla/5.0 Firefox\r\nno colon here\r\n\r\nbody: ignored\r\n");
    EXPECT_EQ(request.GetMethod(), "GET");
    EXPECT_EQ(request.GetURI(), "/VESK2/alive?x=1&y&z=2&x=3");
    EXPECT_EQ(request.GetVersion(), "HTTP/1.1");
    // Each header's value is everything after its colon, with a leading space kept. Lines without
    // a colon, and everything after the blank line, are ignored.
    EXPECT_EQ(request.GetParameterInfo("x"), "3");  // the later one wins
    EXPECT_EQ(request.GetParameterInfo("y"), "");
    EXPECT_EQ(request.GetParameterInfo("z"), "2");
    EXPECT_EQ(request.GetHeaderInfo("Host"), " 127.0.0.1:55920");
    EXPECT_EQ(request.GetHeaderInfo("User-Agent"), "Mozilla/5.0 Firefox");
    EXPECT_EQ(request.GetHeaderInfo("body"), "");
    EXPECT_EQ(request.GetHeaderInfo("host"), "");  // names are case-sensitive

    // A request line with four words is rejected whole: method and URI both come back empty.
    CHttpProtocolParser four("GET /VESK2/alive HTTP/1.1 extra\r\n");
    EXPECT_EQ(four.GetMethod(), "");
    EXPECT_EQ(four.GetURI(), "");
}

TEST(HttpParser, PercentDecoding) {
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {{"a%41b", "aAb"}, {"ab%4", "ab%4"}, {"a+b", "a+b"},
                 {"%7e%7E", "~~"}, {"%zz", "%zz"},   {"x%", "x%"}};
    for (const auto& c : cases) {
        EXPECT_EQ(CQueryString::URLDecode(c.text), c.decoded) << c.text;
    }
}

TEST(HttpResponse, HeaderBlockAndErrorPage) {
    CHttpResponse response;
    const std::string text = response.DataResponse("cb()", "application/javascript");
    std::istringstream lines(text);
    std::vector<std::string> names;
    std::string line;
    // getline keeps the "\r", so every compared line includes it. The names are gathered up to the
    // blank line and come out sorted, and Content-Length counts the four body bytes of "cb()".
    std::getline(lines, line);
    EXPECT_EQ(line, "HTTP/1.0 200 OK\r");
    while (std::getline(lines, line) && line != "\r") {
        names.push_back(line.substr(0, line.find(':')));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Accept-Ranges", "Connection", "Content-Length",
                                               "Content-Type", "Date", "Server", "StatusCode",
                                               "Version"}));
    EXPECT_NE(text.find("\r\nContent-Length:4\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "cb()");

    CHttpResponse error;
    const std::string page = error.ErrorResponse("404");
    EXPECT_EQ(page.rfind("HTTP/1.0 404 Not found\r\n", 0), 0u);
    EXPECT_NE(page.find("<title>404 Not found</title></head><body><h1>Not found</h1>"),
              std::string::npos);
    // A known code maps to its reason text; "500" has none and gives empty text.
    EXPECT_EQ(StatusReason("403.9"), "Access Forbidden: Too many users are connected");
    EXPECT_EQ(StatusReason("500"), "");
}

// A session of the bank's site (the only allowed origin) that counts starts.
class BankSession : public SessionCallbacks {
  public:
    bool UpdateNeeded(const server_context&) override { return needsUpdate; }
    void Start(const server_context&) override { ++starts; }
    void Alive(const server_context&) override {}
    bool AllowedOrigin(const server_context&, const std::string& origin) override {
        return IsAllowedOrigin(origin, {"https://www.bank.example/login"});
    }
    // needsUpdate decides hello's ACK or NCK; starts counts the initForML requests that reached
    // the session.
    bool needsUpdate = false;
    int starts = 0;
};

// A request of the bank's page: its Origin header after the request line.
std::string Answer(CResponseVesk2& api, server_context& context, const std::string& request) {
    // The header goes right after the first CRLF, that is, after the request line. Text without a
    // CRLF is sent unchanged and so carries no origin.
    std::string fromBank = request;
    const size_t lineEnd = fromBank.find("\r\n");
    if (lineEnd != std::string::npos) {
        fromBank.insert(lineEnd + 2, "Origin: https://www.bank.example\r\n");
    }
    return api.GetResponseData(CHttpProtocolParser(fromBank), context);
}

// An allowed URL stands only for a site: https (http for the loopback host),
// a host, a port in range, and a wildcard never over a public suffix.
TEST(AllowedUrls, OnlySitesStand) {
    TempDir dir("psl");
    const std::string list = dir.path() + "/public_suffix_list.dat";
    std::ofstream(list) << "// ===BEGIN ICANN DOMAINS===\ncom\nkr\nco.kr\n*.ck\n!www.ck\n"
                           "// ===BEGIN PRIVATE DOMAINS===\ngithub.io\n";
    const std::string none = dir.path() + "/absent.dat";
    struct Case {
        const char* url;
        bool sound;         // by the list
        bool soundWithout;  // by the rule used without a list
    };
    // Where the two columns differ, only the list file knows the rule: the github.io entry and the
    // ck wildcard and exception.
    const Case cases[] = {
        {"https://www.bank.example/login", true, true},
        {"https://*.bank.example/", true, true},
        {"https://*.bank.co.kr/", true, true},
        {"https://*.com/", false, false},
        {"https://*.co.kr/", false, false},
        {"https://*.kr/", false, false},
        {"https://*.github.io/", false, true},  // only the list knows it
        {"https://*.shop.ck/", false, true},    // the list's wildcard rule
        {"https://*.www.ck/", true, false},     // and its exception
        {"https://*.example/", false, false},   // a single label
        {"http://www.bank.example/", false, false},
        {"http://127.0.0.1:8000/", true, true},
        {"http://localhost:8000/", true, true},
        {"http://[::1]:8000/", true, true},
        {"https://10.1.2.3:8443/", true, true},
        {"https://[fd00::1]:8443/", true, true},
        {"https://*.10.1.2.3/", false, false},
        {"https://www.bank.example:99999/", false, false},
        {"https://www.bank.example:0/", false, false},
        {"https://*/", false, false},
        {"https://*.*.com/", false, false},
        {"https://ba*nk.example/", false, false},
        {"https://-bank.example/", false, false},
        {"https://bank..example/", false, false},
        {"https://[fd00::1/", false, false},
        {"ftp://www.bank.example/", false, false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(IsSoundAllowedUrl(c.url, &why, list), c.sound) << c.url << ": " << why;
        // An absent list file makes IsSoundAllowedUrl fall back to its rule without a list.
        EXPECT_EQ(IsSoundAllowedUrl(c.url, nullptr, none), c.soundWithout) << c.url;
    }
    // Debian's own list, where it is installed.
    if (access(kPublicSuffixList, R_OK) == 0) {
        EXPECT_FALSE(IsSoundAllowedUrl("https://*.co.kr/"));
        EXPECT_FALSE(IsSoundAllowedUrl("https://*.github.io/"));
        EXPECT_TRUE(IsSoundAllowedUrl("https://*.bank.co.kr/"));
    }
    // The port of a bracketed address is its own.
    EXPECT_EQ(OriginOf("https://[fd00::1]:8443/x"), "https://[fd00::1]:8443");
}

TEST(OriginPolicy, OnlyThePolicysSitesMatch) {
    // The "*.card.example" entry admits sub-domains of any depth, but not card.example itself.
    const std::list<std::string> allowed = {"https://www.bank.example/login",
                                            "https://*.card.example/", "http://127.0.0.1:8000/"};
    const struct {
        const char* header;  // "Origin: ..." or "Referer: ...", or nothing
        bool allowed;
    } cases[] = {
        {"Origin: https://www.bank.example", true},
        {"Origin: HTTPS://WWW.Bank.Example:443", true},
        {"Origin: https://www.bank.example:8443", false},  // another port
        {"Origin: http://www.bank.example", false},        // another scheme
        {"Origin: https://bank.example", false},
        {"Origin: https://www.bank.example.evil.test", false},  // a look-alike
        {"Origin: https://pay.card.example", true},             // a sub-domain
        {"Origin: https://a.b.card.example", true},
        {"Origin: https://card.example", false},  // "*." is sub-domains only
        {"Origin: https://evilcard.example", false},
        {"Origin: http://127.0.0.1:8000", true},
        {"Origin: null", false},  // an opaque origin
        {"Referer: https://www.bank.example/accounts/list?x=1", true},
        {"Referer: https://user@www.bank.example/", false},
        {"", false},  // neither header
    };
    for (const auto& c : cases) {
        const std::string request =
            std::string("GET /VESK2/get_pclog HTTP/1.1\r\n") + c.header + "\r\n\r\n";
        const std::string origin = RequestOrigin(CHttpProtocolParser(request));
        // RequestOrigin takes the Origin header, else the Referer's origin. The cases show the
        // scheme and host compared without regard to case, with 443 treated as the https default.
        EXPECT_EQ(IsAllowedOrigin(origin, allowed), c.allowed) << c.header << " -> " << origin;
    }
}

TEST(WebApi, OtherPagesOnlyDetectTheAgent) {
    BankSession session;
    CResponseVesk2 api(&session);
    server_context context;
    // The four protected commands, sent with a foreign Origin and with none, must each answer only
    // "cb()".
    const char* const refused[] = {"initForML", "set_cert?step=1&cert=x&", "check?method=2&",
                                   "get_pclog?alg=1&norsa=1&"};
    for (const char* headers : {"Origin: https://evil.test\r\n", ""}) {
        for (const char* command : refused) {
            std::string path = std::string("/VESK2/") + command;
            // Paths already ending in "&" get callback appended to their query; the others start a
            // query.
            path += path.back() == '&' ? "callback=cb" : "?callback=cb";
            const std::string request = "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n";
            EXPECT_EQ(api.GetResponseData(CHttpProtocolParser(request), context), "cb()")
                << command << " " << headers;
        }
        // hello needs no allowed origin, so any page can detect the agent.
        EXPECT_EQ(api.GetResponseData(
                      CHttpProtocolParser(std::string("GET /VESK2/hello?callback=cb HTTP/1.1\r\n") +
                                          headers + "\r\n"),
                      context),
                  "cb({\"result\":\"ACK\"})");
    }
    // Nothing reached the session or the certificate store.
    EXPECT_EQ(session.starts, 0);  // no session started
    EXPECT_EQ(api.FirstCertificate(), "");
}

TEST(WebApi, Commands) {
    BankSession session;
    CResponseVesk2 api(&session);
    server_context context;
    // Covers a case-sensitive command ("Hello"), an unknown one, rejected callback names (bare
    // parentheses), both set_cert outcomes, check method 2 without a url header, and a path
    // outside the prefix (empty answer).
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {"GET /VESK2/hello?callback=cb HTTP/1.1\r\n", "cb({\"result\":\"ACK\"})"},
        {"GET /VESK2/hello HTTP/1.1\r\n", "({\"result\":\"ACK\"})"},
        {"GET /VESK2/alive?callback=cb HTTP/1.1\r\n", "cb()"},
        {"GET /VESK2/Hello?callback=cb HTTP/1.1\r\n", "cb()"},
        {"GET /VESK2/unknown?callback=a.b.c HTTP/1.1\r\n", "a.b.c()"},
        {"GET /VESK2/hello?callback=alert(1)// HTTP/1.1\r\n", "({\"result\":\"ACK\"})"},
        {"GET /VESK2/hello?callback=%3Cscript%3E HTTP/1.1\r\n", "({\"result\":\"ACK\"})"},
        {"GET /VESK2/set_cert?step=3&cert=x&callback=cb HTTP/1.1\r\n", "cb({\"result\":\"NCK\"})"},
        {"GET /VESK2/set_cert?step=1&cert=AbC%2B&callback=cb HTTP/1.1\r\n",
         "cb({\"result\":\"ACK\"})"},
        {"GET /VESK2/check?method=2&callback=cb HTTP/1.1\r\n", "cb({\"result\":\"NCK\"})"},
        {"GET /other/hello?callback=cb HTTP/1.1\r\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Answer(api, context, c.request), c.answer) << c.request;
    }
    EXPECT_EQ(api.FirstCertificate(), "AbC%2B");  // stored as it arrived
    EXPECT_EQ(api.SecondCertificate(), "");
    // 128 characters is the longest callback name accepted.
    EXPECT_FALSE(IsCallbackName(std::string(129, 'a')));
    EXPECT_TRUE(IsCallbackName(std::string(128, 'a')));

    // Turning needsUpdate on changes hello's answer to NCK.
    session.needsUpdate = true;
    EXPECT_EQ(Answer(api, context, "GET /VESK2/hello?callback=cb HTTP/1.1\r\n"),
              "cb({\"result\":\"NCK\"})");
}

TEST(WebApi, InitForMLRecordsTheBrowserAndStartsTheSession) {
    BankSession session;
    CResponseVesk2 api(&session);
    server_context context;
    // The cases share one context, so the last row keeps the 4 that the curl row left.
    const struct {
        const char* agent;
        int type;
    } cases[] = {{"Mozilla/5.0 Chrome/120 Firefox/115", 0},
                 {"Mozilla/5.0 Chrome/120", 1},
                 {"curl/8", 4},
                 {"", 4}};  // no header: unchanged
    for (const auto& c : cases) {
        std::string request = "GET /VESK2/initForML HTTP/1.1\r\n";
        if (*c.agent != '\0') {
            request += std::string("User-Agent: ") + c.agent + "\r\n";
        }
        EXPECT_EQ(Answer(api, context, request), "()");
        EXPECT_EQ(context.nBrowserType, c.type) << c.agent;
    }
    // Every initForML reaches Start, whatever the agent.
    EXPECT_EQ(session.starts, 4);
}

TEST(WebApi, CheckStampEchoesTenCharactersOfRnd) {
    BankSession session;
    CResponseVesk2 api(&session);
    server_context context;
    const std::string answer =
        Answer(api, context,
               "GET /VESK2/check?method=1&rnd=ABCDEFGHIJKLMNOPQRST&callback=cb HTTP/1.1\r\n");
    const std::string prefix = "cb({\"data\":\"";
    const std::string suffix = "\", \"result\":\"ACK\"})";
    ASSERT_EQ(answer.rfind(prefix, 0), 0u);
    ASSERT_EQ(answer.substr(answer.size() - suffix.size()), suffix);
    const std::string data =
        answer.substr(prefix.size(), answer.size() - prefix.size() - suffix.size());
    // Decodes as a page would: the outer text with seed 8, then the stamp with the salt read from
    // it.
    const std::string outer = CSaltEncoder(8).DecodeString(data);
    ASSERT_EQ(outer.rfind("{method:1,salt:", 0), 0u) << outer;
    size_t saltEnd = outer.find(",stamp:");
    // 15 is the length of "{method:1,salt:" and 7 that of ",stamp:"; the extra 1 drops the closing
    // brace.
    const int salt = std::stoi(outer.substr(15, saltEnd - 15));
    const std::string stamp = outer.substr(saltEnd + 7, outer.size() - saltEnd - 8);
    const std::string inner = CSaltEncoder(salt).DecodeString(stamp);
    ASSERT_EQ(inner.rfind("{v:ABCDEFGHIJ,s:", 0), 0u) << inner;
    // The ten echoed characters, 64 random ones and the closing brace.
    EXPECT_EQ(inner.size(), std::string("{v:ABCDEFGHIJ,s:").size() + 64 + 1);
}

TEST(WebApi, GetPclogAnswersTheEnvelopeOfTheCustomersFields) {
    // An empty host root makes every gathered fact unknown, so the field count is fixed.
    TempDir emptyHost("pclog-host");  // a PC whose facts are all unknown
    BankSession session;
    CResponseVesk2 api(&session, std::make_shared<LocalPcFacts>(HostRoot(emptyHost.path()),
                                                                emptyHost.path() + "/ip.db"));
    server_context context;
    const std::string answer =
        Answer(api, context,
               "GET /VESK2/get_pclog?nlog=1&alg=1&uniq=u1&ipaddr=1.2.3.4&svr=rez&norsa=1&utime=99"
               "&callback=cb HTTP/1.1\r\nUser-Agent: Mozilla/5.0 Chrome/120.0\r\n");
    const std::string prefix = "cb({\"pclog_data\":\"";
    const std::string suffix = "\", \"result\":\"ACK\"})";
    ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    ASSERT_EQ(answer.substr(answer.size() - suffix.size()), suffix);
    auto fields =
        Envelope(answer.substr(prefix.size(), answer.size() - prefix.size() - suffix.size()));
    EXPECT_EQ(fields["utime"], "99");
    CSaltEncoder inner(std::stoi(fields["salt"]));
    const std::string key = inner.DecodeString(fields["key"]);
    ASSERT_EQ(key.size(), 32u);
    std::string cipher;
    ASSERT_TRUE(CSaltEncoder::Base64Decode(inner.DecodeString(fields["data"]), cipher));
    const std::string data = CUtilCrypto::decryptAES_CBC(cipher, key, false);
    EXPECT_NE(data.find("i_ip_nat=1.2.3.4&"), std::string::npos) << data;
    EXPECT_NE(data.find("i_bw_vsn_cd=30-120-000&"), std::string::npos);
    EXPECT_NE(data.find("i_version=1.0.0.1&"), std::string::npos);
    // 41 "&" characters mean 41 name=value fields, each ending in "&".
    EXPECT_EQ(std::count(data.begin(), data.end(), '&'), 41);

    // Without the page's certificate the RSA-protected form cannot be made.
    EXPECT_EQ(Answer(api, context, "GET /VESK2/get_pclog?alg=1&norsa=0&callback=cb HTTP/1.1\r\n"),
              "cb({\"result\":\"NCK\"})");
}

// Slots are taken up to the limit; beyond it, refused (the caller closes the
// connection at once), and a slot given back is taken again.
TEST(ClientSlots, TakenUpToTheLimitThenRefused) {
    CTCPServer server;
    for (int i = 0; i < kMaxWebClients; ++i) {
        ASSERT_TRUE(server.IncClientNumber(kMaxWebClients)) << i;
    }
    EXPECT_FALSE(server.IncClientNumber(kMaxWebClients));
    EXPECT_EQ(server.GetClientNumber(), kMaxWebClients);
    // Giving one slot back frees exactly one.
    server.DecClientNumber();
    EXPECT_TRUE(server.IncClientNumber(kMaxWebClients));
    EXPECT_FALSE(server.IncClientNumber(kMaxWebClients));
}

// Whether the other end of a socket pair was shut down within the time.
bool CutWithin(int fd, std::chrono::milliseconds time) {
    // True only when poll reports readable within the time and read returns 0 (end of stream);
    // data or a timeout give false.
    pollfd watch = {fd, POLLIN, 0};
    char byte;
    return poll(&watch, 1, static_cast<int>(time.count())) == 1 && read(fd, &byte, 1) == 0;
}

// Each connection is cut at its own deadline, a later one watched first does
// not hold up an earlier one, and a shortened limit cuts the rest.
TEST(ConnectionDeadlinesTest, EachConnectionIsCutAtItsDeadline) {
    std::atomic<int> cuts{0};
    // The callback counts cuts; each deadline that fires calls it once.
    ConnectionDeadlines deadlines([&] { ++cuts; });
    int late[2], early[2], kept[2];
    for (int* pair : {late, early, kept}) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    const auto now = ConnectionDeadlines::Clock::now();
    // late is watched before early, yet early must be cut first.
    deadlines.Watch(late[0], now + std::chrono::seconds(30));
    deadlines.Watch(early[0], now + std::chrono::milliseconds(100));
    // Forgotten before its deadline, this watch never fires, and Forget returns true.
    const uint64_t forgotten = deadlines.Watch(kept[0], now + std::chrono::milliseconds(100));
    EXPECT_TRUE(deadlines.Forget(forgotten));
    EXPECT_TRUE(CutWithin(early[1], std::chrono::seconds(5))) << "the early one";
    // 200 ms on late shows that early's firing did not touch late's 30 s deadline.
    EXPECT_FALSE(CutWithin(late[1], std::chrono::milliseconds(200))) << "the late one, early";
    EXPECT_FALSE(CutWithin(kept[1], std::chrono::milliseconds(0))) << "a forgotten one";
    EXPECT_EQ(cuts, 1);
    // Shorten leaves every remaining watch 50 ms, so the 30 s connection is cut.
    deadlines.Shorten(std::chrono::milliseconds(50));
    EXPECT_TRUE(CutWithin(late[1], std::chrono::seconds(5))) << "the late one, shortened";
    EXPECT_EQ(cuts, 2);
    for (int* pair : {late, early, kept}) {
        close(pair[0]);
        close(pair[1]);
    }
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect closes the socket and returns -1; a failed socket() also comes back as -1.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request over TLS; the whole answer, empty when there was none.
std::string Request(int port, const std::string& path) {
    std::string answer;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const int fd = ConnectLoopback(port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd >= 0 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buffer[4096];
        // Reads until SSL_read stops giving data, which happens once the service closes after its
        // one answer.
        for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, n);
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    if (fd >= 0) {
        close(fd);
    }
    return answer;
}

// The service ends with its owner: after it has served a page and while a
// client that says nothing still holds a connection, stopping and freeing it
// ends (the silent client is cut by its deadline) and leaves no thread of its
// own behind on the freed object.
TEST(WebService, EndsWithItsOwnerWhileAClientStillHoldsAConnection) {
    signal(SIGPIPE, SIG_IGN);  // as in the daemon
    // With a null session, only the unprotected commands answer.
    auto service = std::make_unique<CTCPServerSSL>(nullptr);
    ASSERT_TRUE(service->StartServer());
    const int port = service->Port();
    EXPECT_NE(Request(port, "/VESK2/hello?callback=cb").find("cb("), std::string::npos);
    const int silent = ConnectLoopback(port);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepted, in its handshake

    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    // Freed on another thread so that a hang shows up as a timeout instead of a stuck test; the
    // thread is detached for the same reason.
    std::thread([&service, &ended] {
        service.reset();
        ended.set_value();
    }).detach();
    // The silent connection's deadline is what lets StopServer's wait finish, so the bound is the
    // client time limit plus slack.
    ASSERT_EQ(end.wait_for(std::chrono::seconds(kClientTimeLimitSeconds + 20)),
              std::future_status::ready)
        << "freeing the service hangs";
    char byte;
    EXPECT_LE(read(silent, &byte, 1), 0);  // cut, not left open
    close(silent);
    EXPECT_TRUE(Request(port, "/VESK2/hello?callback=cb").empty());  // nothing listens
}

}  // namespace

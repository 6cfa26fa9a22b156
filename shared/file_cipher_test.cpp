/*
 * Checks the cipher against the openssl command-line tool as an independent implementation. With a
 * derived key, encryption must match openssl enc using SHA-1 and the same fixed salt, byte for
 * byte, and decryption must invert it. Damaged or foreign input must yield nothing. Raw-key mode
 * must read what openssl wrote with an explicit key and IV. Each test gets a fresh temporary
 * directory.
 */
#include "shared/file_cipher.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "os/program_runner.h"

namespace {

class FileCipherTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = temp_filecipher.path(); }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    // The openssl command as an independent implementation of the format.
    std::string OpensslEncrypt(const std::string& plain, const std::string& passPhrase) {
        std::string in = Write("plain", plain);
        std::string out = dir_ + "/cipher";
        ProgramResult r =
            RunProgram({"openssl", "enc", "-aes-128-cbc", "-md", "sha1", "-S", "0000000000000000",
                        "-pass", "pass:" + passPhrase, "-in", in, "-out", out},
                       std::chrono::seconds(20));
        EXPECT_TRUE(r.Succeeded());
        return Read(out);
    }
    TempDir temp_filecipher{"filecipher"};
    std::string dir_;
};

TEST_F(FileCipherTest, MatchesOpensslEncForEveryLength) {
    const std::string builtIn = GenKeyForEncrypt();
    ASSERT_EQ(builtIn.size(), 38u);
    EXPECT_EQ(builtIn.front(), '{');
    EXPECT_EQ(builtIn.back(), '}');
    const struct {
        size_t length;
        size_t cipherLength;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}, {4096, 4112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string plain;
        for (size_t i = 0; i < c.length; ++i) {
            plain.push_back(static_cast<char>(i * 7 + 3));
        }
        std::string mine = DoEncryption(plain);
        EXPECT_EQ(mine.size(), c.cipherLength);
        EXPECT_EQ(mine, OpensslEncrypt(plain, builtIn));
        // The same input gives the same output, since key and IV depend only on the pass phrase.
        EXPECT_EQ(DoEncryption(plain), mine);  // nothing random
        EXPECT_EQ(DoDecryption(mine), plain);
        EXPECT_EQ(DoEncryption(plain, "another phrase"), OpensslEncrypt(plain, "another phrase"));
    }
    EXPECT_EQ(DoEncryption(std::string()), std::string());
}

TEST_F(FileCipherTest, DecryptFileReadsWhatOpensslWrote) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<ConfigurationFile><Rules/></ConfigurationFile>\n";
    std::string path = Write("config.xml", OpensslEncrypt(xml, GenKeyForEncrypt()));
    std::string plain;
    ASSERT_TRUE(DecryptFile(path.c_str(), nullptr, plain));
    EXPECT_EQ(plain, xml);
    EXPECT_EQ(plain.c_str()[plain.size()], '\0');

    std::string cipher;
    ASSERT_TRUE(EncryptFile(Write("plain.xml", xml).c_str(), nullptr, cipher));
    // EncryptFile writes no file, but its result must equal the bytes openssl wrote for the same
    // text.
    EXPECT_EQ(cipher, Read(path));
}

TEST_F(FileCipherTest, DamagedOrForeignCiphertextYieldsNothing) {
    const std::string plain = "policy text of forty-odd bytes, exactly as kept";
    const std::string cipher = DoEncryption(plain);
    // 47 plaintext bytes plus one padding byte make 48.
    ASSERT_EQ(cipher.size(), 48u);
    std::string lastBlockFlipped = cipher;
    // Changing the last ciphertext byte garbles the final decrypted block, so its padding no
    // longer checks out.
    lastBlockFlipped[47] ^= 0x5A;
    const struct {
        const char* what;
        std::string bytes;
        const char* passPhrase;
    } cases[] = {
        {"cut by one byte", cipher.substr(0, 47), nullptr},
        {"cut by one block", cipher.substr(0, 32) + "x", nullptr},
        {"last block damaged", lastBlockFlipped, nullptr},
        {"another pass phrase", cipher, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DoDecryption(c.bytes, c.passPhrase), std::string());
        std::string path = Write("damaged", c.bytes);
        // The output is preset so the test can see that a failure clears it.
        std::string out = "stale";
        EXPECT_FALSE(DecryptFile(path.c_str(), c.passPhrase, out));
        EXPECT_TRUE(out.empty());
    }
    std::string out;
    EXPECT_FALSE(DecryptFile((dir_ + "/missing").c_str(), nullptr, out));
    EXPECT_FALSE(DecryptFile(Write("empty", "").c_str(), nullptr, out));
}

TEST_F(FileCipherTest, RawKeyModeUsesThePassPhraseBytesAndAZeroIv) {
    const std::string key = "0123456789abcdefTAIL";  // only the first 16 bytes count
    const std::string plain = "{\"allowedprocess\":\"firefox;chrome\"}";
    std::string in = Write("policy", plain);
    std::string out = dir_ + "/policy.enc";
    ProgramResult r =
        RunProgram({"openssl", "enc", "-aes-128-cbc", "-K", "30313233343536373839616263646566",
                    "-iv", "00000000000000000000000000000000", "-in", in, "-out", out},
                   std::chrono::seconds(20));
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(DoDecryption(Read(out), key.c_str(), true), plain);
    // "short key" is nine bytes, below the 16 a raw key needs, so init fails and nothing decrypts.
    EXPECT_EQ(DoDecryption(Read(out), "short key", true), std::string());
    EXPECT_EQ(InitCryptoMgr("short key", true), nullptr);
}

}  // namespace

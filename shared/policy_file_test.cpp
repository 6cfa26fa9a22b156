/*
 * Tests the policy file encoding and policy parsing against files written to a temporary
 * directory. Each test writes the key list first, because every decode and encode needs it.
 * Helpers encode plaintext into files and read them back through GetAuthData into the fixture's
 * three lists, which TearDown frees together with the kept document. The cases cover key
 * stability, round trips for each file kind, the property list layouts, partial failures and reads
 * that must leave the lists unchanged.
 */
#include "shared/policy_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "shared/base64.h"
#include "shared/config_store.h"
#include "shared/file_cipher.h"

namespace {

class PolicyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_policyfile.path();
        // Without the key list, GetAuthContent and EncodeAuthContent both fail, so every test
        // depends on this.
        WritePolicyKeyList();
    }
    void TearDown() override {
        // The rule lists own heap records and the kept document lives in global state, so both are
        // released after each test.
        FreeRuleList(programs_);
        FreeProgramList(firewalls_);
        FreePolicyDocument();
    }
    std::string WriteEncoded(const std::string& name, const std::string& plain) {
        std::string encoded;
        // EXPECT rather than ASSERT because this helper returns a value; a failed encode still
        // writes an empty file, which makes the read fail.
        EXPECT_TRUE(EncodeAuthContent(plain, encoded));
        return Write(name, encoded);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before any read.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    int Read(const std::string& path) {
        return GetAuthData(path, programs_, firewalls_, urls_, "");
    }
    std::vector<std::string> ProgramNames() {
        std::vector<std::string> names;
        for (const _S_FIREWALL_RULE* rule : programs_) {
            // Policy programs are built without a path, so each must carry the "NONE" default path
            // and the allow action.
            EXPECT_STREQ(rule->psProgRule->pchAppPath, "NONE");
            EXPECT_EQ(rule->psProgRule->eAction, ACT_ALLOW);
            names.push_back(rule->psProgRule->pchAppName);
        }
        return names;
    }
    TempDir temp_policyfile{"policyfile"};
    std::string dir_;
    RuleList programs_;
    std::list<_S_PROGRAM_RULE*> firewalls_;
    std::list<std::string> urls_;
};

std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// Files made by the policy server and the installation must keep decoding.
TEST_F(PolicyFileTest, KeyIsStable) {
    // A fixed encoded text must keep decoding to the same plaintext, so any change to the pass
    // phrase, the key list or the cipher settings makes this test fail.
    std::string path = Write("version", "SYZGPyLd7CDPD5unrSOnQU6CgGMMQA0FCa8mSaS3gcQ=");
    std::string content;
    ASSERT_TRUE(GetAuthContent(path, content));
    EXPECT_EQ(content, "version=1.0.12.2\n");
}

TEST_F(PolicyFileTest, EncodingRoundTripsForEveryFileKind) {
    for (const std::string& plain : {Plist("<key>allowed</key><string>https://a.example/</string>"),
                                     std::string("[SECTION_PLYURL]\nStarterPolicyURL=file:///p\n"),
                                     std::string("version=1.0.12.10\n"), std::string(5000, 'z')}) {
        std::string encoded;
        ASSERT_TRUE(EncodeAuthContent(plain, encoded));
        EXPECT_EQ(encoded.find('\n'), std::string::npos);
        std::string back;
        ASSERT_TRUE(GetAuthContent(Write("file", encoded), back));
        EXPECT_EQ(back, plain);
    }
}

TEST_F(PolicyFileTest, ReadsProgramsFirewallsAndUrls) {
    // Traced: "firefox;;chrome; opera" gives three names; the firewall key is followed by two
    // strings, and ForEachString reads both; "ignored" with an integer is an unknown key, so
    // nothing fails and the count is 0.
    EXPECT_EQ(Read(WriteEncoded(
                  "policy", Plist("<key>allowedprocess</key><string>firefox;;chrome; opera</string>"
                                  "<key>firewallprocess</key><string>firewalld</string>"
                                  "<string>gufw;ufw</string>"
                                  "<key>allowed</key><array><string>https://a.example/</string>"
                                  "<string>https://b.example/;https://c.example/</string></array>"
                                  "<key>ignored</key><integer>7</integer>"))),
              0);
    EXPECT_EQ(ProgramNames(), (std::vector<std::string>{"firefox", "chrome", "opera"}));
    std::vector<std::string> firewalls;
    for (const _S_PROGRAM_RULE* rule : firewalls_) {
        firewalls.push_back(rule->pchAppName);
    }
    EXPECT_EQ(firewalls, (std::vector<std::string>{"firewalld", "gufw", "ufw"}));
    EXPECT_EQ(urls_, (std::list<std::string>{"https://a.example/", "https://b.example/",
                                             "https://c.example/"}));
}

TEST_F(PolicyFileTest, UrlsMayFollowTheKeyDirectly) {
    EXPECT_EQ(Read(WriteEncoded("policy", Plist("<key>allowed</key><string>https://a.example/"
                                                "</string><string>https://b.example/</string>"))),
              0);
    EXPECT_EQ(urls_, (std::list<std::string>{"https://a.example/", "https://b.example/"}));
}

TEST_F(PolicyFileTest, UnreadableEntriesAreCountedAndTheRestIsUsed) {
    // Two failures: the empty array makes the allowed key count as one, and ";;" yields no name,
    // so it counts as one while "chrome" after it is still read.
    EXPECT_EQ(Read(WriteEncoded("policy",
                                Plist("<key>allowed</key><array/>"  // empty array: the key fails
                                      "<key>allowedprocess</key><string>;;</string>"
                                      "<string>chrome</string>"))),
              2);
    EXPECT_EQ(ProgramNames(), (std::vector<std::string>{"chrome"}));
    EXPECT_TRUE(urls_.empty());
}

TEST_F(PolicyFileTest, FailedReadChangesNoList) {
    _S_FIREWALL_RULE* kept = new _S_FIREWALL_RULE(PROGRAM_RULE, "kept", nullptr);
    programs_.push_back(kept);
    urls_.push_back("https://kept.example/");

    // Valid Base64 of a ciphertext under another key.
    std::unique_ptr<KorCrypto> other = InitCryptoMgr("AAAAAAAAAAAAAAAA", true);
    const std::string foreign =
        Encode64(other->Aes128Encrypt(Plist("<key>allowed</key><string>x</string>")));
    // Each case fails before the fresh lists reach the caller, so the entries added above must
    // survive every read.
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"another key", Write("foreign", foreign)},
        {"not Base64", Write("garbage", "this is not base64!")},
        {"empty", Write("empty", "")},
        {"missing", dir_ + "/missing"},
        {"no path", ""},
        {"not XML", WriteEncoded("text", "allowedprocess=firefox")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(c.path), -1);
        ASSERT_EQ(programs_.size(), 1u);
        EXPECT_EQ(programs_.front(), kept);
        EXPECT_EQ(urls_.size(), 1u);
    }
    // A document that parses but whose key has no text fails the whole read and
    // empties the allowed programs.
    EXPECT_EQ(Read(WriteEncoded("nokey", Plist("<key></key><string>x</string>"))), -1);
    EXPECT_TRUE(programs_.empty());
}

}  // namespace

/*
 * Checks the coder against the RFC 4648 vectors, round-trips every length from 0 to 199, and
 * checks which inputs are refused or accepted.
 */
#include "shared/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, KnownVectorsAndRoundTrip) {
    const struct {
        const char* bytes;
        const char* text;
    } vectors[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Encode64(v.bytes), v.text);
        std::string bytes;
        ASSERT_TRUE(Decode64(v.text, bytes));
        EXPECT_EQ(bytes, v.bytes);
    }
    // Length 0 checks that empty bytes encode to empty text and decode back to nothing.
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i) {
            // Bytes run from 255 down to 56, so every nonempty case includes values above 127.
            bytes.push_back(static_cast<char>(255 - i));
        }
        std::string text = Encode64(bytes);
        EXPECT_EQ(text.find('\n'), std::string::npos);  // one line, also past 48 bytes
        std::string back;
        ASSERT_TRUE(Decode64(text, back));
        EXPECT_EQ(back, bytes);
    }
}

TEST(Base64, RefusesWhatIsNotBase64) {
    std::string bytes;
    for (const char* text : {"Zm9", "Zm9v!A==", "Zm 9v", "====Zm9v"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Decode64(text, bytes));
    }
    // Blanks at both ends are trimmed; the inner blank in "Zm 9v" is not.
    ASSERT_TRUE(Decode64("  Zm9vYmFy\n", bytes));
    EXPECT_EQ(bytes, "foobar");
}

}  // namespace

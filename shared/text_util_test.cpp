#include "shared/text_util.h"

#include <gtest/gtest.h>

namespace {

TEST(TextUtil, TrimRemoveAndReplaceAll) {
    EXPECT_EQ(TrimText("  a b\r\n"), "a b");
    EXPECT_EQ(TrimText("\t\n"), "");
    EXPECT_EQ(TrimText(""), "");
    EXPECT_EQ(TrimText("x"), "x");
    EXPECT_EQ(RemoveChar("(:0)", '('), ":0)");
    EXPECT_EQ(ReplaceAllText("aXa", "a", "aa"), "aaXaa");  // ends, the inserted text is skipped
    EXPECT_EQ(ReplaceAllText("a.b.c", ".", ""), "abc");
    EXPECT_EQ(ReplaceAllText("abc", "", "x"), "abc");
}

}  // namespace

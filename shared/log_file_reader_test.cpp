/*
 * Checks ReadLogFile on three files in one temp folder: framed records holding a damaged and a
 * cut-off record, framed records around a zero-filled block, and an earlier-format plain file. It
 * also checks a missing file and the earlier-format name test. The same contents object is reused,
 * so every read must replace lines, damaged and truncated rather than add to them.
 */
#include "shared/log_file_reader.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <fstream>
#include <string>

#include "shared/log_manager.h"

namespace {

TEST(ReadLogFile, RecordsDamagedOnesAndACutEndOrEarlierPlainLines) {
    TempDir temp("logreader");
    const std::string framed = temp.path() + "/Debug.log";
    std::string damaged = FrameLogRecord("second");
    // Byte 5 lies past the 2-byte length, so the record still frames but no longer decrypts: it
    // reads as empty and as damaged number 2.
    damaged[5] ^= 0x55;  // ciphertext no longer decrypts
    const std::string cut = FrameLogRecord("fourth");
    // Dropping the last 3 bytes leaves a length the remaining bytes cannot fill, so reading stops
    // there with truncated set and "fourth" absent.
    std::ofstream(framed, std::ios::binary)
        << FrameLogRecord("first") << damaged << FrameLogRecord("third")
        << cut.substr(0, cut.size() - 3);
    LogFileContents contents;
    ASSERT_TRUE(ReadLogFile(framed, contents));
    EXPECT_EQ(contents.lines, (std::vector<std::string>{"first", "", "third"}));
    EXPECT_EQ(contents.damaged, std::vector<size_t>{2});
    EXPECT_TRUE(contents.truncated);

    // A zero-filled block a crash left is one damaged record, not the end.
    const std::string zeroed = temp.path() + "/UIDebug.log";
    std::ofstream(zeroed, std::ios::binary)
        << FrameLogRecord("before") << std::string(4096, '\0') << FrameLogRecord("after");
    ASSERT_TRUE(ReadLogFile(zeroed, contents));
    EXPECT_EQ(contents.lines, (std::vector<std::string>{"before", "", "after"}));
    EXPECT_EQ(contents.damaged, std::vector<size_t>{2});
    EXPECT_FALSE(contents.truncated);

    const std::string earlier = temp.path() + "/12-3-2024.log";
    // The dash name makes this the plain format: lines split on newlines, the empty middle line is
    // kept, and the last line needs no newline.
    std::ofstream(earlier, std::ios::binary) << "a,b\n\nc";
    ASSERT_TRUE(ReadLogFile(earlier, contents));
    EXPECT_EQ(contents.lines, (std::vector<std::string>{"a,b", "", "c"}));
    EXPECT_TRUE(contents.damaged.empty());
    EXPECT_FALSE(contents.truncated);

    EXPECT_FALSE(ReadLogFile(temp.path() + "/missing.log", contents));
    EXPECT_TRUE(IsEarlierFormatLog("/x/1-1-2020.log"));
    // An underscore name is the current framed format.
    EXPECT_FALSE(IsEarlierFormatLog("/x/1_1_2020.log"));
}

}  // namespace

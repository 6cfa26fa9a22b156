/*
 * Tests both INI readers. Buffer cases record every callback as "section|name|value", with
 * "(null)" for the null parts of a header call. File cases go through a temporary file and a
 * recording handler that can answer 2 or 0 for a chosen name, and they also check what
 * ini_parse_file refuses to read.
 */
#include "host/ini_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ParseBuffer(const std::string& text) {
    std::vector<std::string> calls;
    // The lambda captures nothing, so it converts to the plain function pointer that IniBufHandler
    // requires.
    ini_parse_buf(
        text.data(), text.size(),
        [](const char* section, const char* name, const char* value, void* user) {
            auto* out = static_cast<std::vector<std::string>*>(user);
            out->push_back(std::string(section) + "|" + (name ? name : "(null)") + "|" +
                           (value ? value : "(null)"));
        },
        &calls);
    return calls;
}

// In the 4096-byte case, "k=" plus 4094 bytes reaches the limit and is skipped; "k=" plus 4093
// bytes makes 4095 and is read.
TEST(IniBuffer, Cases) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> calls;
    } cases[] = {
        {"sections and keys",
         "[SECTION_PLYURL]\nStarterPolicyURL = file:///p.html\n[SECTION_VERURL]\nVersionURL=v\n",
         {"SECTION_PLYURL|(null)|(null)", "SECTION_PLYURL|StarterPolicyURL|file:///p.html",
          "SECTION_VERURL|(null)|(null)", "SECTION_VERURL|VersionURL|v"}},
        {"blanks after [ stay, before ] go",
         "[ SECTION_VERURL \t]\nk=v",
         {" SECTION_VERURL|(null)|(null)", " SECTION_VERURL|k|v"}},
        {"; ends the value",
         "[s]\nVersionURL=https://h/v;jsessionid=1\n",
         {"s|(null)|(null)", "s|VersionURL|https://h/v"}},
        {"empty value ignored", "[s]\nVersionURL=\nVersionURL=   \n", {"s|(null)|(null)"}},
        {"empty name, no =, bad header ignored", "=v\njust text\n[]\n[open\n", {}},
        {"key before any section", "k=v", {"|k|v"}},
        {"carriage returns", "[s]\r\nk=v\r\n", {"s|(null)|(null)", "s|k|v"}},
        {"line of 4096 bytes skipped", "k=" + std::string(4094, 'x') + "\nk2=ok", {"|k2|ok"}},
        {"value of 4095 bytes kept",
         "k=" + std::string(4093, 'x') + "\n",
         {"|k|" + std::string(4093, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseBuffer(c.text), c.calls);
    }
    // A null buffer or handler returns before any call.
    ini_parse_buf(nullptr, 10, nullptr, nullptr);  // nothing to read
}

struct FileCalls {
    std::vector<std::string> calls;
    std::string stopAt;  // answer 2 for this name
    std::string failAt;  // answer 0 for this name
};

// Answers 2 for stopAt, else 0 for failAt, else 1, so stopAt wins when both name the same key.
int RecordFileCall(void* user, const char* section, const char* name, const char* value) {
    auto* out = static_cast<FileCalls*>(user);
    out->calls.push_back(std::string(section) + "|" + name + "|" + value);
    if (out->stopAt == name) {
        return 2;
    }
    return out->failAt == name ? 0 : 1;
}

class IniFile : public ::testing::Test {
  protected:
    // mkstemp creates the file and returns its path; the descriptor is closed at once because
    // Parse rewrites the file by name.
    void SetUp() override {
        char path[] = "/tmp/inifile-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = path;
    }
    void TearDown() override { unlink(path_.c_str()); }
    int Parse(const std::string& text, FileCalls& calls) {
        std::ofstream(path_, std::ios::binary) << text;
        return ini_parse_file(path_.c_str(), RecordFileCall, &calls);
    }
    std::string path_;
};

TEST_F(IniFile, ProfilesIniForm) {
    // The byte-order mark is dropped, "  continued" repeats Name, and the "#" and ";" lines are
    // skipped. "Path : abc ; comment" splits at ":" and loses its comment. The header's "] ; c"
    // tail is ignored, while its inner trailing blank stays.
    FileCalls calls;
    EXPECT_EQ(Parse("\xEF\xBB\xBF[Profile0]\nName=default\n  continued\n# note\n"
                    "; note\nPath : abc ; comment\nIsRelative=1;not a comment\n"
                    "[Install4F96 ] ; c\nDefault=x\n",
                    calls),
              0);
    EXPECT_EQ(calls.calls,
              (std::vector<std::string>{"Profile0|Name|default", "Profile0|Name|continued",
                                        "Profile0|Path|abc", "Profile0|IsRelative|1;not a comment",
                                        "Install4F96 |Default|x"}));
}

TEST_F(IniFile, ErrorsAndStopping) {
    FileCalls calls;
    // The second line has no separator and is the first error. "[b" is also an error but leaves
    // section a in place, so k=v is reported there.
    EXPECT_EQ(Parse("[a]\nno separator\n[b\nk=v\n", calls), 2);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"a|k|v"}));

    // 2 on the first matching key stops before later error lines.
    FileCalls stop;
    stop.stopAt = "Path";
    // Path answers 2 on the second line, so the broken lines after it are never reached.
    EXPECT_EQ(Parse("[p]\nPath=x\nbroken\n[also\n", stop), 0);
    EXPECT_EQ(stop.calls.size(), 1u);
    FileCalls earlier;
    earlier.stopAt = "Path";
    // The error on the first line is kept even though reading then stops.
    EXPECT_EQ(Parse("broken\n[p]\nPath=x\nbroken\n", earlier), 1);

    FileCalls refused;
    refused.failAt = "k";
    // Both k lines answer 0, but only the first of them, the second line, is returned.
    EXPECT_EQ(Parse("x=1\nk=2\nk=3\n", refused), 2);
    EXPECT_EQ(ini_parse_file("/nonexistent/profiles.ini", RecordFileCall, &calls), -1);
}

TEST_F(IniFile, LongLinesAndNamesAreCutNeverOverrun) {
    FileCalls calls;
    const std::string longName(300, 'n');
    const std::string longValue(10000, 'v');
    // The header gives 255 "s" bytes. The key line is cut at 4095 bytes, leaving 300 name bytes,
    // the "=" and 3794 value bytes, and its name is then cut to 255.
    EXPECT_EQ(
        Parse("[" + std::string(400, 's') + "]\n" + longName + "=" + longValue + "\nk=v\n", calls),
        0);
    ASSERT_EQ(calls.calls.size(), 2u);
    const std::string section(kIniFileNameLimit, 's');
    const std::string name(kIniFileNameLimit, 'n');
    const std::string value(kIniFileLineLimit - 301, 'v');
    EXPECT_EQ(calls.calls[0], section + "|" + name + "|" + value);
    EXPECT_EQ(calls.calls[1], section + "|k|v");  // the rest of the long line was dropped
}

// What a user may plant where the daemon reads a browser's INI file: each is
// refused at once (the reader runs as root and must neither block on a FIFO,
// read a device without end nor follow a link out of the user's folder).
TEST_F(IniFile, PlantedFilesAreRefusedWithoutBlocking) {
    const std::string fifo = path_ + ".fifo", zero = path_ + ".zero", link = path_ + ".link",
                      big = path_ + ".big", folder = path_ + ".d";
    // The planted set is a FIFO, a link to /dev/zero, a link to a regular file, a file longer than
    // kIniFileSizeLimit, a directory and /dev/zero itself.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    std::ofstream(path_) << "[p]\nPath=x\n";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    std::ofstream(big) << "[p]\n" << std::string(kIniFileSizeLimit, ';') << "\nPath=x\n";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& planted : {fifo, zero, link, big, folder, std::string("/dev/zero")}) {
        FileCalls calls;
        EXPECT_EQ(ini_parse_file(planted.c_str(), RecordFileCall, &calls), -1) << planted;
        EXPECT_TRUE(calls.calls.empty()) << planted;
    }
    FileCalls calls;  // the regular file behind the link is read
    EXPECT_EQ(ini_parse_file(path_.c_str(), RecordFileCall, &calls), 0);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"p|Path|x"}));
    for (const std::string& made : {fifo, zero, link, big}) {
        unlink(made.c_str());
    }
    rmdir(folder.c_str());
}

}  // namespace

/*
 * Tests CheckInstallManifest against a temporary installation of two programs, whose manifest is
 * rebuilt from FileSha256 before every case so that each case starts from a manifest that passes.
 * Each case then spoils one thing and expects the check to fail: a program's contents or presence,
 * or the manifest's owner, mode, lines or emptiness. The fixture skips itself without root, since
 * the check accepts only a manifest owned by uid 0.
 */
#include "host/install_manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

class ManifestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the manifest must be root's";
        }
        tree_.MakeDirs({"/ConfigFile"});
        tree_.Write("/veskdaemon", "the daemon");
        tree_.Write("/veskctl", "the tool");
        // The manifest is removed before it is written, so the new file is created by this root
        // process and does not keep the owner that an earlier case gave it.
        unlink((dir_ + kManifestName).c_str());
        tree_.Write("/ConfigFile/programs.sha256",
                    FileSha256(dir_ + "veskdaemon") + "  veskdaemon\n" +
                        FileSha256(dir_ + "veskctl") + "  veskctl\n");
        // The mode is set explicitly because the check accepts no group or other write bit, and
        // the umask alone does not guarantee that.
        chmod((dir_ + kManifestName).c_str(), 0644);
    }
    TempTree tree_{"manifest"};
    const std::string dir_ = tree_.root() + "/";
};

TEST_F(ManifestTest, InstalledProgramsMatchTheirManifest) {
    EXPECT_EQ(FileSha256(dir_ + "veskctl"),
              "6866d28d44ec66b4dc63a7183b503b39881d59d928c53edff3c5096853a659e4");  // as sha256sum
                                                                                    // computes it
    EXPECT_TRUE(CheckInstallManifest(dir_));

    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"a program changed", [&] { tree_.Write("/veskctl", "the tool, changed"); }},
        // Its size kept, right after it was hashed young (not remembered yet),
        // or once it was remembered.
        {"a program changed at once", [&] { tree_.Write("/veskctl", "THE TOOL"); }},
        {"a remembered program changed",
         [&] {
             // Sleeping well past the 50 ms settling time lets this check remember veskctl's hash.
             // The new contents keep the old size, so only the file's times can reveal the change.
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             ASSERT_TRUE(CheckInstallManifest(dir_));
             tree_.Write("/veskctl", "THE TOOL");
         }},
        {"a program missing", [&] { unlink((dir_ + "veskctl").c_str()); }},
        {"the manifest writable by others", [&] { chmod((dir_ + kManifestName).c_str(), 0666); }},
        {"the manifest not root's",
         [&] { ASSERT_EQ(chown((dir_ + kManifestName).c_str(), 1000, 1000), 0); }},
        {"the manifest missing", [&] { unlink((dir_ + kManifestName).c_str()); }},
        {"a damaged line", [&] { tree_.Write("/ConfigFile/programs.sha256", "abc  veskctl\n"); }},
        {"a name outside the installation",
         [&] {
             tree_.Write("/ConfigFile/programs.sha256",
                         FileSha256(dir_ + "veskctl") + "  ../veskctl\n");
         }},
        {"an empty manifest", [&] { tree_.Write("/ConfigFile/programs.sha256", ""); }},
    };
    for (const Case& c : cases) {
        // SetUp runs again for each case to restore the programs and the manifest that the
        // previous case spoiled.
        SetUp();
        ASSERT_TRUE(CheckInstallManifest(dir_)) << c.what;
        c.spoil();
        EXPECT_FALSE(CheckInstallManifest(dir_)) << c.what;
    }
}

}  // namespace

/*
 * Checks the browser helpers against files written into temporary trees. One test runs
 * profiles.ini variants through FirefoxProfilesIn and getFirefoxProfilePath, another covers every
 * certificate-store location for BrowserStoresOf, and a table of os-release files covers
 * CanRunGuiOn. A fixture /proc tree, read through a HostRoot on that tree, covers the process
 * climb, the session environment, getFirefoxVersion and getPIDofBrowser.
 */
#include "host/browser_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Profile1 (Name=default) comes before Profile0, so it is the default-named choice even though
// "default-release" also contains "default". The Install section then adds Xy12ab.default-release
// second.
const char* const kCurrentFirefox =
    "[Install4F96D1932A9F858E]\n"
    "Default=Xy12ab.default-release\n"
    "Locked=1\n"
    "\n"
    "[Profile1]\n"
    "Name=default\n"
    "IsRelative=1\n"
    "Path=Ab34cd.default\n"
    "Default=1\n"
    "\n"
    "[Profile0]\n"
    "Name=default-release\n"
    "IsRelative=1\n"
    "Path=Xy12ab.default-release\n"
    "\n"
    "[General]\n"
    "StartWithLastProfile=1\n"
    "Version=2\n";

// In the "absolute path" case the profile is listed once because the install default equals it
// after joining, and its default-named Path is still joined to the folder, giving folder +
// "//srv/profiles/esr". In "unreadable" the section header is never closed, so the parse fails and
// both results are empty.
TEST(FirefoxProfiles, ProfilesIniForms) {
    struct Case {
        const char* what;
        const char* ini;                    // null: no profiles.ini at all
        std::vector<std::string> profiles;  // relative to the folder unless absolute
        // The Path getFirefoxProfilePath should join to the folder; empty means it returns "".
        std::string defaultNamed;
    } cases[] = {
        {"current, with an install section",
         kCurrentFirefox,
         {"Ab34cd.default", "Xy12ab.default-release"},
         "Ab34cd.default"},
        {"legacy",
         "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
         "Path=q1w2e3r4.default\n",
         {"q1w2e3r4.default"},
         "q1w2e3r4.default"},
        {"absolute path",
         "[Profile0]\nName=default-esr\nIsRelative=0\nPath=/srv/profiles/esr\n"
         "[InstallAB]\nDefault=/srv/profiles/esr\n",
         {"/srv/profiles/esr"},
         "/srv/profiles/esr"},
        {"no default", "[Profile0]\nName=work\nIsRelative=1\nPath=w.work\n", {}, ""},
        {"Path before the default Name", "[Profile0]\nPath=p.default\nName=default\n", {}, ""},
        {"only an install default",
         "[Profile0]\nName=work\nIsRelative=1\nPath=w.work\n"
         "[Install1]\nDefault=w.work\n",
         {"w.work"},
         ""},
        {"unreadable", "[Profile0\nName=default\nPath=x.default\n", {}, ""},
        {"missing", nullptr, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree home("home");
        home.MakeDirs({"/.mozilla/firefox"});
        const std::string folder = home.root() + "/.mozilla/firefox";
        if (c.ini != nullptr) {
            home.Write("/.mozilla/firefox/profiles.ini", c.ini);
        }
        std::vector<std::string> expected;
        for (const std::string& profile : c.profiles) {
            // Mirrors JoinPath: absolute entries stand, others are joined to the folder.
            expected.push_back(profile[0] == '/' ? profile : folder + "/" + profile);
        }
        EXPECT_EQ(FirefoxProfilesIn(folder), expected);
        // getFirefoxProfilePath joins the default-named Path to the folder as it stands.
        EXPECT_EQ(BrowserUtil::getFirefoxProfilePath(home.root()),
                  c.defaultNamed.empty() ? "" : folder + "/" + c.defaultNamed);
    }
}

// Three stages on one home: nothing at all, then every folder and profiles.ini but no cert9.db,
// then a cert9.db everywhere. The last stage must list the three NSS folders, then the four
// Firefox profiles, in that order.
TEST(BrowserStores, EveryLocationThatHoldsADatabaseAndNoOther) {
    TempTree home("home");
    const char* const chromeStores[] = {"/.pki/nssdb", "/.local/share/pki/nssdb",
                                        "/snap/chromium/current/.pki/nssdb"};
    const char* const firefoxFolders[] = {"/.mozilla/firefox", "/.config/mozilla/firefox",
                                          "/snap/firefox/common/.mozilla/firefox",
                                          "/.var/app/org.mozilla.firefox/.mozilla/firefox"};
    EXPECT_TRUE(BrowserStoresOf(home.root()).empty());

    // Every folder present but without a database: still nothing.
    for (const char* store : chromeStores) {
        std::filesystem::create_directories(home.root() + store);
    }
    for (const char* folder : firefoxFolders) {
        // The profile folder exists and profiles.ini names it, so only the missing cert9.db keeps
        // it out.
        std::filesystem::create_directories(home.root() + folder + "/p.default-release");
        home.Write(std::string(folder) + "/profiles.ini",
                   "[Profile0]\nName=default-release\nIsRelative=1\nPath=p.default-release\n");
    }
    EXPECT_TRUE(BrowserStoresOf(home.root()).empty());

    std::vector<BrowserStore> stores;
    std::vector<std::string> expected;
    for (const char* store : chromeStores) {
        // An empty file is enough, since IsStore only checks that cert9.db is a regular file.
        home.Write(std::string(store) + "/cert9.db", "");
        expected.push_back(home.root() + store);
    }
    for (const char* folder : firefoxFolders) {
        home.Write(std::string(folder) + "/p.default-release/cert9.db", "");
        expected.push_back(home.root() + folder + "/p.default-release");
    }
    std::vector<std::string> found;
    size_t firefox = 0;
    for (const BrowserStore& store : BrowserStoresOf(home.root())) {
        found.push_back(store.folder);
        firefox += store.firefox;
    }
    EXPECT_EQ(found, expected);
    // Summing the bools counts the Firefox entries: one per Firefox folder.
    EXPECT_EQ(firefox, 4u);
}

// VERSION_ID counts by its major number: 14.04 and 17.10 fall in 13 to 17 and block the GUI, while
// linuxmint passes because ID_LIKE is never compared.
TEST(CanRunGui, OsReleaseTable) {
    struct Case {
        const char* release;
        bool gui;
    } cases[] = {
        {"NAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=40\n", true},
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n", true},
        {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"12.04\"\n", true},
        {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"14.04\"\n", false},
        {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"17.10\"\n", false},
        {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"24.04\"\n", true},
        {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nVERSION_ID=\"21.3\"\n", true},
    };
    for (const Case& c : cases) {
        TempTree root("osrelease");
        root.MakeDirs({"/etc"});
        root.Write("/etc/os-release", c.release);
        EXPECT_EQ(CanRunGuiOn(HostRoot(root.root())), c.gui) << c.release;
    }
    TempTree empty("osrelease");
    EXPECT_TRUE(CanRunGuiOn(HostRoot(empty.root())));
}

// A fixture /proc: a desktop's Chromium with its zygote, a tab and the network
// service, a second user's Firefox, and a launcher.
class BrowserProcesses : public ::testing::Test {
  protected:
    // Chromium 1000 runs under bash 900 with children 1010, 1020 and 1030. Firefox-esr 2000 has a
    // child with another name but the same exe. Helper 3000 sits under a tab with its own exe, and
    // python 4010 sits under a root-owned python.
    void SetUp() override {
        Process(1, 0, "systemd", "/usr/lib/systemd/systemd");
        Process(900, 1, "bash", "/usr/bin/bash");
        Process(1000, 900, "chromium", "/usr/lib/chromium/chromium");
        Process(1010, 1000, "chromium", "/usr/lib/chromium/chromium");  // zygote
        Process(1020, 1010, "chromium", "/usr/lib/chromium/chromium");  // a tab
        Process(1030, 1000, "chromium", "/usr/lib/chromium/chromium");  // network service
        Process(2000, 1, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr");
        Process(2010, 2000, "Isolated Web Co", "/usr/lib/firefox-esr/firefox-esr");
        // A name with parentheses and spaces checks that ParentOf reads past the last ')'.
        Process(3000, 1020, "helper (x) y", "/usr/bin/helper");
        Process(4000, 1, "python3", "/usr/bin/python3.11");     // root's
        Process(4010, 4000, "python3", "/usr/bin/python3.11");  // a user's, started by root
    }
    void Process(pid_t pid, pid_t parent, const std::string& name, const std::string& exe) {
        const std::string dir = "/proc/" + std::to_string(pid);
        std::filesystem::create_directories(tree_.root() + dir);
        tree_.Write(dir + "/comm", name + "\n");
        // pids 1 and 4000 belong to uid 0 and all others to 1000; the status Uid line repeats the
        // uid in all four fields.
        const std::string uid = std::to_string(pid == 1 || pid == 4000 ? 0 : 1000);
        tree_.Write(dir + "/status", "Name:\t" + name + "\nUid:\t" + uid + "\t" + uid + "\t" + uid +
                                         "\t" + uid + "\n");
        tree_.Write(dir + "/stat", std::to_string(pid) + " (" + name + ") S " +
                                       std::to_string(parent) + " 1 1 0 -1\n");
        // exe is a symlink to the given path, which need not exist in the tree.
        ASSERT_EQ(symlink(exe.c_str(), (tree_.root() + dir + "/exe").c_str()), 0);
    }
    TempTree tree_{"proc"};
};

// 1030 and 1020 climb to 1000 and stop at bash, and 2010 climbs to 2000, whose parent is pid 1.
// 3000 stays because its parent runs chromium, and 4010 stays because its parent is root's. 4242
// has no entry and gives 0.
TEST_F(BrowserProcesses, AnyProcessLeadsToItsBrowsersMainProcess) {
    HostRoot host(tree_.root());
    struct Case {
        pid_t from, main;
    } cases[] = {{1030, 1000}, {1020, 1000}, {1000, 1000}, {2010, 2000},
                 {3000, 3000}, {4010, 4010}, {4242, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(BrowserMainProcess(c.from, host), c.main) << c.from;
    }
    EXPECT_EQ(ParentOf(3000, host), 1020);
}

// Chromium writes its title over its environment block: the session's
// variables come from the shell that started it, its own where it has them.
TEST_F(BrowserProcesses, SessionVariablesFromTheBrowserOrItsStarter) {
    HostRoot host(tree_.root());
    using namespace std::string_literals;
    // Never read: the climb stops before pid 1, whose owner also differs.
    tree_.Write("/proc/1/environ", "DISPLAY=:9\0"s);  // root's: never taken
    tree_.Write(
        "/proc/900/environ",
        "HOME=/home/a\0DISPLAY=:0\0WAYLAND_DISPLAY=wayland-0\0XDG_RUNTIME_DIR=/run/user/1000\0"s);
    // This block has no NAME= entries, so all three values come from bash 900; XAUTHORITY, the bus
    // address and LANG are set nowhere on that chain and are left out.
    tree_.Write("/proc/1000/environ", "--headless --ozone-platform=headless\0\0"s);
    // Firefox's own block supplies both values, and its parent is pid 1, so the climb ends there.
    tree_.Write("/proc/2000/environ", "DISPLAY=:1\0DBUS_SESSION_BUS_ADDRESS=unix:path=/b\0"s);
    EXPECT_EQ(SessionEnvironmentOf(1000, host),
              (std::vector<std::string>{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0",
                                        "XDG_RUNTIME_DIR=/run/user/1000"}));
    EXPECT_EQ(SessionEnvironmentOf(2000, host),
              (std::vector<std::string>{"DISPLAY=:1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/b"}));
}

TEST_F(BrowserProcesses, FirefoxVersionFromItsApplicationIni) {
    HostRoot host(tree_.root());
    // Firefox-esr 2000 is found by name, but no application.ini exists yet beside its executable.
    EXPECT_EQ(BrowserUtil::getFirefoxVersion(host), 0);  // no application.ini
    tree_.MakeDirs({"/usr/lib/firefox-esr"});
    tree_.Write("/usr/lib/firefox-esr/application.ini",
                "[App]\nVendor=Mozilla\nName=Firefox\nVersion=153.9.0esr\n");
    EXPECT_EQ(BrowserUtil::getFirefoxVersion(host), 153);
    TempTree home("home");
    home.MakeDirs({"/.mozilla/firefox"});
    home.Write("/.mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nPath=p.default\n");
    // 153 is at least 33, so recovery.js is expected; the Path has no IsRelative and is joined to
    // the folder.
    EXPECT_EQ(BrowserUtil::getFirefoxSessionFile(home.root(), host),
              home.root() + "/.mozilla/firefox/p.default/sessionstore-backups/recovery.js");
    // Version 32 is below 33, which switches to sessionstore.js.
    tree_.Write("/usr/lib/firefox-esr/application.ini", "[App]\nVersion=32.0\n");
    EXPECT_EQ(BrowserUtil::getFirefoxSessionFile(home.root(), host),
              home.root() + "/.mozilla/firefox/p.default/sessionstore.js");
}

TEST_F(BrowserProcesses, NameLookupTakesTheLowestPidAndKnowsChromium) {
    HostRoot host(tree_.root());
    // 1000 is expected rather than any of its chromium children; type 4 is neither browser and
    // gives 0.
    EXPECT_EQ(BrowserUtil::getPIDofBrowser(BROWSER_CHROME, host), 1000);
    EXPECT_EQ(BrowserUtil::getPIDofBrowser(BROWSER_FIREFOX, host), 2000);
    EXPECT_EQ(BrowserUtil::getPIDofBrowser(4, host), 0);
}

}  // namespace

// The daemon's one system-integration object: its dealings with the machine.
// A local of main that lives for the whole process; its address is the context
// of the web-service callbacks and of the liveness thread.
#pragma once

#include <ctime>
#include <list>
#include <set>
#include <string>

#include "os/thread_annotations.h"

class Chains;

class FWHandler {
  public:
    // Downloads the policy file (up to four attempts, 5 seconds apart, then the
    // installed copy), loads its allowed URLs, and keeps a fresh download that
    // could be read as the installed copy; the managed browser policies are
    // written for the allowed URLs (browser_policies.h). False when no policy
    // could be read.
    bool readAuthFile();

    // The allowed URLs of the last policy read.
    std::list<std::string> allowedUrls() const;

    // "ConfigFile/ca-certificate2.crt" in the installation directory: the
    // certificate authority of the web service's certificate.
    static std::string certificateAuthorityPath();
    // "ConfigFile/starter_ply_linux.html" in the installation directory.
    static std::string installedPolicyPath();

    // The published version, from the version file at the version URL
    // (downloaded into a private file of the installation); "0.0.0.0" when it
    // cannot be had.
    std::string readVersion();
    // The installed version.
    static std::string readLocalVersion() { return kLocalVersion; }
    // Records the published version. The download happens before the lock is
    // taken, so session callbacks never wait for the version server.
    void setInstallerVer();
    // Whether the installed version is lower than the published one (never
    // when none is known).
    bool mustUpdate();

    // Adds the certificate authority to every browser store of every user's
    // home, each as the store's owner; a Firefox store updated while Firefox
    // runs brings the browser-restart popup and a watch on that Firefox.
    static void registerCert();
    // Removes it from the same stores.
    static void deleteCert();
    // Whether the GUI may be launched on this distribution.
    static bool canRunUI();

    // The daemon's chains flushed, unhooked and deleted (the engine creates
    // them when it starts).
    static void deleteIPTablesChain(Chains& chains);
    // Whether the GUI whose process id gnTrayPID holds still runs.
    static bool isRunTray();

    static constexpr const char* kLocalVersion = "1.0.12.2";
    static constexpr const char* kNoVersion = "0.0.0.0";

    // gFWHandler_Mutex: guards the fields below. Taken before the engine's
    // locks, never inside them.
    Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

    std::string m_helpURL;
    int m_refreshCounter = 0;
    time_t m_lastAliveTime GUARDED_BY(mutex_) = 0;
    bool m_sessionActive GUARDED_BY(mutex_) = false;
    std::set<int> m_browserPids GUARDED_BY(mutex_);
    std::string m_installerVersion GUARDED_BY(mutex_) = kNoVersion;

  private:
    mutable Mutex mutex_;
    std::list<std::string> m_allowedUrls GUARDED_BY(mutex_);
};

// The version a decoded version file publishes: the text after its first "="
// up to the first line feed; "0.0.0.0" without "=" or for 257 bytes or more.
std::string PublishedVersionOf(const std::string& decoded);

// The help page the GUI may open when no handler gives one.
constexpr const char* kDefaultHelpURL = "https://www.korvel.example/vesk/help";

// Tells the GUI to show itself (three attempts, one second apart); false when
// it cannot be told (the caller then stops the firewall engine). hideTray is
// in gui_link.h.
bool showTray(FWHandler* handler);

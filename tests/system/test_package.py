"""The Debian package installed, upgraded, removed and purged as an administrator
would, with dpkg in the sandbox: /usr and /var are overlays whose changes stay in
the sandbox (as /etc already is), so the host's package database, units and
users are untouched. The machine does not run systemd; the daemon is started
from the installed package as the service would start it."""

import hashlib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import INSTALL_DIR, Daemon, SyslogListener, user_folder, wait_until  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["VESK_BUILD_DIR"]
UNIT = "/lib/systemd/system/veskdaemon.service"
ENABLED = "/etc/systemd/system/multi-user.target.wants/veskdaemon.service"
SETTINGS = f"{INSTALL_DIR}/ConfigFile/settings/config.xml"
POLICY = f"{INSTALL_DIR}/ConfigFile/starter_ply_linux.html"
MANAGED = "/etc/chromium/policies/managed/zz-korvel-vesk.json"
FIREFOX_POLICIES = "/etc/firefox/policies/policies.json"
STORE = "/tmp/home/carol/.pki/nssdb"


def overlay(path):
    layers = f"/tmp/.layers{path.replace('/', '-')}"
    os.makedirs(f"{layers}/upper")
    os.makedirs(f"{layers}/work")
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    f"lowerdir={path},upperdir={layers}/upper,workdir={layers}/work", path],
                   check=True)


def package(version):
    result = subprocess.run([f"{REPOSITORY}/scripts/package", "--no-build", version],
                            capture_output=True, text=True, check=True,
                            env=dict(os.environ, VESK_BUILD_DIR=BUILD))
    return result.stdout.split("package: ")[-1].strip()


def dpkg(*args):
    result = subprocess.run(["dpkg", *args], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def installed_version():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "korvel-vesk"],
                            capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def chain_exists(name, program="iptables"):
    return subprocess.run([program, "-w", "-S", name], capture_output=True).returncode == 0


def ca_listed():
    result = subprocess.run(["certutil", "-d", f"sql:{STORE}", "-L"], capture_output=True,
                            text=True)
    return any(line.startswith("VeskRoot2") for line in result.stdout.splitlines())


class Package(unittest.TestCase):
    def test_install_upgrade_remove_purge(self):
        syslog = SyslogListener()  # noqa: F841 (the daemon's system log)
        packages = {version: package(version) for version in ("1.0.12.2", "1.0.12.3")}
        # No error or warning of Debian's package checker (overridden tags
        # are explained in the package).
        tags = subprocess.run(["lintian", packages["1.0.12.2"]], capture_output=True,
                              text=True, env=dict(os.environ, HOME="/tmp")).stdout
        self.assertEqual([line for line in tags.splitlines() if line[:2] in ("E:", "W:")], [],
                         tags)
        for path in ("/usr", "/var"):
            overlay(path)
        shutil.rmtree(INSTALL_DIR)  # the sandbox's own copy: a clean machine
        subprocess.run(["useradd", "-m", "-d", "/tmp/home/carol", "-u", "1500", "carol"],
                       check=True)
        subprocess.run(["setpriv", "--reuid=1500", "--regid=1500", "--clear-groups", "sh", "-c",
                        f"mkdir -p {STORE} && certutil -d sql:{STORE} -N --empty-password"],
                       check=True)

        # Installation: the files, the group, the defaults in place, the unit
        # enabled and valid.
        dpkg("-i", packages["1.0.12.2"])
        self.assertEqual(installed_version(), "install ok installed 1.0.12.2")
        for path in (f"{INSTALL_DIR}/veskdaemon", f"{INSTALL_DIR}/vesk-ui", UNIT, SETTINGS,
                     POLICY, "/etc/chromium/policies/managed"):
            self.assertTrue(os.path.exists(path), path)
        self.assertEqual(os.readlink(f"{INSTALL_DIR}/ConfigFile/config.xml"), "settings/config.xml")
        self.assertEqual(os.path.realpath(ENABLED), os.path.realpath(UNIT))
        subprocess.run(["getent", "group", "vesk"], check=True, stdout=subprocess.DEVNULL)
        verify = subprocess.run(["systemd-analyze", "verify", UNIT], capture_output=True,
                                text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)

        daemon = Daemon("/tmp/daemon.out")
        daemon.wait_ready()
        wait_until(ca_listed, 30, "the CA in carol's store")
        self.assertTrue(os.path.exists(MANAGED))
        # The chains as a protected session leaves them.
        for program in ("iptables", "ip6tables"):
            for chain, hook in (("vesk-input", "INPUT"), ("vesk-output", "OUTPUT")):
                subprocess.run([program, "-w", "-N", chain], check=True)
                subprocess.run([program, "-w", "-A", hook, "-j", chain], check=True)
        # The user's own configuration, different from the default.
        shown = subprocess.run([f"{INSTALL_DIR}/veskctl", "config", "show"], check=True,
                               capture_output=True, text=True).stdout
        with open("/tmp/mine.xml", "w") as mine:
            mine.write(shown.replace('level="1"', 'level="2"', 1))
        self.assertNotEqual(shown, open("/tmp/mine.xml").read())
        subprocess.run([f"{INSTALL_DIR}/veskctl", "config", "import", "/tmp/mine.xml", SETTINGS],
                       check=True)
        kept = {SETTINGS: digest(SETTINGS), POLICY: digest(POLICY)}
        self.assertNotEqual(kept[SETTINGS], digest(f"{INSTALL_DIR}/defaults/config.xml"))

        # Upgrade: the new version, the configuration and the policy kept.
        dpkg("-i", packages["1.0.12.3"])
        self.assertEqual(installed_version(), "install ok installed 1.0.12.3")
        for path, sha in kept.items():
            self.assertEqual(digest(path), sha, path)
        self.assertEqual(os.path.realpath(ENABLED), os.path.realpath(UNIT))
        self.assertTrue(daemon.running())

        # Removal: the daemon stopped, its chains, the CA, the browser
        # policies and the users' folders of the GUIs gone; the configuration
        # stays for a later installation.
        os.mkfifo(f"{user_folder()}/VeskFIFO", 0o600)  # as a GUI of root's left it
        dpkg("-r", "korvel-vesk")
        daemon.wait(10)
        for program in ("iptables", "ip6tables"):
            self.assertFalse(chain_exists("vesk-input", program)
                             or chain_exists("vesk-output", program), program)
            jumps = subprocess.run([program, "-w", "-S"], capture_output=True, text=True).stdout
            self.assertNotIn("vesk-", jumps, program)
        self.assertFalse(ca_listed())
        for gone in (MANAGED, FIREFOX_POLICIES, f"{INSTALL_DIR}/veskdaemon", UNIT,
                     "/run/korvel-vesk"):
            self.assertFalse(os.path.exists(gone), gone)
        self.assertEqual(digest(SETTINGS), kept[SETTINGS])
        self.assertIn("deinstall ok config-files", installed_version())

        # Purge: nothing of the product is left.
        dpkg("-P", "korvel-vesk")
        self.assertIsNone(installed_version())
        for gone in (INSTALL_DIR, ENABLED):
            self.assertFalse(os.path.lexists(gone), gone)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The Debian package installed, upgraded, removed and purged as an administrator
would, with dpkg in the sandbox: /usr and /var are overlays whose changes stay in
the sandbox (as /etc already is), so the host's package database, units and
users are untouched. The sandbox plays a machine without systemd (SysV init in
runlevel 2, or a container whose policy forbids starting services): the
package's init script starts, restarts and stops the daemon. With systemd the
unit does (checked here by systemd-analyze only: the sandbox cannot run
systemd as its init)."""

import grp
import hashlib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    DEBUG_LOG, INSTALL_DIR, SyslogListener, read_log, user_folder, wait_until)

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["VESK_BUILD_DIR"]
UNIT = "/usr/lib/systemd/system/veskdaemon.service"
INIT_SCRIPT = "/etc/init.d/veskdaemon"
POLICY_RC = "/usr/sbin/policy-rc.d"
DAEMON = f"{INSTALL_DIR}/veskdaemon"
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
    return result.stdout + result.stderr


def write_program(path, text):
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "w") as program:
        program.write(text)
    os.chmod(path, 0o755)


def daemons():
    """The daemon's processes: pid and the path of its program."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe.startswith(DAEMON):
            found[int(pid)] = exe
    return found


def wait_daemon_ready(starts=1):
    """The one daemon, once the starts-th start made its queue."""
    wait_until(lambda: read_log(DEBUG_LOG).count("Message id :") >= starts, 15,
               f"start {starts} of the daemon")
    running = daemons()
    assert len(running) == 1, running
    return running.popitem()


def mode_and_owners(path):
    info = os.lstat(path)
    return oct(info.st_mode & 0o7777), info.st_uid, grp.getgrgid(info.st_gid).gr_name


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
        SyslogListener()  # the daemon's system log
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
        # A machine whose init is not systemd, in its runlevel 2; at first a
        # container's policy that forbids starting services.
        write_program("/usr/sbin/runlevel", "#!/bin/sh\necho N 2\n")
        write_program(POLICY_RC, "#!/bin/sh\nexit 101\n")
        # The browsers' folders as a machine may have them: one there before
        # the package (kept at the purge), the others to be made.
        os.makedirs("/etc/firefox", exist_ok=True)
        for path in ("/etc/firefox/policies", "/etc/chromium/policies", "/etc/opt"):
            shutil.rmtree(path, ignore_errors=True)
        before = {path: os.path.isdir(path) for path in ("/etc/chromium", "/etc/opt")}
        subprocess.run(["useradd", "-m", "-d", "/tmp/home/carol", "-u", "1500", "carol"],
                       check=True)
        subprocess.run(["setpriv", "--reuid=1500", "--regid=1500", "--clear-groups", "sh", "-c",
                        f"mkdir -p {STORE} && certutil -d sql:{STORE} -N --empty-password"],
                       check=True)

        # Installation: the files, the group, the defaults in place, the unit
        # enabled and valid, the init script linked. The policy forbade the
        # start: that is said, and the permissions are in place all the same.
        said = dpkg("-i", packages["1.0.12.2"])
        self.assertEqual(installed_version(), "install ok installed 1.0.12.2")
        for path in (f"{INSTALL_DIR}/veskdaemon", f"{INSTALL_DIR}/vesk-ui", UNIT, SETTINGS,
                     POLICY, "/etc/chromium/policies/managed", "/etc/rc2.d/S01veskdaemon"):
            self.assertTrue(os.path.exists(path), path)
        self.assertEqual(os.readlink(f"{INSTALL_DIR}/ConfigFile/config.xml"), "settings/config.xml")
        self.assertEqual(os.path.realpath(ENABLED), os.path.realpath(UNIT))
        subprocess.run(["getent", "group", "vesk"], check=True, stdout=subprocess.DEVNULL)
        verify = subprocess.run(["systemd-analyze", "verify", UNIT], capture_output=True,
                                text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)
        self.assertIn("veskdaemon is not running", said)
        self.assertEqual(daemons(), {})
        for path, expected in ((f"{INSTALL_DIR}/ConfigFile/settings", ("0o2770", 0, "vesk")),
                               (SETTINGS, ("0o660", 0, "vesk")),
                               (f"{INSTALL_DIR}/Logs", ("0o3770", 0, "vesk")),
                               (POLICY, ("0o644", 0, "root")),
                               (f"{INSTALL_DIR}/ConfigFile", ("0o755", 0, "root"))):
            self.assertEqual(mode_and_owners(path), expected, path)

        # The administrator lets services start and starts it.
        os.unlink(POLICY_RC)
        subprocess.run(["service", "veskdaemon", "start"], check=True, capture_output=True)
        first, _ = wait_daemon_ready()
        subprocess.run([INIT_SCRIPT, "status"], check=True, capture_output=True)
        wait_until(ca_listed, 30, "the CA in carol's store")
        self.assertTrue(os.path.exists(MANAGED))
        # The policy the daemon downloaded replaced the installed copy and
        # kept its mode.
        self.assertIn("Policy file kept as", read_log(DEBUG_LOG))
        self.assertEqual(mode_and_owners(POLICY), ("0o644", 0, "root"))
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
        with open("/tmp/mine.xml") as mine:
            self.assertNotEqual(shown, mine.read())
        subprocess.run([f"{INSTALL_DIR}/veskctl", "config", "import", "/tmp/mine.xml", SETTINGS],
                       check=True)
        kept = {SETTINGS: digest(SETTINGS), POLICY: digest(POLICY)}
        self.assertNotEqual(kept[SETTINGS], digest(f"{INSTALL_DIR}/defaults/config.xml"))

        # Upgrade: the new version running, the old program gone; the
        # configuration and the policy kept.
        said = dpkg("-i", packages["1.0.12.3"])
        self.assertIn("Restarting Korvel Vesk Guard daemon: veskdaemon.", said)
        self.assertNotIn("not running", said)
        self.assertEqual(installed_version(), "install ok installed 1.0.12.3")
        for path, sha in kept.items():
            self.assertEqual(digest(path), sha, path)
        self.assertEqual(os.path.realpath(ENABLED), os.path.realpath(UNIT))
        second, exe = wait_daemon_ready(starts=2)
        self.assertNotEqual(second, first)
        self.assertEqual(exe, DAEMON)  # not "... (deleted)"

        # Removal: the daemon stopped, its chains, the CA, the browser
        # policies and the users' folders of the GUIs gone; the configuration
        # stays for a later installation.
        os.mkfifo(f"{user_folder()}/VeskFIFO", 0o600)  # as a GUI of root's left it
        dpkg("-r", "korvel-vesk")
        self.assertEqual(daemons(), {})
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

        # Purge: nothing of the product is left, nor the folders and the group
        # it made; a browser folder that was there before stays.
        dpkg("-P", "korvel-vesk")
        self.assertIsNone(installed_version())
        for gone in (INSTALL_DIR, ENABLED, INIT_SCRIPT, "/etc/rc2.d/S01veskdaemon",
                     "/etc/chromium/policies", "/etc/opt", "/etc/firefox/policies"):
            self.assertFalse(os.path.lexists(gone), gone)
        self.assertEqual({path: os.path.isdir(path) for path in before}, before)
        self.assertTrue(os.path.isdir("/etc/firefox"))
        self.assertEqual(subprocess.run(["getent", "group", "vesk"]).returncode, 2)

if __name__ == "__main__":
    unittest.main(verbosity=2)

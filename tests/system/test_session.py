"""Protected sessions and the browsers' certificate stores, against the real
installed daemon in the sandbox: two desktop users (in the sandbox's own copies
of the password and group databases) with real NSS databases, real headless
Chromium sessions from a page to the iptables chains and back, the published
version and the programs' manifest."""

import hashlib
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    BANK_PAGE, INSTALL_DIR, SESSION_PAGE, VESKCTL, Daemon, SyslogListener, add_sandbox_users,
    allow_sites, headless_chromium, remove_sandbox_users, serve_page, wait_until)
from test_engine import CONFIGURED, INPUT_RULES, OUTPUT_RULES, chain  # noqa: E402

GROUP_ID = 4711
USERS = {"alice": 2001, "bob": 2002, "mallory": 2003}
HOMES = "/tmp/home"
GUI_RECORD = "/tmp/gui-launch"
CONFIG = f"{INSTALL_DIR}/ConfigFile"
SESSION = {"DISPLAY": ":42", "XAUTHORITY": "/tmp/home/alice/.Xauthority",
           "WAYLAND_DISPLAY": "wayland-0", "XDG_RUNTIME_DIR": "/tmp/run-2001",
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=/tmp/run-2001/bus"}

# initForML five times, one after another, as a page that reloads would.
REPEATING_PAGE = """<!DOCTYPE html>
<html><body><script>
var calls = 0;
function again() {
  if (calls++ >= 5) return;
  var tag = document.createElement('script');
  tag.src = 'https://127.0.0.1:55920/VESK2/initForML?callback=again&n=' + calls;
  document.body.appendChild(tag);
}
again();
</script></body></html>
"""

# The GUI until it exists: records who it runs as and its environment.
GUI_STAND_IN = f"""#!/bin/sh
{{ id -u; id -G; env | sort; }} > {GUI_RECORD}.tmp
mv {GUI_RECORD}.tmp {GUI_RECORD}
echo started >> {GUI_RECORD}.count
if [ -e /tmp/gui-stays ]; then sleep 10; fi
"""

# Run as the desktop user: waits for the GUI's process and attaches to it at
# once (PTRACE_SEIZE), as a user who wants the product's group would; prints
# what the kernel answered and the process's real, effective, saved and file
# system groups.
ATTACKER = r"""
import ctypes, errno, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if b"/vesk-ui" not in cmdline.read() or int(entry) == os.getpid():
                    continue
            result = libc.ptrace(0x4206, int(entry), None, None)
            error = ctypes.get_errno()
            with open(f"/proc/{entry}/status") as status:
                groups = next(line for line in status if line.startswith("Gid:")).split()[1:]
        except (OSError, StopIteration):
            continue
        print("attached" if result == 0 else "refused:" + errno.errorcode.get(error, str(error)), *groups, flush=True)
        sys.exit(0)
    time.sleep(0.0005)
print("no GUI seen")
"""


# Run as another local user: initForML with a browser's User-Agent and an
# allowed Origin, and the connection reset as soon as the request is out, so
# that the daemon finds no owner for it.
RESETTING_CALLER = r"""
import socket, ssl, struct, sys, time
context = ssl.create_default_context(cafile=sys.argv[1])
for attempt in range(int(sys.argv[2])):
    raw = socket.create_connection(("127.0.0.1", 55920))
    try:
        tls = context.wrap_socket(raw, server_hostname="127.0.0.1")
    except (OSError, ssl.SSLError):
        raw.close()
        continue
    tls.sendall(b"GET /VESK2/initForML?callback=cb HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                b"Origin: http://127.0.0.1:8000\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) "
                b"AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36\r\n\r\n")
    time.sleep(attempt % 10 * 0.002)  # the reset before, while and after the daemon reads
    tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    tls.close()
"""


def as_user(name, argv, **kwargs):
    uid = USERS[name]
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"] + argv


def home(name):
    return f"{HOMES}/{name}"


def listed(store):
    """The trust flags of VeskRoot2 in an NSS database, or None."""
    result = subprocess.run(["certutil", "-d", f"sql:{store}", "-L"], capture_output=True,
                            text=True)
    for line in result.stdout.splitlines():
        if line.startswith("VeskRoot2"):
            return line.split()[-1]
    return None


def install_stand_in(name, script):
    """A stand-in for an installed program that records how it was started; the
    manifest lists it, as an installer's would."""
    with open(f"{INSTALL_DIR}/{name}", "w") as program:
        program.write(script)
    os.chmod(f"{INSTALL_DIR}/{name}", 0o755)
    manifest = f"{CONFIG}/programs.sha256"
    with open(manifest) as listed:
        lines = [line for line in listed.read().splitlines() if not line.endswith(f"  {name}")]
    with open(f"{INSTALL_DIR}/{name}", "rb") as program:
        digest = hashlib.sha256(program.read()).hexdigest()
    with open(manifest, "w") as listed:
        listed.write("\n".join(lines + [f"{digest}  {name}"]) + "\n")


def encode(text, path):
    with open("/tmp/plain.txt", "w") as plain:
        plain.write(text)
    with open(path, "w") as out:
        subprocess.run([VESKCTL, "encode", "/tmp/plain.txt"], stdout=out, check=True)


class Sessions(unittest.TestCase):
    syslog = None

    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()
        add_sandbox_users(USERS, GROUP_ID)
        # The stores of 2026: Chromium's two NSS locations and a Firefox profile
        # that the install section names, each made by its user.
        cls.stores = {
            "alice": [f"{home('alice')}/.pki/nssdb", f"{home('alice')}/.local/share/pki/nssdb",
                      f"{home('alice')}/.mozilla/firefox/Xy12.default-release"],
            "bob": [f"{home('bob')}/.pki/nssdb"],
            "mallory": [],
        }
        for name, uid in USERS.items():
            os.makedirs(home(name))
            os.chown(home(name), uid, uid)
            for store in cls.stores[name]:
                subprocess.run(as_user(name, ["mkdir", "-p", store]), check=True)
                subprocess.run(as_user(name, ["certutil", "-d", f"sql:{store}", "-N",
                                              "--empty-password"]), check=True)
        with open(f"{home('alice')}/.mozilla/firefox/profiles.ini", "w") as ini:
            ini.write("[Install4F96D1932A9F858E]\nDefault=Xy12.default-release\nLocked=1\n\n"
                      "[Profile0]\nName=default-release\nIsRelative=1\nPath=Xy12.default-release\n")
        allow_sites("http://127.0.0.1:8000/")  # the test page's own site
        with open("/tmp/config.xml", "w") as xml:
            xml.write(CONFIGURED)
        subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml", f"{CONFIG}/config.xml"],
                       check=True)
        install_stand_in("vesk-ui", GUI_STAND_IN)
        cls.site = serve_page(SESSION_PAGE)
        with open("/tmp/site/repeat.html", "w") as page:
            page.write(REPEATING_PAGE)

    @classmethod
    def tearDownClass(cls):
        cls.site.kill()
        remove_sandbox_users()

    def setUp(self):
        self.browsers = []
        self.syslog.clear()
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready(timeout=30)
        self.daemon.wait_certificates()

    def tearDown(self):
        for browser in self.browsers:
            if browser.poll() is None:
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
        self.daemon.stop()

    def chromium(self, name, url, env=None):
        """A headless Chromium of a user, left running, started by a shell of that
        user as a desktop's launcher starts it; the shell."""
        environment = {"HOME": home(name), "PATH": "/usr/bin:/bin", **(env or {})}
        launcher = subprocess.Popen(
            as_user(name, ["sh", "-c", '"$@"; exit $?', "sh"] + headless_chromium(home(name), url)),
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.browsers.append(launcher)
        return launcher

    def test_the_authority_is_in_every_store_of_every_user_and_removed_again(self):
        for name, stores in self.stores.items():
            for store in stores:
                with self.subTest(store=store):
                    self.assertEqual(listed(store), "C,,")
                    for entry in os.listdir(store):
                        self.assertEqual(os.lstat(os.path.join(store, entry)).st_uid, USERS[name],
                                         entry)
        subprocess.run([f"{INSTALL_DIR}/vesk-certs", "remove"], check=True)
        for stores in self.stores.values():
            for store in stores:
                self.assertIsNone(listed(store), store)
        # The daemon's next start registers it again.
        self.daemon.stop()
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready(timeout=30)
        self.assertEqual(listed(self.stores["bob"][0]), "C,,")

    def test_files_a_user_plants_in_a_browser_folder_stop_neither_the_daemon_nor_the_removal(self):
        # bob's Firefox folders hold a FIFO and a link to /dev/zero as
        # profiles.ini; the daemon reads them as root at every start, and so
        # does the package's removal.
        planted = [f"{home('bob')}/.mozilla", f"{home('bob')}/.config"]
        subprocess.run(as_user("bob", ["sh", "-c",
                                       "mkdir -p ~/.mozilla/firefox ~/.config/mozilla/firefox && "
                                       "mkfifo ~/.mozilla/firefox/profiles.ini && "
                                       "ln -s /dev/zero ~/.config/mozilla/firefox/profiles.ini"]),
                       env={"HOME": home("bob")}, check=True)
        try:
            self.daemon.stop()
            self.daemon = Daemon("/tmp/daemon.out")
            self.daemon.wait_ready(timeout=20)
            self.assertEqual(listed(self.stores["alice"][0]), "C,,")
            subprocess.run([f"{INSTALL_DIR}/vesk-certs", "remove"], check=True, timeout=120)
            self.assertIsNone(listed(self.stores["alice"][0]))
        finally:
            for folder in planted:
                subprocess.run(["rm", "-rf", folder], check=True)

    def test_a_page_starts_the_session_and_closing_the_browser_ends_it(self):
        if os.path.exists(GUI_RECORD):
            os.unlink(GUI_RECORD)
        # Another user's browser, started first (the lower pid), is not the caller.
        other = self.chromium("bob", "about:blank")
        time.sleep(1)
        launcher = self.chromium("alice", "http://127.0.0.1:8000/page.html", SESSION)

        # The GUI is launched as the calling browser's user, with the product's
        # group and the browser's session variables.
        wait_until(lambda: os.path.exists(GUI_RECORD), 60, "the GUI's launch")
        with open(GUI_RECORD) as record:
            lines = record.read().splitlines()
        self.assertEqual(lines[0], str(USERS["alice"]))
        self.assertEqual(sorted(lines[1].split()), sorted([str(USERS["alice"]), str(GROUP_ID)]))
        for variable, value in SESSION.items():
            self.assertIn(f"{variable}={value}", lines[2:])
        self.assertIn(f"HOME={home('alice')}", lines[2:])
        self.assertIn("USER=alice", lines[2:])
        # The caller was found by its connection: the browser that alice's shell started.
        self.daemon.wait_debug("The request came from process")
        found = re.search(r"The request came from process \d+, browser (\d+)", self.daemon.debug_text())
        caller = int(found.group(1))
        with open(f"/proc/{caller}/stat") as stat:
            self.assertEqual(int(stat.read().rsplit(")", 1)[1].split()[1]), launcher.pid)

        # The engine enforces the configuration in both chains.
        wait_until(lambda: chain("vesk-input") == INPUT_RULES, 30, "the session's rules")
        self.assertEqual(chain("vesk-output"), OUTPUT_RULES)

        # The browser ends: so does the session, at once, and with it the rules.
        os.kill(caller, signal.SIGKILL)
        ended = time.monotonic()
        wait_until(lambda: chain("vesk-input") in ([], None), 3, "the rules to go")
        self.assertLess(time.monotonic() - ended, 3)
        self.assertIn("the Process 10 is closed", self.daemon.debug_text())
        self.assertIsNone(other.poll())  # the other user's browser still runs, never involved

        # A normal start, session and stop: the system log has nothing at
        # error or above.
        self.daemon.signal(signal.SIGTERM)
        self.daemon.wait(10)
        self.syslog.wait_for("ExitFirewall")
        lines = self.syslog.lines()
        for said in ("We are in daemon code", "hideTray", "ExitFirewall"):
            self.assertTrue(any(said in line for line in lines), said)
        self.assertEqual(self.syslog.severe(), [])

    def test_the_desktop_user_can_neither_attach_to_the_GUI_nor_take_its_group(self):
        open("/tmp/gui-stays", "w").close()
        attacker = subprocess.Popen(as_user("alice", [sys.executable, "-c", ATTACKER]),
                                    stdout=subprocess.PIPE, text=True)
        try:
            self.chromium("alice", "http://127.0.0.1:8000/page.html", SESSION)
            verdict, *groups = attacker.communicate(timeout=90)[0].split()
        finally:
            os.unlink("/tmp/gui-stays")
            attacker.kill()
        self.assertEqual(verdict, "refused:EPERM")
        self.assertEqual(groups, [str(GROUP_ID)] * 4)  # real, effective, saved, file system

    def test_a_caller_that_resets_its_connection_gets_no_other_users_session(self):
        if os.path.exists(GUI_RECORD):
            os.unlink(GUI_RECORD)
        self.chromium("bob", "about:blank", SESSION)  # bob's desktop, a chromium-named process
        time.sleep(1)
        subprocess.run(as_user("mallory", [sys.executable, "-c", RESETTING_CALLER,
                                           f"{CONFIG}/ca-certificate2.crt", "20"]), check=True)
        time.sleep(2)  # any launch would have happened by now
        text = self.daemon.debug_text()
        self.assertIn("procStart initForML", text)  # some requests were read and answered
        self.assertNotIn(" as bob", text)
        if os.path.exists(GUI_RECORD):
            with open(GUI_RECORD) as record:
                self.assertNotEqual(record.readline().strip(), str(USERS["bob"]))

    def test_a_page_that_repeats_initForML_starts_one_GUI(self):
        for path in (GUI_RECORD + ".count",):
            if os.path.exists(path):
                os.unlink(path)
        open("/tmp/gui-stays", "w").close()
        try:
            self.chromium("alice", "http://127.0.0.1:8000/repeat.html", SESSION)
            wait_until(lambda: self.daemon.debug_count("procStart initForML") >= 5, 60,
                       "five initForML")
            wait_until(lambda: os.path.exists(GUI_RECORD + ".count"), 10, "the GUI's launch")
            time.sleep(0.5)
            with open(GUI_RECORD + ".count") as count:
                self.assertEqual(count.read().splitlines(), ["started"])
        finally:
            os.unlink("/tmp/gui-stays")

    def test_only_an_installed_browser_in_a_graphical_session_is_a_caller(self):
        # A local program that sends what a page sends, with a bank's Origin and
        # a desktop's variables, the same shown at the browser's path, and a
        # real browser with no display: none starts a session.
        if os.path.exists(GUI_RECORD):
            os.unlink(GUI_RECORD)
        subprocess.run(as_user("alice", [sys.executable, "-c", BANK_PAGE,
                                         f"{CONFIG}/ca-certificate2.crt", "3", "leave"]),
                       env={"HOME": home("alice"), **SESSION}, stdout=subprocess.DEVNULL,
                       check=True)
        self.daemon.wait_debug("no installed browser: refused", times=3)
        # A TLS client shown at the browser's path: mounted over it in a user
        # and mount namespace of alice's own.
        request = ("GET /VESK2/initForML?callback=cb HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n"
                   "Origin: https://www.bank.example\\r\\n\\r\\n")
        client = subprocess.Popen(as_user("alice", [
            "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            "mount --bind /usr/bin/openssl /usr/lib/chromium/chromium && "
            f"(printf '{request}'; sleep 60) | /usr/lib/chromium/chromium s_client -quiet "
            "-connect 127.0.0.1:55920"]), env={"HOME": home("alice"), **SESSION},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            self.daemon.wait_debug("runs /usr/lib/chromium/chromium, no installed browser: refused",
                                   timeout=30)
        finally:
            os.killpg(client.pid, signal.SIGKILL)
            client.wait()
        self.chromium("alice", "http://127.0.0.1:8000/page.html")
        self.daemon.wait_debug("has no graphical session: refused", timeout=60)
        time.sleep(1)  # any launch would have happened by now
        self.assertFalse(os.path.exists(GUI_RECORD))
        self.assertIn(chain("vesk-input"), ([], None))

    def test_a_running_firefox_brings_the_popup_and_its_close_registers_again(self):
        profile = self.stores["alice"][2]
        record = "/tmp/popup-launch"
        install_stand_in("vesk-popup", f"#!/bin/sh\n{{ id -u; id -G; env | sort; }} > {record}.tmp\n"
                                       f"mv {record}.tmp {record}\n")
        self.daemon.stop()
        launcher = subprocess.Popen(
            as_user("alice", ["sh", "-c", '"$@"; exit $?', "sh", "/usr/lib/firefox-esr/firefox-esr",
                              "--headless", "--no-remote", "--profile", profile, "about:blank"]),
            env={"HOME": home("alice"), "PATH": "/usr/bin:/bin", **SESSION},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.browsers.append(launcher)

        def firefox():
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.readlink(f"/proc/{entry}/exe") == "/usr/lib/firefox-esr/firefox-esr":
                        return int(entry)
                except OSError:
                    pass
            return None
        browser = wait_until(firefox, 30, "Firefox's start")
        time.sleep(2)  # its profile open

        # The daemon starts while Firefox runs: the registration in its profile
        # brings the popup, in alice's session, without the product's group.
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready(timeout=60)
        self.assertIn(f"5. add a certificate for firefox : {profile}", self.daemon.debug_text())
        wait_until(lambda: os.path.exists(record), 10, "the popup's launch")
        with open(record) as launched:
            lines = launched.read().splitlines()
        self.assertEqual(lines[0], str(USERS["alice"]))
        self.assertEqual(lines[1].split(), [str(USERS["alice"])])
        self.assertIn(f"DISPLAY={SESSION['DISPLAY']}", lines[2:])

        # Firefox ends: the authority is registered again, once.
        registered = self.daemon.debug_count("5. add a certificate for firefox")
        os.kill(browser, signal.SIGKILL)
        self.daemon.wait_debug(f"Browser {browser} closed")
        self.daemon.wait_debug("5. add a certificate for firefox", times=2 * registered)
        self.assertEqual(listed(profile), "C,,")

    def test_hello_asks_for_an_update_when_a_newer_version_or_a_changed_program_is_found(self):
        cases = [("Version=1.0.12.10\n", "NCK"), ("Version=1.0.12.2\n", "ACK")]
        from test_web import request
        for published, answer in cases:
            with self.subTest(published=published):
                encode(published, f"{CONFIG}/default_version.txt")
                self.daemon.stop()
                self.daemon = Daemon("/tmp/daemon.out")
                self.daemon.wait_ready(timeout=30)
                _, _, body = request("/VESK2/hello?callback=cb")
                self.assertEqual(body, f'cb({{"result":"{answer}"}})')
        # A program that differs from the manifest.
        with open(f"{INSTALL_DIR}/vesk-conntrack", "ab") as program:
            program.write(b"\0")
        _, _, body = request("/VESK2/hello?callback=cb")
        self.assertEqual(body, 'cb({"result":"NCK"})')


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The installed defaults, the application INI, the policy download with its
fallback, and veskctl's encoded files and configuration, against the real
installed programs in the sandbox."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import DAEMON, INSTALL_DIR, VESKCTL, Daemon, SyslogListener  # noqa: E402

CONFIG_DIR = f"{INSTALL_DIR}/ConfigFile"
SERVED_POLICY = f"{CONFIG_DIR}/default_policy.html"
INSTALLED_POLICY = f"{CONFIG_DIR}/starter_ply_linux.html"
DEFAULT_URLS = ["https://www.bank.example/", "https://card.bank.example/",
                "https://broker.example/"]


def veskctl(*args):
    return subprocess.run([VESKCTL, *args], capture_output=True, timeout=30)


def encode(plain, path):
    source = "/tmp/plain-source"
    with open(source, "wb") as out:
        out.write(plain)
    result = veskctl("encode", source)
    assert result.returncode == 0, result.stderr
    with open(path, "wb") as out:
        out.write(result.stdout)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def policy(urls):
    strings = "".join(f"<string>{url}</string>" for url in urls)
    return (b'<?xml version="1.0"?><plist version="1.0"><dict>'
            b"<key>allowedprocess</key><string>firefox</string>"
            b"<key>allowed</key><array>" + strings.encode() + b"</array></dict></plist>")


class PolicyServer:
    """An HTTP server on a loopback port that answers every request with head and
    body, the body after delay seconds; each request's port goes to requests."""

    def __init__(self, port, head, body, delay, requests):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.port, self.head, self.body, self.delay, self.requests = (
            port, head, body, delay, requests)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.recv(4096)
                self.requests.append(self.port)
                conn.sendall(self.head)
                time.sleep(self.delay)
                conn.sendall(self.body)

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.sock.close()


class InstalledDefaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()
        cls.pristine = "/tmp/pristine-config"
        shutil.copytree(CONFIG_DIR, cls.pristine)

    def setUp(self):
        shutil.rmtree(CONFIG_DIR)
        shutil.copytree(self.pristine, CONFIG_DIR)
        self.syslog.clear()
        self.daemon = None

    def tearDown(self):
        if self.daemon:
            self.daemon.stop()

    def start(self, timeout=10.0):
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready(timeout=timeout)
        return self.daemon

    def allowed_urls(self):
        return [line.split("allowedURL : ", 1)[1] for line in self.daemon.debug_text().splitlines()
                if "allowedURL : " in line]

    def test_starts_offline_with_the_installed_files(self):
        daemon = self.start()
        text = daemon.debug_text()
        self.assertIn(f"policy : file://{SERVED_POLICY}", text)
        self.assertIn(f"ver: file://{CONFIG_DIR}/default_version.txt", text)
        self.assertIn(f"Download Authentication file Succeeded for:file://{SERVED_POLICY}", text)
        self.assertEqual(self.allowed_urls(), DEFAULT_URLS)
        self.assertEqual(self.syslog.count("failed to read"), 0)
        decoded = veskctl("decode", f"{CONFIG_DIR}/default_version.txt")
        self.assertEqual(decoded.stdout, b"version=1.0.12.2\n")
        self.assertEqual(read(INSTALLED_POLICY), read(SERVED_POLICY))
        # No download left behind; the one new file records what the browsers'
        # policies were given.
        self.assertEqual(sorted(os.listdir(CONFIG_DIR)),
                         sorted(os.listdir(self.pristine) + ["browser_policies.json"]))

    def test_a_fresh_download_becomes_the_last_good_copy(self):
        encode(policy(["https://new.example/"]), SERVED_POLICY)
        self.start()
        self.assertEqual(self.allowed_urls(), ["https://new.example/"])
        self.assertEqual(read(INSTALLED_POLICY), read(SERVED_POLICY))

    def test_a_download_that_cannot_be_read_is_not_kept(self):
        with open(SERVED_POLICY, "w") as served:
            served.write("<html>maintenance</html>")
        self.start()
        self.assertIn("Downloaded policy cannot be read", self.daemon.debug_text())
        self.assertEqual(self.allowed_urls(), DEFAULT_URLS)  # the last good copy
        self.assertEqual(read(INSTALLED_POLICY), read(f"{self.pristine}/starter_ply_linux.html"))

    def test_unreachable_policy_falls_back_after_four_attempts(self):
        encode(policy(["https://kept.example/"]), INSTALLED_POLICY)
        os.unlink(SERVED_POLICY)
        started = time.monotonic()
        self.start(timeout=60)
        self.assertGreaterEqual(time.monotonic() - started, 15.0)  # 3 pauses of 5 seconds
        text = self.daemon.debug_text()
        self.assertEqual(text.count("Download Authentication file Failed for:"), 4)
        self.assertEqual(text.count("Download Authentication file Retry Count"), 3)
        self.assertEqual(self.allowed_urls(), ["https://kept.example/"])
        self.assertTrue(self.daemon.running())
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.wait(), 0)

    def test_a_slow_a_garbled_a_redirecting_and_a_failing_policy_server(self):
        # The application INI points at a web server on loopback whose answer the
        # case decides; the last good copy lists kept.example. Only the slow but
        # whole answer replaces it.
        good = (b"HTTP/1.0 200 OK\r\n\r\n", None)
        encode(policy(["https://fresh.example/"]), "/tmp/served-policy")
        cases = [
            ("slow", good, 3.0, ["https://fresh.example/"]),
            ("garbage", (b"HTTP/1.0 200 OK\r\n\r\n", os.urandom(3000)), 0, None),
            ("redirect to http", (b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:"
                                  b"8766/policy\r\n\r\n", b""), 0, None),
            ("server error", (b"HTTP/1.0 500 Oops\r\n\r\n", b"<html>x</html>"), 0, None),
        ]
        for name, (head, body), delay, expected in cases:
            with self.subTest(name):
                encode(policy(["https://kept.example/"]), INSTALLED_POLICY)
                requests = []
                server = PolicyServer(8765, head, read("/tmp/served-policy") if body is None
                                      else body, delay, requests)
                trap = PolicyServer(8766, good[0], read("/tmp/served-policy"), 0, requests)
                try:
                    encode(b"[SECTION_PLYURL]\nStarterPolicyURL=http://127.0.0.1:8765/policy\n"
                           b"[SECTION_VERURL]\nVersionURL=file:///nonexistent\n",
                           f"{CONFIG_DIR}/appconfig.xml")
                    self.start(timeout=60)
                    self.assertEqual(self.allowed_urls(), expected or ["https://kept.example/"])
                    self.assertEqual(read(INSTALLED_POLICY) == read("/tmp/served-policy"),
                                     expected is not None)
                    self.assertNotIn(8766, requests, "the redirect to http is not followed")
                    self.assertEqual(sorted(os.listdir(CONFIG_DIR)),
                                     sorted(os.listdir(self.pristine) + ["browser_policies.json"]))
                finally:
                    self.daemon.stop()
                    server.close()
                    trap.close()

    def test_no_policy_at_all_still_starts(self):
        os.unlink(SERVED_POLICY)
        os.unlink(INSTALLED_POLICY)
        self.start(timeout=60)
        self.syslog.wait_for("failed to read auth file")
        self.assertTrue(self.daemon.running())

    def test_unreadable_application_ini_stops_start_up(self):
        with open(f"{CONFIG_DIR}/appconfig.xml", "w") as ini:
            ini.write("garbage")
        result = subprocess.run([DAEMON], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.syslog.wait_for("failed to read appconfig file")

    def test_reinstall_keeps_the_users_configuration(self):
        before = read(f"{CONFIG_DIR}/config.xml")
        subprocess.run(["cmake", "--install", os.environ["VESK_BUILD_DIR"], "--prefix",
                        INSTALL_DIR], check=True, capture_output=True)
        self.assertEqual(read(f"{CONFIG_DIR}/config.xml"), before)


class Veskctl(unittest.TestCase):
    def test_encode_and_decode_round_trip(self):
        cases = {
            "policy": policy(["https://a.example/;https://b.example/"]),
            "ini": b"[SECTION_VERURL]\nVersionURL=https://v.example/\n",
            "version": b"version=1.0.12.10\n",
        }
        for kind, plain in cases.items():
            with self.subTest(kind):
                encode(plain, "/tmp/encoded")
                self.assertNotIn(plain[:8], read("/tmp/encoded"))
                decoded = veskctl("decode", "/tmp/encoded")
                self.assertEqual(decoded.returncode, 0)
                self.assertEqual(decoded.stdout, plain)

    def test_config_init_and_show(self):
        path = "/tmp/new-config.xml"
        if os.path.exists(path):
            os.unlink(path)
        self.assertEqual(veskctl("config", "init", path).returncode, 0)
        shown = veskctl("config", "show", path)
        self.assertEqual(shown.returncode, 0)
        self.assertEqual(shown.stdout,
                         b'<?xml version="1.0"?>\n<ConfigurationFile><Rules><ProgramRules/>'
                         b'<NetworkRules/></Rules><Settings level="1" policy="30" outbound="1"/>'
                         b"</ConfigurationFile>\n")
        self.assertEqual(veskctl("config", "show").stdout, shown.stdout)  # the installed one
        again = veskctl("config", "init", path)
        self.assertEqual(again.returncode, 2)
        self.assertIn(b"exists", again.stderr)

    def test_bad_input_is_refused_with_status_2(self):
        with open("/tmp/not-encoded", "w") as out:
            out.write("plain text")
        cases = [
            ("decode", "/tmp/not-encoded"),
            ("decode", "/nonexistent"),
            ("encode", "/nonexistent"),
            ("config", "show", "/tmp/not-encoded"),
            ("config", "init"),
            ("config", "frob", "x"),
        ]
        for args in cases:
            with self.subTest(args=args):
                result = veskctl(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith(b"veskctl: "))


if __name__ == "__main__":
    unittest.main(verbosity=2)

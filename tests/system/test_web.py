"""The local HTTPS web service against the real installed daemon, with a real TLS
client that trusts only the installed CA."""

import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    BANK_ORIGIN, INSTALL_DIR, Daemon, SyslogListener, allow_sites, wait_until)

CA = f"{INSTALL_DIR}/ConfigFile/ca-certificate2.crt"


def tls_context():
    context = ssl.create_default_context(cafile=CA)
    context.check_hostname = True
    return context


# The connections the service serves at once.
MAX_CLIENTS = 64


def request(path, port=55920, headers=f"Origin: {BANK_ORIGIN}\r\n"):
    """One HTTPS request, from the bank's page unless told otherwise; returns
    (status line, header lines, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with tls_context().wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}\r\n".encode())
            data = b""
            while True:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    return lines[0], lines[1:], body.decode()


def closed_at_once(sock, timeout=2.0):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class WebService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()

    def setUp(self):
        self.blockers = []
        self.daemon = None

    def tearDown(self):
        if self.daemon:
            self.daemon.stop()
        for blocker in self.blockers:
            blocker.close()

    def start(self):
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready()
        return self.daemon

    def test_other_sites_only_detect_the_agent(self):
        """Only the policy's sites may read the PC log or start a session."""
        daemon = self.start()
        pclog = "/VESK2/get_pclog?alg=1&uniq=u&ipaddr=1.2.3.4&svr=rez&norsa=1&utime=1&callback=cb"
        for headers in ("Origin: https://evil.test\r\n", "Origin: null\r\n",
                        "Referer: https://www.bank.example.evil.test/x\r\n", ""):
            with self.subTest(headers=headers):
                self.assertEqual(request(pclog, headers=headers)[2], "cb()")
                self.assertEqual(request("/VESK2/initForML?callback=cb", headers=headers)[2], "cb()")
                self.assertEqual(request("/VESK2/hello?callback=cb", headers=headers)[2],
                                 'cb({"result":"ACK"})')
        daemon.wait_debug('Refused initForML to the origin "https://evil.test:443"')
        self.assertNotIn("procStart", daemon.debug_text())  # no session was started
        # The bank's page, by its Referer as a script tag sends it, gets its log.
        body = request(pclog, headers="Referer: https://www.bank.example/accounts\r\n")[2]
        self.assertTrue(body.startswith('cb({"pclog_data":"'), body)

    def test_a_policy_cannot_widen_the_allowance_past_a_site(self):
        """Wildcards over public suffixes, plain http and impossible ports are
        refused; a wildcard below a registrable domain stands."""
        widening = ["https://*.com/", "https://*.co.kr/", "http://www.bank.example/",
                    "https://www.bank.example:99999/"]
        allow_sites(*widening, "https://*.bank.example/")
        self.addCleanup(allow_sites)
        daemon = self.start()
        pclog = "/VESK2/get_pclog?alg=1&uniq=u&ipaddr=1.2.3.4&svr=rez&norsa=1&utime=1&callback=cb"
        for origin in ("https://evil.com", "https://shop.co.kr", "http://www.bank.example",
                       "https://www.bank.example:34463"):
            with self.subTest(origin=origin):
                self.assertEqual(request(pclog, headers=f"Origin: {origin}\r\n")[2], "cb()")
        body = request(pclog, headers="Origin: https://pay.bank.example\r\n")[2]
        self.assertTrue(body.startswith('cb({"pclog_data":"'), body)
        for url in widening:
            self.assertIn(f"The allowed URL {url} is refused", daemon.debug_text())
        # The browsers are not told to let the refused ones through either.
        with open("/etc/chromium/policies/managed/zz-korvel-vesk.json") as managed:
            written = managed.read()
        self.assertIn("https://[*.]bank.example:443", written)
        for refused in ("[*.]com", "[*.]co.kr", "http://www.bank.example", "99999"):
            self.assertNotIn(refused, written)

    def test_every_command_answers_exactly(self):
        self.start()
        cases = [
            ("/VESK2/hello?callback=cb", 'cb({"result":"ACK"})'),
            ("/VESK2/hello", '({"result":"ACK"})'),
            ("/VESK2/alive?callback=cb", "cb()"),
            ("/VESK2/initForML?callback=cb", "cb()"),
            ("/VESK2/set_cert?step=1&cert=abc&callback=cb", 'cb({"result":"ACK"})'),
            ("/VESK2/set_cert?step=3&cert=abc&callback=cb", 'cb({"result":"NCK"})'),
            ("/VESK2/check?method=2&callback=cb", 'cb({"result":"NCK"})'),
            ("/VESK2/Hello?callback=cb", "cb()"),
            ("/VESK2/hello?callback=alert(document.cookie)", '({"result":"ACK"})'),
        ]
        for path, answer in cases:
            with self.subTest(path):
                status, headers, body = request(path)
                self.assertEqual(status, "HTTP/1.0 200 OK")
                self.assertIn("Content-Type:application/javascript", headers)
                self.assertEqual(body, answer)
        status, _, body = request("/VESK2/check?method=1&rnd=0123456789ABCDEF&callback=cb")
        self.assertTrue(body.startswith('cb({"data":"') and body.endswith('", "result":"ACK"})'))
        status, _, body = request("/VESK2/get_pclog?alg=1&uniq=u&ipaddr=1.2.3.4&svr=rez&norsa=1"
                                  "&utime=1&callback=cb")
        self.assertTrue(body.startswith('cb({"pclog_data":"') and
                        body.endswith('", "result":"ACK"})'), body)
        self.assertGreater(len(body), 400)
        _, _, body = request("/VESK2/get_pclog?alg=1&norsa=0&callback=cb")
        self.assertEqual(body, 'cb({"result":"NCK"})')  # no page certificate was handed over
        # "initForML" found its caller by the request's own connection: this
        # process, which is no browser and so starts nothing.
        self.daemon.wait_debug(f"The request came from process {os.getpid()}, browser {os.getpid()}")
        self.daemon.wait_debug(f"The caller {os.getpid()} runs {os.path.realpath(sys.executable)}, "
                               "no installed browser: refused")

    def test_other_paths_get_the_404_page(self):
        self.start()
        status, headers, body = request("/index.html")
        self.assertEqual(status, "HTTP/1.0 404 Not found")
        self.assertIn("Content-Type:text/html", headers)
        self.assertIn("<title>404 Not found</title>", body)

    def test_taken_ports_move_the_service_up(self):
        for port in (55920, 55921):
            blocker = socket.socket()
            blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            blocker.bind(("127.0.0.1", port))
            blocker.listen(1)
            self.blockers.append(blocker)
        self.start()
        self.daemon.wait_debug("start server(mode=2,port=55922)")
        self.assertEqual(request("/VESK2/hello?callback=cb", port=55922)[2],
                         'cb({"result":"ACK"})')

    def test_all_ports_taken_stops_start_up(self):
        for port in (55920, 55921, 55922):
            blocker = socket.socket()
            blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            blocker.bind(("127.0.0.1", port))
            blocker.listen(1)
            self.blockers.append(blocker)
        result = subprocess.run([f"{INSTALL_DIR}/veskdaemon"], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 255)
        self.syslog.wait_for("Server Failed")

    def test_busy_and_idle_clients_never_lock_the_service(self):
        self.start()
        idle = [socket.create_connection(("127.0.0.1", 55920)) for _ in range(MAX_CLIENTS)]
        self.blockers += idle
        time.sleep(0.3)
        extra = socket.create_connection(("127.0.0.1", 55920))
        self.blockers.append(extra)
        self.assertTrue(closed_at_once(extra), "the one past the limit is closed at once")
        # The idle ones are dropped after the time limit; then pages are served.
        started = time.monotonic()
        self.assertTrue(closed_at_once(idle[0], timeout=15))
        self.assertLess(time.monotonic() - started, 12)
        wait_until(lambda: request("/VESK2/hello?callback=cb")[2] == 'cb({"result":"ACK"})', 10,
                   "a request after the idle ones")

    def test_trickling_clients_keep_pages_out_for_seconds_at_most(self):
        self.start()
        # The first bytes of a real ClientHello, one a second, on every client slot.
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        client = context.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
        try:
            client.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = outgoing.read()
        tricklers = [socket.create_connection(("127.0.0.1", 55920)) for _ in range(MAX_CLIENTS)]
        self.blockers += tricklers
        stop = threading.Event()

        def trickle():
            for i in range(len(hello)):
                for sock in tricklers:
                    try:
                        sock.send(hello[i:i + 1])
                    except OSError:
                        pass
                if stop.wait(1.0):
                    return

        thread = threading.Thread(target=trickle)
        thread.start()
        try:
            started = time.monotonic()
            served = None
            while time.monotonic() - started < 20:
                try:
                    if request("/VESK2/hello?callback=cb")[2] == 'cb({"result":"ACK"})':
                        served = time.monotonic() - started
                        break
                except (OSError, ValueError):
                    time.sleep(0.2)
            self.assertIsNotNone(served, "no page was served while clients trickled")
            self.assertLess(served, 8)
        finally:
            stop.set()
            thread.join()

    def test_only_the_local_host_is_answered(self):
        self.start()
        subprocess.run(["ip", "netns", "add", "web-peer"], check=True)
        subprocess.run(["ip", "link", "add", "wv0", "type", "veth", "peer", "name", "wv1"],
                       check=True)
        subprocess.run(["ip", "link", "set", "wv1", "netns", "web-peer"], check=True)
        subprocess.run(["ip", "addr", "add", "10.98.0.1/24", "dev", "wv0"], check=True)
        subprocess.run(["ip", "link", "set", "wv0", "up"], check=True)
        for command in (["ip", "addr", "add", "10.98.0.2/24", "dev", "wv1"],
                        ["ip", "link", "set", "wv1", "up"]):
            subprocess.run(["ip", "netns", "exec", "web-peer"] + command, check=True)
        probe = ("import socket\ntry:\n socket.create_connection(('10.98.0.1', 55920), 3)\n"
                 " print('connected')\nexcept OSError as e:\n print('refused', e)")
        result = subprocess.run(["ip", "netns", "exec", "web-peer", sys.executable, "-c", probe],
                                capture_output=True, text=True, timeout=30)
        self.assertTrue(result.stdout.startswith("refused"), result.stdout)
        listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
        self.assertIn("127.0.0.1:55920", listening)
        self.assertNotIn("0.0.0.0:55920", listening)

    def test_sigterm_stops_the_server(self):
        self.start()
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.wait(), 0)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", 55920), timeout=3)


if __name__ == "__main__":
    unittest.main(verbosity=2)

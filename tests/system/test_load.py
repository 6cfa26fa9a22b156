"""The daemon under load, with its descriptors, threads and private memory taken
before, during and after: 32 web clients of 2,000 requests each (some of them
slow or broken), 10,000 queue requests, and 5,000 new connections from 200
programs without a rule. The daemon runs as the engine harness, so the firewall
engine, the connection monitor and the web service all work at once. Each test
prints its figures."""

import multiprocessing
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_engine import (  # noqa: E402
    ADD, BLOCK, DELETE, INPUT_RULES, MSG_PORT_APPLIED, MSG_PORT_RULE, MSG_PROGRAM_ALERT, TCP,
    EngineFixture, chain)
from test_monitor import listener_pids  # noqa: E402
from vesk_system import (  # noqa: E402
    BANK_ORIGIN, INSTALL_DIR, PEER, RECORD_SIZE, Daemon, compile_c, parse_record,
    figures, start_peer_server, wait_until)

CA = f"{INSTALL_DIR}/ConfigFile/ca-certificate2.crt"
CLIENTS, REQUESTS = 32, int(os.environ.get("VESK_LOAD_REQUESTS", 2000))
# The slow or broken clients among them, one of each kind; the others are good.
BAD_KINDS = ("trickle", "garbage", "half handshake", "silent")
GOOD_CLIENTS = CLIENTS - len(BAD_KINDS)
PROGRAMS, CONNECTIONS = 200, 25

# (path, origin, exact answer or the answer's start)
REQUESTS_MIX = [
    ("/VESK2/hello?callback=cb", BANK_ORIGIN, 'cb({"result":"ACK"})'),
    ("/VESK2/alive?callback=cb", None, "cb()"),
    ("/VESK2/check?method=2&callback=cb", BANK_ORIGIN, 'cb({"result":"NCK"})'),
    ("/VESK2/check?method=1&rnd=0123456789ABCDEF&callback=cb", BANK_ORIGIN, 'cb({"data":"'),
    ("/VESK2/set_cert?step=1&cert=abc&callback=cb", BANK_ORIGIN, 'cb({"result":"ACK"})'),
    ("/VESK2/set_cert?step=1&cert=abc&callback=cb", "https://evil.example", "cb()"),
    ("/index.html", None, "<!DOCTYPE HTML"),
]

CONNECTOR = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>
/* Opens its connections one after another and keeps them for argv[1] ms. */
int main(int argc, char **argv) {
    struct sockaddr_in peer = {0};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(8000);
    inet_pton(AF_INET, "%s", &peer.sin_addr);
    for (int i = 0; i < %d; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        connect(s, (struct sockaddr *)&peer, sizeof peer);
    }
    usleep(atoi(argv[1]) * 1000);
    return 0;
}
""" % (PEER, CONNECTIONS)


# Connects over and over on its own loopback, as a container or another
# program's namespace beside the daemon's may: none of it is the daemon's.
FLOOD = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
int main(void) {
    struct sockaddr_in local = {0};
    local.sin_family = AF_INET;
    local.sin_port = htons(9000);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (bind(listener, (struct sockaddr *)&local, sizeof local) || listen(listener, 4096))
        return 1;
    for (;;) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        struct linger reset = {1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        connect(client, (struct sockaddr *)&local, sizeof local);
        close(accept(listener, 0, 0));
        close(client);
    }
}
"""


class Footprint:
    """A process's open descriptors, threads and private memory (kB)."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = self.now()

    def now(self):
        fds = len(os.listdir(f"/proc/{self.pid}/fd"))
        with open(f"/proc/{self.pid}/status") as status:
            threads = int(next(line for line in status if line.startswith("Threads:")).split()[1])
        private = 0
        with open(f"/proc/{self.pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
        return {"fds": fds, "threads": threads, "private_kb": private}

    def sample(self):
        current = self.now()
        self.peak = {key: max(value, current[key]) for key, value in self.peak.items()}
        return current

    def sample_while(self, thread):
        while thread.is_alive():
            self.sample()
            thread.join(0.2)

    def sample_during(self, work):
        """Runs work on a thread of its own, sampling until it returns."""
        thread = threading.Thread(target=work)
        thread.start()
        self.sample_while(thread)


def answer(path, origin):
    """One request on its own connection; the body, or None when the service
    closed the connection without an answer."""
    try:
        with socket.create_connection(("127.0.0.1", 55920), timeout=15) as raw:
            context = ssl.create_default_context(cafile=CA)
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                extra = f"Origin: {origin}\r\n" if origin else ""
                tls.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}\r\n".encode())
                data = b""
                while chunk := tls.recv(65536):
                    data += chunk
    except (OSError, ssl.SSLError):
        return None
    if b"\r\n\r\n" not in data:
        return None
    return data.split(b"\r\n\r\n", 1)[1].decode()


def good_client(index, results, requests=REQUESTS):
    """requests requests of the mix, each retried until answered (a hundred
    times at most: then it counts as wrong); the counts of answers, wrong
    answers and failed attempts."""
    right = wrong = failed = 0
    for number in range(requests):
        path, origin, expected = REQUESTS_MIX[(index + number) % len(REQUESTS_MIX)]
        for _ in range(100):
            if (body := answer(path, origin)) is not None:
                break
            failed += 1
            time.sleep(0.01)
        if body is None:
            wrong += 1
        elif body == expected or (not expected.endswith(")") and body.startswith(expected)):
            right += 1
        else:
            wrong += 1
    results.put((right, wrong, failed))


def bad_client(kind, stop):
    """Until stop: a client that trickles its request, sends no TLS, leaves in the
    middle of the handshake, or connects and says nothing."""
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", 55920), timeout=15) as raw:
                if kind == "trickle":
                    for byte in b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03":
                        raw.send(bytes([byte]))
                        time.sleep(0.5)
                elif kind == "garbage":
                    raw.sendall(os.urandom(512))
                    raw.recv(1)
                elif kind == "half handshake":
                    raw.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(40))
                else:
                    raw.recv(1)
        except OSError:
            time.sleep(0.05)


class Load(EngineFixture, unittest.TestCase):
    def setUp(self):
        super().setUp()
        wait_until(lambda: os.path.exists(CA), 10, "the agent's certificate")
        self.footprint = Footprint(self.daemon.pid)

    def steady(self):
        """The footprint once two samples a second apart agree on descriptors and
        threads (at most 20 seconds)."""
        last = self.footprint.now()
        for _ in range(20):
            time.sleep(1)
            current = self.footprint.now()
            if (current["fds"], current["threads"]) == (last["fds"], last["threads"]):
                return current
            last = current
        return last

    def assert_held(self, before, after):
        """No descriptor left open, and private memory within 8 MB of where it
        began (a leak of 150 bytes a web request would exceed that). Under a
        sanitizer (scripts/tsan) the allocator is the sanitizer's, which keeps
        what was freed: memory is then not the daemon's to judge."""
        self.assertEqual(after["fds"], before["fds"])
        if not os.environ.get("VESK_SANITIZER"):
            self.assertLess(after["private_kb"] - before["private_kb"], 8 * 1024)
        self.assertTrue(self.daemon.running())

    def report(self, title, before, after, extra):
        figures("load", f"{title}: {extra}\n  before {before}\n  peak   {self.footprint.peak}"
                        f"\n  after  {after}")

    def web_load(self, requests):
        """32 clients at once: the good ones send requests each, the slow or
        broken ones keep trying until the good ones are done; the seconds it
        took and the answers, wrong answers and failed attempts."""
        results = multiprocessing.Queue()
        stop = multiprocessing.Event()
        bad = [multiprocessing.Process(target=bad_client, args=(kind, stop)) for kind in BAD_KINDS]
        good = [multiprocessing.Process(target=good_client, args=(index, results, requests))
                for index in range(GOOD_CLIENTS)]
        started = time.monotonic()
        for process in bad + good:
            process.start()

        def wait_for_good():
            for process in good:
                process.join()
        self.footprint.sample_during(wait_for_good)
        elapsed = time.monotonic() - started
        stop.set()
        for process in bad:
            process.join(20)
            process.kill()
        counts = [results.get() for _ in good]
        return (elapsed, *(sum(column) for column in zip(*counts)))

    def test_32_web_clients(self):
        # The daemon as installed: a page's "hello" and "alive" would end the
        # harness's session, which has no browser.
        self.daemon.stop()
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready()
        self.footprint = Footprint(self.daemon.pid)
        # A first, short load: what the service builds once and what the
        # allocator keeps for its threads afterwards are in place before the
        # footprint is taken, so what the load itself adds is what is judged.
        self.web_load(REQUESTS // 20)
        before = self.steady()
        elapsed, right, wrong, failed = self.web_load(REQUESTS)
        after = self.steady()
        self.report("web load", before, after,
                    f"{GOOD_CLIENTS} clients x {REQUESTS} requests and {len(BAD_KINDS)} slow or "
                    f"broken ones in {elapsed:.1f} s ({right / elapsed:.0f} answers/s); answers "
                    f"{right}, wrong {wrong}, attempts closed unanswered {failed}")
        self.assertEqual((right, wrong), (GOOD_CLIENTS * REQUESTS, 0))
        self.assert_held(before, after)
        self.assertEqual(answer(*REQUESTS_MIX[0][:2]), REQUESTS_MIX[0][2])

    def test_10000_queue_requests(self):
        # A hundred rounds of 50 port rules added, then deleted once all 50 are
        # enforced, as a person's GUI would; every request answered.
        before = self.steady()
        buffer = b""
        counts = {MSG_PORT_APPLIED: 0, MSG_PORT_RULE: 0}
        started = time.monotonic()
        for round_number in range(100):
            for request, answer_type in ((ADD, MSG_PORT_APPLIED), (DELETE, MSG_PORT_RULE)):
                for port in range(30000, 30050):
                    self.send(MSG_PORT_RULE, request=request, port=port, protocol=TCP,
                              port_action=BLOCK)
                answered = 0
                deadline = time.monotonic() + 30
                while answered < 50 and time.monotonic() < deadline:
                    try:
                        buffer += os.read(self.gui.fd, RECORD_SIZE * 64)
                    except BlockingIOError:
                        time.sleep(0.002)
                    while len(buffer) >= RECORD_SIZE:
                        record = parse_record(buffer[:RECORD_SIZE])
                        buffer = buffer[RECORD_SIZE:]
                        if record["type"] == answer_type and record["result"] == 1:
                            answered += 1
                counts[answer_type] += answered
                self.assertEqual(answered, 50, f"round {round_number}")
            self.footprint.sample()
        elapsed = time.monotonic() - started
        after = self.steady()
        rebuilds = self.daemon.debug_count("SIGUSR1 signal received")
        self.report("queue load", before, after,
                    f"10,000 requests in {elapsed:.1f} s ({10000 / elapsed:.0f}/s); answered: "
                    f"{counts[MSG_PORT_APPLIED]} additions once enforced, "
                    f"{counts[MSG_PORT_RULE]} deletions; {rebuilds} rebuilds")
        wait_until(lambda: chain("vesk-input") == INPUT_RULES, 15, "the chains as configured")
        self.assert_held(before, after)

    def read_alerts(self, alerts, wanted, done):
        """Alerts' program names into alerts until wanted have come and one more
        second has passed, or until ten seconds after done is set (a machine
        busy with other work may deliver the last ones late; late is not lost)."""
        buffer = b""
        until = None
        while until is None or time.monotonic() < until:
            try:
                buffer += os.read(self.gui.fd, RECORD_SIZE * 64)
            except BlockingIOError:
                time.sleep(0.005)
            while len(buffer) >= RECORD_SIZE:
                record = parse_record(buffer[:RECORD_SIZE])
                buffer = buffer[RECORD_SIZE:]
                if record["type"] == MSG_PROGRAM_ALERT:
                    alerts.append(record["name"])
                    self.assertEqual(record["path"], f"/tmp/progs/{record['name']}")
            if until is None and len(alerts) >= wanted:
                until = time.monotonic() + 1  # a repeated alert would come now
            elif until is None and done.is_set():
                until = time.monotonic() + 10

    @staticmethod
    def stall_listener():
        pids = listener_pids()
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        time.sleep(1)
        for pid in pids:
            os.kill(pid, signal.SIGCONT)

    def what_the_daemon_said(self, missing):
        """The daemon's debug lines about the programs not alerted and about
        anything it dropped: what a failure needs to be understood."""
        lines = [line for line in self.daemon.debug_text().splitlines()
                 if "dropped" in line or any(f"/{name} " in line or line.endswith(f"/{name}")
                                             for name in missing)]
        return "\nmissing: " + " ".join(sorted(missing)) + "\n" + "\n".join(lines[-60:])

    def burst(self, prefix, hold_ms, stall_listener=False):
        """PROGRAMS new programs, 20 at a time, each opening CONNECTIONS
        connections and keeping them hold_ms; the alerts and the seconds taken.
        With stall_listener, the connection-tracking listener is stopped for a
        second in the middle, as a machine busy with other work would hold it,
        while another network namespace connects without a pause."""
        names = [f"{prefix}{index}" for index in range(PROGRAMS)]
        for name in names:
            shutil.copy("/tmp/connector", f"/tmp/progs/{name}")
        alerts = []
        done = threading.Event()
        reader = threading.Thread(target=self.read_alerts, args=(alerts, PROGRAMS, done))
        reader.start()
        started = time.monotonic()

        def run_programs():
            for first in range(0, PROGRAMS, 20):
                if stall_listener and first == PROGRAMS // 2:
                    stall = threading.Thread(target=self.stall_listener)
                    stall.start()
                batch = [subprocess.Popen([f"/tmp/progs/{name}", str(hold_ms)])
                         for name in names[first:first + 20]]
                for program in batch:
                    program.wait()
            if stall_listener:
                stall.join()
        flood = None
        if stall_listener:
            flood = subprocess.Popen(["unshare", "--net", "sh", "-c",
                                      "ip link set lo up && exec /tmp/flood"])
        try:
            self.footprint.sample_during(run_programs)
        finally:
            if flood:
                flood.kill()
                flood.wait()
        ran = time.monotonic() - started
        done.set()
        self.footprint.sample_while(reader)
        return names, alerts, ran

    def test_5000_connections_from_200_new_programs(self):
        server = start_peer_server()
        try:
            wait_until(listener_pids, 10, "the listener child")
            os.makedirs("/tmp/progs", exist_ok=True)
            compile_c(CONNECTOR, "/tmp/connector")
            compile_c(FLOOD, "/tmp/flood")
            wait_until(lambda: subprocess.run(["/tmp/connector", "0"]).returncode == 0, 10,
                       "the server")
            self.gui.read_records(timeout=0.5, count=999)
            before = self.steady()
            # Programs that keep their connections a second: each is alerted once,
            # also when the listener could not read for a second of the burst
            # and another namespace's connections come in between.
            names, alerts, ran = self.burst("held", 1000, stall_listener=True)
            after = self.steady()
            self.report("connection burst", before, after,
                        f"{PROGRAMS * CONNECTIONS} connections from {PROGRAMS} new programs in "
                        f"{ran:.1f} s; alerts {len(alerts)}, for {len(set(alerts))} programs")
            self.assertEqual(sorted(alerts), sorted(names), "one alert per program, none lost"
                             + self.what_the_daemon_said(set(names) - set(alerts)))
            self.assert_held(before, after)
            # Programs that end as soon as they have connected: the connect tracer
            # names them still; /proc alone mostly cannot.
            names, alerts, ran = self.burst("brief", 0)
            figures("load", f"  programs that end at once: {len(set(alerts))} of {PROGRAMS} "
                            f"alerted, {len(alerts) - len(set(alerts))} repeated ({ran:.1f} s)")
            self.assertEqual(len(alerts), len(set(alerts)), "never alerted twice")
            if "The connect tracer is attached" in self.daemon.debug_text():
                self.assertEqual(sorted(alerts), sorted(names))
        finally:
            server.kill()
            server.wait()
            subprocess.run(["ip", "netns", "del", "peer"], capture_output=True)

if __name__ == "__main__":
    unittest.main(verbosity=2)

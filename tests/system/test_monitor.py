"""Connection monitoring with real connection tracking: programs in the sandbox
connect over a veth pair to a server in a second network namespace; the engine
harness traces each new connection to its program, drops those of a blocked
program and alerts the GUI once about a program without a rule."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    INSTALL_DIR, PEER, PEER6, PEER_SERVER_LOG as SERVER_LOG, PEER_UDP_LOG, VESKCTL, Daemon,
    PipeReader, SyslogListener, compile_c, queue_open, queue_send, record, start_peer_server,
    wait_until)

HARNESS = os.path.join(os.environ.get("VESK_BUILD_DIR", ""), "tests/system/vesk-engine-harness")
CONFIG = f"{INSTALL_DIR}/ConfigFile/config.xml"
PROGRAMS = "/tmp/progs"
MSG_SEC_LEVEL, MSG_PROGRAM_ALERT, MSG_IO_BOUND, MSG_READY = 12, 11, 18, 31
PROGRAMS_OF_THE_GATE = ("gate_connect4", "gate_connect6", "gate_sendmsg4", "gate_sendmsg6",
                        "gate_bind4", "gate_bind6", "gate_ingress")

CONFIGURED = (
    '<?xml version="1.0"?>\n<ConfigurationFile><Rules><ProgramRules>'
    '<ProgramRule action="0" appname="blockme" apppath="NONE"/>'
    '<ProgramRule action="1" appname="allowme" apppath="/tmp/progs"/>'
    '</ProgramRules><NetworkRules/></Rules>'
    '<Settings level="1" policy="30" outbound="1"/></ConfigurationFile>\n')

# Sends COUNT one-byte datagrams to ADDRESS port 9, each from a socket of its
# own: as many new connections as datagrams.
UDP_FLOOD = r"""
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char **argv) {
    struct sockaddr_storage peer;
    socklen_t length = address_of(argv[1], 9, &peer);
    for (int i = 0; i < atoi(argv[2]); ++i) {
        int s = socket(peer.ss_family, SOCK_DGRAM, 0);
        sendto(s, "x", 1, 0, (struct sockaddr *)&peer, length);
        close(s);
    }
    return 0;
}
"""


# Accepts on ADDRESS (IPv4 or IPv6) port 7000 for SECONDS and writes, per
# connection, the bytes it received to FILE.
COUNTING_SERVER = r"""
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
    struct sockaddr_storage local;
    socklen_t length = address_of(argv[1], 7000, &local);
    int listener = socket(local.ss_family, SOCK_STREAM, 0), one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, (struct sockaddr *)&local, length) || listen(listener, 64))
        return 1;
    FILE *out = fopen(argv[3], "w");
    time_t end = time(NULL) + atoi(argv[2]);
    while (time(NULL) < end) {
        struct pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0)
            continue;
        int client = accept(listener, NULL, NULL);
        struct timeval wait = {1, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4096];
        long total = 0, got;
        while ((got = read(client, buffer, sizeof buffer)) > 0)
            total += got;
        fprintf(out, "%ld\n", total);
        fflush(out);
        close(client);
    }
    return 0;
}
"""


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def chain(name, program="iptables"):
    result = subprocess.run([program, "-w", "-S", name], capture_output=True, text=True)
    return [line for line in result.stdout.splitlines() if line.startswith("-A")]


def chains_of(address):
    """The iptables program of the address's family."""
    return "ip6tables" if ":" in address else "iptables"


def program(name):
    """A program of that name: a copy of bash, which can open TCP connections."""
    path = f"{PROGRAMS}/{name}"
    if not os.path.exists(path):
        shutil.copy("/bin/bash", path)
    return path


def connect(name, script="read -t 1 -u 3", address=PEER):
    """Starts the program connecting to the peer's server; returns the process. The
    script uses builtins only, so no child process shares the socket."""
    return subprocess.Popen([program(name), "-c", f"exec 3<>/dev/tcp/{address}/8000; {script}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def listener_pids():
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe").endswith("/vesk-conntrack"):
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


class ConnectionMonitor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()
        cls.server = start_peer_server()
        os.makedirs(PROGRAMS, exist_ok=True)
        with open("/tmp/config.xml", "w") as xml:
            xml.write(CONFIGURED)
        wait_until(lambda: subprocess.run(["bash", "-c", f"exec 3<>/dev/tcp/{PEER}/8000"],
                                          capture_output=True).returncode == 0, 10, "the server")

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()

    def setUp(self):
        run(VESKCTL, "config", "import", "/tmp/config.xml", CONFIG)
        if os.path.exists(SERVER_LOG):
            os.unlink(SERVER_LOG)
        self.gui = PipeReader()
        self.start_daemon()

    def start_daemon(self, env=None):
        self.daemon = Daemon("/tmp/harness.out", program=HARNESS, env=env)
        self.assertEqual([r["type"] for r in self.gui.read_records(timeout=15)], [MSG_READY])
        wait_until(lambda: all("-A vesk-input -m conntrack --ctstate NEW" in chain("vesk-input", p)
                               for p in ("iptables", "ip6tables")), 15, "the first rebuild")
        wait_until(listener_pids, 10, "the listener child")
        # Subscribed to the kernel's events: a connection from now on is seen.
        self.daemon.wait_debug("The connection-tracking listener is subscribed")

    def tearDown(self):
        self.daemon.stop()
        self.gui.close()
        wait_until(lambda: not listener_pids(), 10, "the listener to end")
        for family in ("iptables", "ip6tables"):
            for table_chain in ("vesk-input", "vesk-output"):
                subprocess.run([family, "-w", "-F", table_chain], capture_output=True)
        # The sandbox's connection table starts empty for the next test: a
        # connection whose ending a DROP kept from the table stays there for
        # days, and a later connection on its ports is no new connection.
        subprocess.run(["conntrack", "-F"], capture_output=True)

    def alerts(self, timeout):
        return [r for r in self.gui.read_records(timeout=timeout, count=99)
                if r["type"] == MSG_PROGRAM_ALERT]

    def what_gets_out(self, name, address):
        """The program connects to the peer 20 times, sending a line at once each
        time, and sends it 20 datagrams: the handshakes, bytes and datagrams the
        peer counted."""
        for log in (SERVER_LOG, PEER_UDP_LOG):
            if os.path.exists(log):
                os.unlink(log)
        script = ("for ((i = 0; i < 20; i++)); do "
                  f"(exec 3<>/dev/tcp/{address}/8000 && echo payload >&3); "
                  f"(echo datagram > /dev/udp/{address}/9000); done")
        subprocess.run([program(name), "-c", script], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        time.sleep(1)  # the server logs a connection once it has ended

        def lines(log):
            with open(log) if os.path.exists(log) else open(os.devnull) as counted:
                return [int(line.split()[1]) for line in counted]
        tcp, udp = lines(SERVER_LOG), lines(PEER_UDP_LOG)
        return len(tcp), sum(tcp), len(udp)

    def test_a_blocked_program_gets_nothing_out(self):
        # The program gate (in the sandbox's cgroup) refuses the calls
        # themselves, over IPv4 and IPv6; an allowed program is not touched.
        self.assertIn("Program blocks are refused in the kernel", self.daemon.debug_text())
        for address in (PEER, PEER6):
            with self.subTest(address=address):
                self.assertEqual(self.what_gets_out("blockme", address), (0, 0, 0))
                self.assertEqual(self.what_gets_out("allowme", address), (20, 20 * 8, 20))
        self.assertEqual(self.alerts(timeout=0.5), [], "a program with a rule is not alerted")
        # Under a flood of 20,000 datagrams from four programs, as well.
        compile_c(UDP_FLOOD, f"{PROGRAMS}/flooder")
        floods = [subprocess.Popen([f"{PROGRAMS}/flooder", PEER, "5000"]) for _ in range(4)]
        self.assertEqual(self.what_gets_out("blockme", PEER), (0, 0, 0))
        for flood in floods:
            flood.wait(60)

    def test_the_level_and_the_outbound_switch_change_what_the_gate_refuses(self):
        # What the engine examines, the gate weighs: at Low nothing; with the
        # outbound exception on, only what the host opens to itself (the peer
        # is not loopback).
        cases = [
            ("outbound exception on", record(MSG_IO_BOUND, io_bound=0), (20, 20 * 8, 20)),
            ("outbound exception off", record(MSG_IO_BOUND, io_bound=1), (0, 0, 0)),
            ("level Low", record(MSG_SEC_LEVEL, sec_level=0), (20, 20 * 8, 20)),
            ("level Medium", record(MSG_SEC_LEVEL, sec_level=1), (0, 0, 0)),
        ]
        # A blocked server, listening since before the changes, gets nothing
        # in whenever the engine examines what comes in (Medium, whatever the
        # outbound switch), and everything at Low.
        server = self.serve("blockme", "10.99.0.1", seconds=120)
        queue = queue_open()
        for what, request, gets_out in cases:
            with self.subTest(what):
                rebuilds = self.daemon.debug_count("SIGUSR1 signal received")
                queue_send(queue, request)
                self.daemon.wait_debug("SIGUSR1 signal received", times=rebuilds + 1)
                time.sleep(0.5)  # the rebuild itself
                for address in (PEER, PEER6):
                    self.assertEqual(self.what_gets_out("blockme", address), gets_out, address)
                gets_in = (20, 160) if what == "level Low" else (0, 0)
                self.assertEqual(self.knock("10.99.0.1"), gets_in, "inbound")
        server.kill()
        server.wait()

    def serve(self, name, address, seconds=8):
        """A server of that name listening on address port 7000 for seconds;
        it writes a line per connection it accepted to /tmp/got-in."""
        os.makedirs("/tmp/servers", exist_ok=True)
        compile_c(COUNTING_SERVER, f"/tmp/servers/{name}")
        if os.path.exists("/tmp/got-in"):
            os.unlink("/tmp/got-in")
        server = subprocess.Popen([f"/tmp/servers/{name}", address, str(seconds), "/tmp/got-in"])
        time.sleep(0.5)
        return server

    def knock(self, address):
        """The peer connects 20 times, sending a line at once each time; the
        connections the server accepted and the bytes it read since the last
        knock."""
        def counted():
            with open("/tmp/got-in") as lines:
                return [int(line) for line in lines]
        before = len(counted())
        subprocess.run(
            ["ip", "netns", "exec", "peer", "bash", "-c",
             "for ((i = 0; i < 20; i++)); do "
             f"timeout 0.3 bash -c '(exec 3<>/dev/tcp/{address}/7000 && echo payload >&3)' "
             "2>/dev/null; done"], capture_output=True)
        time.sleep(1.2)  # the server's read of the last connection times out after 1 s
        received = counted()[before:]
        return len(received), sum(received)

    def what_gets_in(self, name, address):
        server = self.serve(name, address)
        got_in = self.knock(address)
        server.kill()
        server.wait()
        return got_in

    def test_what_gets_in_to_a_blocked_server(self):
        # A blocked program's listening socket gets no connection: the gate
        # drops what reaches it. An allowed one gets all 20.
        self.assertIn("and at the ports they serve", self.daemon.debug_text())
        for address in ("10.99.0.1", "fd00:99::1"):
            with self.subTest(address=address):
                self.assertEqual(self.what_gets_in("blockme", address), (0, 0))
                self.assertEqual(self.what_gets_in("allowme", address), (20, 160))
        # Without the gate, the per-connection DROP lands once the engine has
        # seen a connection: printed, not asserted.
        self.daemon.stop()
        self.gui.read_records(timeout=1, count=99)
        self.start_daemon(env=dict(os.environ, VESK_GATE_CGROUP="none"))
        accepted, got_in = self.what_gets_in("blockme", "10.99.0.1")
        print(f"\n  without the gate, inbound to a blocked server: {accepted} of 20 connections "
              f"accepted, {got_in} bytes got in (dropped per connection only)", file=sys.stderr)
        self.assertTrue(any("--ctorigsrc 10.99.0.2" in line and line.endswith("-j DROP")
                            for line in chain("vesk-input")), "the engine dropped them late")

    def test_a_killed_daemon_leaves_nothing_attached(self):
        def attached():
            shown = subprocess.run(["bpftool", "cgroup", "show", os.environ["VESK_GATE_CGROUP"]],
                                   capture_output=True, text=True).stdout
            return sorted(name for name in PROGRAMS_OF_THE_GATE if name in shown)
        self.assertEqual(attached(), sorted(PROGRAMS_OF_THE_GATE))
        self.daemon.stop()  # SIGKILL: no clean-up of its own
        wait_until(lambda: attached() == [], 10, "the gate to go with the daemon")
        self.gui.read_records(timeout=1, count=99)
        self.start_daemon()
        self.assertEqual(attached(), sorted(PROGRAMS_OF_THE_GATE))

    def test_without_the_gate_a_blocked_programs_connection_is_dropped_after_its_start(self):
        self.daemon.stop()
        self.gui.read_records(timeout=1, count=99)
        self.start_daemon(env=dict(os.environ, VESK_GATE_CGROUP="none"))
        self.assertIn("Program blocks hold per connection", self.daemon.debug_text())
        for address in (PEER, PEER6):
            with self.subTest(address=address):
                if os.path.exists(SERVER_LOG):
                    os.unlink(SERVER_LOG)
                family = chains_of(address)
                client = connect("blockme", "read -t 2 -u 3; echo payload >&3; read -t 3 -u 3",
                                 address)
                try:
                    wait_until(lambda: any(f"--ctorigdst {address}" in line
                                           and "--ctorigdstport 8000" in line
                                           and line.endswith("-j DROP")
                                           for line in chain("vesk-output", family)),
                               10, "the connection's DROP rule")
                except AssertionError:
                    said = [line for line in self.daemon.debug_text().splitlines()
                            if "blockme" in line or "DROP" in line or "dropped" in line
                            or "failed" in line or "subscribed" in line
                            or "No program found" in line or "dropped" in line]
                    tracked = subprocess.run(["conntrack", "-L", "-p", "tcp", "--dport", "8000"],
                                             capture_output=True, text=True).stdout
                    asked = [(r.get("name"), r.get("path")) for r in
                             self.gui.read_records(timeout=1, count=99)]
                    raise AssertionError("no DROP rule; the daemon said:\n" + "\n".join(said) +
                                         "\nthe connection table:\n" + tracked +
                                         f"\nthe GUI was asked about: {asked}")
                self.assertTrue(any(f"--ctorigdst {address}" in line
                                    for line in chain("vesk-input", family)))
                client.wait(20)
                wait_until(lambda: os.path.exists(SERVER_LOG), 15, "the server's count")
                with open(SERVER_LOG) as log:
                    counts = [int(line.split()[1]) for line in log]
                self.assertEqual(counts, [0], "nothing sent after the DROP arrived")
        # What a blocked program that sends at once gets out before its DROP:
        # the fallback, printed, not asserted. Measured after the checks above,
        # so that none of these connections, ended late, is counted there.
        for address in (PEER, PEER6):
            handshakes, sent, datagrams = self.what_gets_out("blockme", address)
            print(f"\n  without the gate, a blocked program's 20 connects and 20 datagrams "
                  f"to {address}: {handshakes} handshakes, {sent} bytes, {datagrams} "
                  f"datagrams got out", file=sys.stderr)
        self.assertEqual(self.alerts(timeout=0.5), [], "a program with a rule is not alerted")

    def test_an_unknown_program_is_alerted_once(self):
        for name, address in (("unknownapp", PEER), ("unknownapp6", PEER6)):
            with self.subTest(address=address):
                connect(name, address=address).wait(20)
                alerts = self.alerts(timeout=5)
                self.assertEqual([(a["name"], a["path"], a["result"]) for a in alerts],
                                 [(name, f"{PROGRAMS}/{name}", 1)])
                connect(name, address=address).wait(20)
                connect("allowme", address=address).wait(20)  # allowed by its rule: no alert
                self.assertEqual(self.alerts(timeout=2), [])

    def test_connection_attempts_are_alerted_through_a_datagram_flood(self):
        # Four programs send 5,000 datagrams each from new sockets, far more
        # events than the engine handles at once; a new program connects in
        # the middle of each flood, five times.
        compile_c(UDP_FLOOD, f"{PROGRAMS}/flooder")
        names = [f"amidflood{round_number}" for round_number in range(5)]
        for name in names:
            floods = [subprocess.Popen([f"{PROGRAMS}/flooder", PEER, "5000"]) for _ in range(4)]
            time.sleep(0.01)
            connect(name).wait(20)
            for flood in floods:
                flood.wait(60)
        alerted = [a["name"] for a in self.alerts(timeout=10)]
        self.assertEqual(sorted(set(alerted) - {"flooder"}), names)
        self.assertIn("connection events dropped under load", self.daemon.debug_text())

    def test_a_program_renamed_after_an_allowed_browser_is_alerted(self):
        # The session's policy allows "opera" and "chromium" by name: a copy of
        # another program under those names, outside their installed folders,
        # is an unknown program.
        for name in ("opera", "chromium"):
            connect(name).wait(20)
        alerts = self.alerts(timeout=5)
        self.assertEqual(sorted((a["name"], a["path"]) for a in alerts),
                         [("chromium", f"{PROGRAMS}/chromium"), ("opera", f"{PROGRAMS}/opera")])

    def test_a_program_shown_at_an_allowed_browsers_path_is_alerted_as_what_it_is(self):
        # An unprivileged user's own program mounted over the installed
        # browser's path in a user and mount namespace of its own: the path
        # the kernel shows is the browser's, the file is not.
        masquerade = program("masquerade")
        script = f"exec 3<>/dev/tcp/{PEER}/8000; read -t 1 -u 3"
        subprocess.run(["setpriv", "--reuid=2003", "--regid=2003", "--clear-groups",
                        "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                        f"mount --bind {masquerade} /usr/lib/chromium/chromium && "
                        f"exec /usr/lib/chromium/chromium -c '{script}'"],
                       timeout=20, stdout=subprocess.DEVNULL)  # read's time-out: 142
        alerts = self.alerts(timeout=5)
        self.assertEqual([a["name"] for a in alerts], ["chromium"])
        self.assertRegex(alerts[0]["path"], r"^\[inode \d+ on \d+:\d+\] /usr/lib/chromium/chromium$")

    def test_nothing_is_examined_at_level_low(self):
        queue_send(queue_open(), record(MSG_SEC_LEVEL, sec_level=0))
        self.assertEqual([r["type"] for r in self.gui.read_records()], [MSG_SEC_LEVEL])
        wait_until(lambda: chain("vesk-input") == [], 10, "level low")
        connect("lowlevelapp").wait(20)
        self.assertEqual(self.alerts(timeout=2), [])

    def test_the_listener_ends_with_the_daemon(self):
        children = listener_pids()
        self.assertEqual(len(children), 1)
        self.daemon.proc.send_signal(signal.SIGKILL)
        self.daemon.wait()
        wait_until(lambda: not listener_pids(), 10, "the listener to end")


if __name__ == "__main__":
    unittest.main(verbosity=2)

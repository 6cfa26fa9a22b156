"""The firewall engine with real iptables: rebuilds, acknowledgements over the real
pipe, requests through the real message queue, packets over loopback. The daemon
runs as the engine harness: the installed daemon's code with one protected
session registered once it is up."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    INSTALL_DIR, VESKCTL, Daemon, PipeReader, SyslogListener, queue_open, queue_send, record,
    wait_until)

HARNESS = os.path.join(os.environ.get("VESK_BUILD_DIR", ""), "tests/system/vesk-engine-harness")
CONFIG = f"{INSTALL_DIR}/ConfigFile/config.xml"

MSG_PROGRAM_ALERT, MSG_SEC_LEVEL, MSG_GUI_EXIT, MSG_DISPLAY_CONFLICT, MSG_IO_BOUND = 11, 12, 14, 15, 18
MSG_PORT_RULE, MSG_IP_RULE, MSG_PORT_APPLIED, MSG_READY = 25, 26, 28, 31
TCP, UDP, BOTH = 1, 0, 2
BLOCK, ALLOW = 0, 1
ADD, DELETE = 1, 2

CONFIGURED = (
    '<?xml version="1.0"?>\n<ConfigurationFile><Rules><ProgramRules/><NetworkRules>'
    '<NetworkRule action="0" protocol="1" port="8080"/>'
    '<NetworkRule action="1" ipaddress1="10.1.1.1" ipaddress2=""/>'
    '<NetworkRule action="0" ipaddress1="10.2.0.1" ipaddress2="10.2.0.9"/>'
    '<NetworkRule action="1" protocol="2" port="5353"/>'
    '</NetworkRules></Rules><Settings level="1" policy="30" outbound="1"/></ConfigurationFile>\n')

# Keeps the kernel tracking connections; affects no packet.
TRACKING = "-A vesk-input -m conntrack --ctstate NEW"
INPUT_RULES = [
    "-A vesk-input -p tcp -m tcp --dport 8080 -j DROP",
    "-A vesk-input -s 10.1.1.1/32 -j ACCEPT",
    "-A vesk-input -m iprange --src-range 10.2.0.1-10.2.0.9 -j DROP",
    "-A vesk-input -p tcp -m tcp --dport 5353 -j ACCEPT",
    "-A vesk-input -p udp -m udp --dport 5353 -j ACCEPT",
    TRACKING,
]
OUTPUT_RULES = [
    "-A vesk-output -p tcp -m tcp --dport 8080 -j DROP",
    "-A vesk-output -d 10.1.1.1/32 -j ACCEPT",
    "-A vesk-output -m iprange --dst-range 10.2.0.1-10.2.0.9 -j DROP",
    "-A vesk-output -p tcp -m tcp --dport 5353 -j ACCEPT",
    "-A vesk-output -p udp -m udp --dport 5353 -j ACCEPT",
]
# IPv6: the port rules and the tracking line; address rules name IPv4 addresses.
INPUT_RULES6 = [line for line in INPUT_RULES if "-s " not in line and "iprange" not in line]
OUTPUT_RULES6 = [line for line in OUTPUT_RULES if "-d " not in line and "iprange" not in line]
FAMILIES = ("iptables", "ip6tables")


def chain(name, program="iptables"):
    """The chain's rules as iptables (or ip6tables) -S prints them, or None
    without the chain."""
    result = subprocess.run([program, "-w", "-S", name], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return [line for line in result.stdout.splitlines() if line.startswith("-A")]


def connects(port, timeout=1.0, host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family) as client:
        client.settimeout(timeout)
        try:
            client.connect((host, port))
            return True
        except OSError:
            return False


class Listener:
    """A TCP server on loopback that accepts and closes."""

    def __init__(self, port):
        # One socket for both families: "::" takes IPv4 connections too.
        self.sock = socket.socket(socket.AF_INET6)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.sock.bind(("::", port))
        self.sock.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
                conn.close()
            except OSError:
                return

    def close(self):
        self.sock.close()


class GuiWithoutAlerts(PipeReader):
    """The GUI's pipe, less the program alerts that this test's own connections
    raise (the engine watches them too)."""

    def read_records(self, timeout=5.0, count=1):
        records = []
        deadline = time.monotonic() + timeout
        while len(records) < count and time.monotonic() < deadline:
            got = super().read_records(timeout=deadline - time.monotonic(), count=1)
            records += [r for r in got if r["type"] != MSG_PROGRAM_ALERT]
        return records


class EngineFixture:
    """The harness started on the configured rules with a reader on the GUI's pipe;
    the chains and jumps removed afterwards."""

    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()

    def setUp(self):
        with open("/tmp/config.xml", "w") as xml:
            xml.write(CONFIGURED)
        imported = subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml", CONFIG],
                                  capture_output=True)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.gui = GuiWithoutAlerts()
        self.daemon = Daemon("/tmp/harness.out", program=HARNESS)
        self.assertEqual([r["type"] for r in self.gui.read_records(timeout=15)], [MSG_READY])
        wait_until(lambda: chain("vesk-input") == INPUT_RULES
                   and chain("vesk-input", "ip6tables") == INPUT_RULES6, 15, "the first rebuild")
        self.queue = queue_open()

    def tearDown(self):
        self.daemon.stop()
        self.gui.close()
        for program in FAMILIES:
            subprocess.run([program, "-w", "-F"], capture_output=True)
            for name in ("INPUT", "OUTPUT"):
                subprocess.run([program, "-w", "-D", name, "-j", f"vesk-{name.lower()}"],
                               capture_output=True)
            subprocess.run([program, "-w", "-X"], capture_output=True)

    def send(self, msg_type, **fields):
        queue_send(self.queue, record(msg_type, **fields))


class Engine(EngineFixture, unittest.TestCase):

    def test_rebuild_fills_both_chains_exactly(self):
        self.assertEqual(chain("vesk-input"), INPUT_RULES)
        self.assertEqual(chain("vesk-output"), OUTPUT_RULES)
        self.assertEqual(chain("vesk-input", "ip6tables"), INPUT_RULES6)
        self.assertEqual(chain("vesk-output", "ip6tables"), OUTPUT_RULES6)
        for program in FAMILIES:
            for name in ("INPUT", "OUTPUT"):
                result = subprocess.run([program, "-w", "-S", name], capture_output=True,
                                        text=True)
                self.assertIn(f"-A {name} -j vesk-{name.lower()}", result.stdout, program)

    def test_added_port_rule_is_acknowledged_once_enforced(self):
        self.send(MSG_PORT_RULE, request=ADD, port=9090, protocol=UDP, port_action=BLOCK)
        acks = self.gui.read_records(timeout=10)
        self.assertEqual(len(acks), 1)
        self.assertEqual((acks[0]["qtype"], acks[0]["type"], acks[0]["result"]),
                         (91, MSG_PORT_APPLIED, 1))
        self.assertEqual((acks[0]["port"], acks[0]["protocol"], acks[0]["port_action"]),
                         (9090, UDP, BLOCK))
        self.assertEqual(chain("vesk-input")[-2:],
                         ["-A vesk-input -p udp -m udp --dport 9090 -j DROP", TRACKING])

    def test_delete_is_acknowledged_at_once(self):
        self.send(MSG_PORT_RULE, request=DELETE, port=8080, protocol=TCP, port_action=ALLOW)
        acks = self.gui.read_records(timeout=10)
        self.assertEqual([(a["type"], a["result"]) for a in acks], [(MSG_PORT_RULE, 1)])
        wait_until(lambda: chain("vesk-input") == INPUT_RULES[1:], 10, "the rule to go")

    def test_level_low_empties_both_chains_and_medium_refills_them(self):
        self.send(MSG_SEC_LEVEL, sec_level=0)
        self.assertEqual([(a["type"], a["result"]) for a in self.gui.read_records()],
                         [(MSG_SEC_LEVEL, 1)])
        wait_until(lambda: all(chain(name, program) == [] for program in FAMILIES
                               for name in ("vesk-input", "vesk-output")), 10, "empty")
        self.send(MSG_SEC_LEVEL, sec_level=1)
        wait_until(lambda: chain("vesk-output") == OUTPUT_RULES
                   and chain("vesk-output", "ip6tables") == OUTPUT_RULES6, 10, "rules back")

    def test_only_a_root_firewalld_keeps_the_level_low(self):
        # The installed policy names firewalld as another firewall.
        os.makedirs("/tmp/fw", exist_ok=True)
        subprocess.run(["cp", "/bin/sleep", "/tmp/fw/firewalld"], check=True)
        as_user = ["setpriv", "--reuid=1000", "--regid=1000", "--clear-groups"]
        for prefix, answer in ((as_user, (MSG_SEC_LEVEL, 1, 1)), ([], (MSG_DISPLAY_CONFLICT, 1, 0))):
            firewall = subprocess.Popen(prefix + ["/tmp/fw/firewalld", "60"])
            try:
                self.send(MSG_SEC_LEVEL, sec_level=1)
                self.assertEqual([(a["type"], a["result"], a["sec_level"])
                                  for a in self.gui.read_records()], [answer])
            finally:
                firewall.kill()
                firewall.wait()

    def test_programs_are_not_taken_from_the_path_the_daemon_was_given(self):
        self.daemon.stop()
        self.gui.read_records(timeout=1)
        os.makedirs("/tmp/evil", exist_ok=True)
        for name in ("iptables", "iptables-restore", "killall"):
            with open(f"/tmp/evil/{name}", "w") as fake:
                fake.write(f"#!/bin/sh\necho {name} >> /tmp/evil/ran\nexit 0\n")
            os.chmod(f"/tmp/evil/{name}", 0o755)
        env = dict(os.environ, PATH="/tmp/evil:" + os.environ.get("PATH", "/usr/bin:/bin"))
        self.daemon = Daemon("/tmp/harness-path.out", program=HARNESS, env=env)
        self.assertEqual([r["type"] for r in self.gui.read_records(timeout=15)], [MSG_READY])
        wait_until(lambda: chain("vesk-input") == INPUT_RULES, 15, "the first rebuild")
        self.assertFalse(os.path.exists("/tmp/evil/ran"))

    def test_outbound_exception_leaves_the_output_chain_empty(self):
        self.send(MSG_IO_BOUND, io_bound=0)
        acks = self.gui.read_records()
        self.assertEqual([(a["type"], a["result"], a["io_bound"]) for a in acks],
                         [(MSG_IO_BOUND, 1, 0)])
        wait_until(lambda: chain("vesk-output") == [] and chain("vesk-output", "ip6tables") == [],
                   10, "output chains emptied")
        self.assertEqual(chain("vesk-input"), INPUT_RULES)
        self.assertEqual(chain("vesk-input", "ip6tables"), INPUT_RULES6)

    def test_gui_exit_empties_the_chains_and_keeps_the_jumps(self):
        self.send(MSG_GUI_EXIT)
        wait_until(lambda: chain("vesk-input") == [] and chain("vesk-output") == [], 10, "empty")
        for name in ("INPUT", "OUTPUT"):
            rules = subprocess.run(["iptables", "-w", "-S", name], capture_output=True,
                                   text=True).stdout
            self.assertIn(f"-j vesk-{name.lower()}", rules)
        # The engine no longer runs: requests get no answer, the daemon stays up.
        self.send(MSG_PORT_RULE, request=ADD, port=9090, protocol=UDP, port_action=BLOCK)
        self.daemon.wait_debug("message type 25 dropped")
        self.assertEqual(self.gui.read_records(timeout=0.5), [])
        self.assertTrue(self.daemon.running())

    def test_sigterm_removes_the_chains(self):
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.wait(), 0)
        for program in FAMILIES:
            self.assertIsNone(chain("vesk-input", program))
            self.assertIsNone(chain("vesk-output", program))
            rules = subprocess.run([program, "-w", "-S"], capture_output=True, text=True).stdout
            self.assertNotIn("vesk", rules)

    def test_packets_meet_the_rules(self):
        # Port rules hold over IPv4 and IPv6 alike.
        listeners = [Listener(port) for port in (8080, 5353, 7070)]
        try:
            for host in ("127.0.0.1", "::1"):
                with self.subTest(host=host):
                    self.assertFalse(connects(8080, host=host), "port rule blocks")
                    self.assertTrue(connects(5353, host=host), "port rule allows")
                    self.assertTrue(connects(7070, host=host), "no rule: allowed")
            self.send(MSG_PORT_RULE, request=ADD, port=7070, protocol=TCP, port_action=BLOCK)
            self.assertEqual([a["type"] for a in self.gui.read_records(timeout=10)],
                             [MSG_PORT_APPLIED])
            for host in ("127.0.0.1", "::1"):
                self.assertFalse(connects(7070, host=host), f"added rule blocks ({host})")
            self.send(MSG_SEC_LEVEL, sec_level=0)
            self.gui.read_records()
            wait_until(lambda: chain("vesk-input") == [] and chain("vesk-input", "ip6tables") == [],
                       10, "level low")
            for host in ("127.0.0.1", "::1"):
                self.assertTrue(connects(8080, host=host), f"level low lets everything through ({host})")
        finally:
            for listener in listeners:
                listener.close()

    def test_chains_are_never_seen_empty_during_rebuilds(self):
        samples = []
        stop = threading.Event()

        def poll():
            while not stop.is_set():
                samples.append(chain("vesk-input"))

        poller = threading.Thread(target=poll)
        poller.start()
        try:
            for _ in range(15):
                self.send(MSG_PORT_RULE, request=ADD, port=9999, protocol=TCP, port_action=BLOCK)
                self.assertEqual([a["type"] for a in self.gui.read_records(timeout=10)],
                                 [MSG_PORT_APPLIED])
                self.send(MSG_PORT_RULE, request=DELETE, port=9999, protocol=TCP,
                          port_action=BLOCK)
                self.assertEqual([a["type"] for a in self.gui.read_records(timeout=10)],
                                 [MSG_PORT_RULE])
        finally:
            stop.set()
            poller.join()
        self.assertGreater(len(samples), 30)
        short = [sample for sample in samples if sample is None or sample[:5] != INPUT_RULES[:5]]
        self.assertEqual(short, [], "a reader saw the chain without its rules")
        # Every addition was acknowledged after its own rebuild; a deletion's
        # wake-up may merge with the next one.
        self.assertGreaterEqual(self.daemon.debug_count("SIGUSR1 signal received"), 15)


if __name__ == "__main__":
    unittest.main(verbosity=2)

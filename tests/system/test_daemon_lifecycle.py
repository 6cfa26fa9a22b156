"""The daemon's start-up, single instance, queue, signals and exit, against the
real installed veskdaemon in the sandbox."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    DAEMON, FIFO, LOCK_FILE, Daemon, PipeReader, SyslogListener, lock_is_free, queue_create,
    queue_info, queue_open, queue_send, record, user_folder)

UNIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                    "veskdaemon.service")
MSG_PORT_RULE = 25
MSG_PROGRAM_RULE = 24


class DaemonLifecycle(unittest.TestCase):
    syslog = None

    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()

    def setUp(self):
        self.syslog.clear()
        self.daemons = []
        user_folder()
        for leftover in (FIFO,):
            if os.path.lexists(leftover):
                os.unlink(leftover)

    def tearDown(self):
        for daemon in self.daemons:
            daemon.stop()
        info = queue_info()
        if info:
            subprocess.run(["ipcrm", "-q", str(info["msqid"])], check=False)

    def start(self):
        daemon = Daemon(f"/tmp/daemon-{len(self.daemons)}.log")
        self.daemons.append(daemon)
        return daemon

    def test_second_instance_fails_on_the_lock_and_leaves_the_first_running(self):
        first = self.start()
        queue = first.wait_ready()
        second = subprocess.run([DAEMON], capture_output=True, timeout=10)
        self.assertEqual(second.returncode, 1)
        self.syslog.wait_for("Application is already running")
        self.syslog.wait_for("if not, Try removing /var/run/vesk.pid")
        self.assertTrue(first.running())
        self.assertEqual(queue_info(), queue)  # the first one's queue is untouched
        self.assertFalse(lock_is_free())

    def test_stale_lock_file_does_not_block_start_up(self):
        with open(LOCK_FILE, "w") as stale:
            stale.write("12345\n")  # left by a crashed instance, nobody holds it
        daemon = self.start()
        self.assertIsNotNone(daemon.wait_ready())
        self.assertFalse(lock_is_free())

    def test_queue_left_behind_is_replaced_by_an_empty_one(self):
        old = queue_create()
        for _ in range(3):
            queue_send(old, record(MSG_PORT_RULE, port=22))
        self.assertEqual(queue_info()["qnum"], 3)
        daemon = self.start()
        info = daemon.wait_ready()
        self.assertNotEqual(info["msqid"], old)
        self.assertEqual(info["qnum"], 0)
        self.syslog.wait_for("ftok1 : 123512351")
        self.syslog.wait_for("ftok2 : 123512351")
        # None of the old requests reached the dispatcher.
        time.sleep(0.2)
        self.assertNotIn("dropped", daemon.debug_text())

    def test_exit_signals(self):
        cases = [
            # (signals sent, least seconds before the exit)
            ([signal.SIGTERM], 0.0),
            ([signal.SIGINT], 1.0),
            ([signal.SIGINT, signal.SIGTERM], 1.0),
            ([signal.SIGTERM, signal.SIGTERM], 0.0),
        ]
        for signals, least_wait in cases:
            with self.subTest(signals=[s.name for s in signals]):
                self.syslog.clear()
                daemon = self.start()
                daemon.wait_ready()
                started = time.monotonic()
                for signo in signals:
                    daemon.signal(signo)
                self.assertEqual(daemon.wait(timeout=10), 0)
                elapsed = time.monotonic() - started
                self.assertGreaterEqual(elapsed, least_wait)
                self.assertIsNone(queue_info(), "queue removed")
                self.assertTrue(lock_is_free(), "lock released")
                self.assertTrue(os.path.exists(LOCK_FILE), "lock file stays")
                self.syslog.wait_for("ExitFirewall")
                # The exit sequence ran once, however many signals came.
                self.assertEqual(daemon.debug_count("Exit Firewall is called"), 1)
                self.assertEqual(self.syslog.count("ExitFirewall"), 1)
                self.assertEqual(daemon.debug_count("We received signal"), 1)

    def test_under_the_units_capabilities_a_start_and_stop_are_quiet(self):
        # The capabilities the service unit leaves the daemon, and no more.
        with open(UNIT) as unit:
            kept = next(line.split("=", 1)[1].split() for line in unit
                        if line.startswith("CapabilityBoundingSet="))
        bounding = ",".join(["-all"] + [f"+{name[4:].lower()}" for name in kept])
        daemon = Daemon("/tmp/daemon-unit.log",
                        wrapper=("setpriv", f"--bounding-set={bounding}", "--inh-caps=-all"))
        self.daemons.append(daemon)
        daemon.wait_ready()
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait(timeout=10), 0)
        self.syslog.wait_for("ExitFirewall")
        self.assertNotIn("Raising the priority failed", daemon.debug_text())
        self.assertEqual(self.syslog.severe(), [])

    def test_segv_restores_networking_and_dies_of_the_signal(self):
        daemon = self.start()
        daemon.wait_ready()
        daemon.signal(signal.SIGSEGV)
        self.assertEqual(daemon.wait(timeout=15), -signal.SIGSEGV)
        self.assertIn("SIGSEGV signal received in FW AGENT", daemon.debug_text())
        self.assertIn("We are in HandleSafeTermination", daemon.debug_text())

    def test_request_before_any_session_is_dropped_and_receiving_goes_on(self):
        gui = PipeReader()
        daemon = self.start()
        daemon.wait_ready()
        qid = queue_open()
        self.assertGreaterEqual(qid, 0)
        queue_send(qid, record(MSG_PROGRAM_RULE, request=1, name="curl", path="/usr/bin/curl"))
        daemon.wait_debug("message type 24 dropped")
        queue_send(qid, record(MSG_PORT_RULE, request=1, port=8080, protocol=1))
        daemon.wait_debug("message type 25 dropped")
        self.assertEqual(queue_info()["qnum"], 0)
        self.assertTrue(daemon.running())
        time.sleep(0.2)
        self.assertEqual(gui.pending(), b"", "no acknowledgement before a session")
        gui.close()

    def test_short_and_oversized_messages_never_stall_the_queue(self):
        gui = PipeReader()
        daemon = self.start()
        daemon.wait_ready()
        qid = queue_open()
        # Larger than a record: the receive fails with E2BIG. The message is taken
        # out and answered with a failure acknowledgement of its own type.
        queue_send(qid, record(MSG_PORT_RULE, port=443) + bytes(600), size=2000)
        acks = gui.read_records(timeout=5)
        self.assertEqual(len(acks), 1)
        self.assertEqual(acks[0]["qtype"], 91)
        self.assertEqual(acks[0]["type"], MSG_PORT_RULE)
        self.assertEqual(acks[0]["result"], 0)
        self.assertEqual(acks[0]["port"], 443)
        # A short one is dropped; and the queue still serves requests.
        queue_send(qid, record(MSG_PORT_RULE, port=1), size=100)
        daemon.wait_debug("Message of 100 bytes is not a request")
        queue_send(qid, record(MSG_PROGRAM_RULE, name="x"))
        daemon.wait_debug("message type 24 dropped")
        self.assertEqual(daemon.debug_count("Message receive failed"), 1)
        self.assertEqual(queue_info()["qnum"], 0)
        gui.close()

    def test_file_planted_at_the_pipe_path_is_never_written(self):
        daemon = self.start()
        daemon.wait_ready()
        qid = queue_open()
        victim = "/tmp/victim"
        def plant_file():
            with open(FIFO, "w") as planted:
                planted.write("planted")

        plants = [
            ("regular file", plant_file),
            ("link to a regular file", lambda: os.symlink(victim, FIFO)),
        ]
        for number, (what, plant) in enumerate(plants, start=1):
            with self.subTest(what):
                with open(victim, "w") as target:
                    target.write("precious")
                if os.path.lexists(FIFO):
                    os.unlink(FIFO)
                plant()
                before = os.lstat(FIFO)
                queue_send(qid, record(MSG_PORT_RULE, port=443) + bytes(600), size=2000)
                daemon.wait_debug("Message receive failed", times=number)
                daemon.wait_debug(FIFO, times=number)
                with open(victim) as target:
                    self.assertEqual(target.read(), "precious")
                after = os.lstat(FIFO)
                self.assertEqual((before.st_size, before.st_mtime_ns),
                                 (after.st_size, after.st_mtime_ns))
        self.assertTrue(daemon.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)

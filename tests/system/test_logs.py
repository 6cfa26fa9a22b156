"""The daemon's encrypted debug log and veskctl's reading of it, against the real
installed programs in the sandbox."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import DEBUG_LOG, VESKCTL, Daemon, SyslogListener  # noqa: E402


def veskctl(*args):
    return subprocess.run([VESKCTL, *args], capture_output=True, text=True, timeout=30)


class DebugLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()

    def test_daemon_writes_an_encrypted_log_that_veskctl_prints(self):
        daemon = Daemon("/tmp/daemon.out")
        try:
            daemon.wait_ready()
            daemon.signal(signal.SIGTERM)
            self.assertEqual(daemon.wait(), 0)
        finally:
            daemon.stop()
        with open(DEBUG_LOG, "rb") as log:
            raw = log.read()
        self.assertNotIn(b"Message id", raw)  # encrypted, record by record
        length = raw[0] | raw[1] << 8
        self.assertEqual(length % 16, 0)

        printed = veskctl("log", DEBUG_LOG)
        self.assertEqual(printed.returncode, 0, printed.stderr)
        lines = printed.stdout.splitlines()
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Info DaemonMain Daemon code starts in "
                                   r"/opt/Korvel/Vesk$")
        self.assertTrue(any("Info DaemonMain Message id : " in line for line in lines))
        self.assertTrue(any("ExitFireWall Exit Firewall is called" in line for line in lines))
        # Nothing of it went to standard error once the log directory was known.
        with open("/tmp/daemon.out") as output:
            self.assertEqual(output.read(), "")

    @staticmethod
    def logged_run(output_path):
        """The debug log of one start and orderly exit: its bytes and veskctl's lines."""
        daemon = Daemon(output_path)
        daemon.wait_ready()
        daemon.signal(signal.SIGTERM)
        daemon.wait()
        with open(DEBUG_LOG, "rb") as log:
            raw = log.read()
        return raw, veskctl("log", DEBUG_LOG).stdout.splitlines()

    def test_veskctl_skips_damaged_records_and_reports_a_cut_one(self):
        raw, whole = self.logged_run("/tmp/daemon2.out")
        raw = bytearray(raw)
        first_length = raw[0] | raw[1] << 8
        raw[2 + first_length - 1] ^= 0xFF  # the first record's last block
        damaged = "/tmp/damaged.log"
        with open(damaged, "wb") as out:
            out.write(raw[:-5])  # and the last record cut short
        printed = veskctl("log", damaged)
        self.assertEqual(printed.returncode, 1)
        self.assertIn("record 1 is damaged, skipped", printed.stderr)
        self.assertIn("is cut short", printed.stderr)
        self.assertEqual(printed.stdout.splitlines(), whole[1:-1])

    def test_veskctl_reads_on_after_a_zero_filled_block(self):
        raw, whole = self.logged_run("/tmp/daemon3.out")
        first_length = raw[0] | raw[1] << 8
        zeroed = "/tmp/zeroed.log"
        with open(zeroed, "wb") as out:  # a block a crash left between two records
            out.write(raw[:2 + first_length] + bytes(4096) + raw[2 + first_length:])
        printed = veskctl("log", zeroed)
        self.assertEqual(printed.returncode, 1)
        self.assertIn("record 2 is damaged, skipped", printed.stderr)
        self.assertEqual(printed.stdout.splitlines(), whole)

    def test_veskctl_usage(self):
        for args in ([], ["log"], ["log", "a", "b"], ["frobnicate"]):
            with self.subTest(args=args):
                result = veskctl(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: veskctl", result.stderr)
        missing = veskctl("log", "/nonexistent/Debug.log")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("cannot read", missing.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The engine under faults: the daemon killed with SIGKILL while it rebuilds the
chains, iptables-restore refusing every transaction or missing, and the log and
configuration folders on full file systems (where a configuration save, made
as the GUI makes it, fails). The daemon runs as the engine harness on the same
rules as the engine tests."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_engine import (  # noqa: E402
    ADD, BLOCK, CONFIG, CONFIGURED, DELETE, HARNESS, INPUT_RULES, MSG_PORT_APPLIED, MSG_PORT_RULE,
    MSG_READY, OUTPUT_RULES, TRACKING, UDP, EngineFixture, chain)
from vesk_system import INSTALL_DIR, VESKCTL, Daemon, queue_open, wait_until  # noqa: E402

ALTERNATIVE = "/etc/alternatives/iptables-restore"
WORK = "/tmp/faults"
STARTED, FINISHED = f"{WORK}/restore-started", f"{WORK}/restore-finished"
ADDED_RULE = "-A vesk-input -p udp -m udp --dport 9090 -j DROP"


def with_added_rule(rules):
    return rules[:-1] + [ADDED_RULE, TRACKING] if rules[-1] == TRACKING else rules + [
        ADDED_RULE.replace("vesk-input", "vesk-output")]


def jumps(built_in):
    rules = subprocess.run(["iptables", "-w", "-S", built_in], capture_output=True,
                           text=True).stdout.splitlines()
    return [rule for rule in rules if "-j vesk-" in rule]


def config_text():
    shown = subprocess.run([VESKCTL, "config", "show", CONFIG], capture_output=True, text=True)
    return shown.returncode, shown.stdout


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if ".xml." in name)


class Faults(EngineFixture, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(WORK, exist_ok=True)
        cls.real_restore = os.path.realpath(ALTERNATIVE)

    def tearDown(self):
        super().tearDown()
        self.use_restore(self.real_restore)
        for mounted in (f"{INSTALL_DIR}/Logs", f"{INSTALL_DIR}/ConfigFile"):
            subprocess.run(["umount", mounted], capture_output=True)

    def use_restore(self, target):
        os.unlink(ALTERNATIVE)
        os.symlink(target, ALTERNATIVE)

    def restore_script(self, body):
        path = f"{WORK}/iptables-restore"
        with open(path, "w") as script:
            script.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        self.use_restore(path)

    @staticmethod
    def settings_folder():
        return os.path.dirname(os.path.realpath(CONFIG))

    def restart(self, timeout=15):
        self.daemon = Daemon("/tmp/harness.out", program=HARNESS)
        self.assertEqual([r["type"] for r in self.gui.read_records(timeout=timeout)], [MSG_READY])
        self.queue = queue_open()  # a new run makes a new queue

    def import_config(self, xml):
        with open(f"{WORK}/config.xml", "w") as out:
            out.write(xml)
        return subprocess.run([VESKCTL, "config", "import", f"{WORK}/config.xml", CONFIG],
                              capture_output=True)

    def add_rule(self):
        self.send(MSG_PORT_RULE, request=ADD, port=9090, protocol=UDP, port_action=BLOCK)
        return [(a["type"], a["result"]) for a in self.gui.read_records(timeout=15)]

    def test_killed_in_the_middle_of_a_rebuild(self):
        # iptables-restore held up for a second, so the kill lands in the rebuild.
        for path in (STARTED, FINISHED):
            if os.path.exists(path):
                os.unlink(path)
        self.restore_script(f'touch {STARTED}; sleep 1; "{self.real_restore}" "$@"; rc=$?\n'
                            f"touch {FINISHED}; exit $rc\n")
        # The GUI saves the rule, then asks for it.
        self.import_config(CONFIGURED.replace(
            "</NetworkRules>", '<NetworkRule action="0" protocol="0" port="9090"/></NetworkRules>'))
        self.send(MSG_PORT_RULE, request=ADD, port=9090, protocol=UDP, port_action=BLOCK)
        wait_until(lambda: os.path.exists(STARTED), 10, "the rebuild's iptables-restore")
        self.daemon.signal(signal.SIGKILL)
        self.daemon.wait()
        wait_until(lambda: os.path.exists(FINISHED), 10, "the orphaned transaction")
        self.use_restore(self.real_restore)
        # A connection drop of the killed run, which a new run knows nothing of.
        stale = ["-m", "conntrack", "--ctorigsrc", "10.9.9.9", "-j", "DROP"]
        subprocess.run(["iptables", "-w", "-A", "vesk-input", *stale], check=True)

        self.restart()
        # The new run enforces the saved rule, and nothing of the killed run is left.
        wait_until(lambda: chain("vesk-input") == with_added_rule(INPUT_RULES), 15, "rebuild")
        self.assertEqual(chain("vesk-output"), with_added_rule(OUTPUT_RULES))
        self.assertEqual(jumps("INPUT"), ["-A INPUT -j vesk-input"])
        self.assertEqual(jumps("OUTPUT"), ["-A OUTPUT -j vesk-output"])
        status, text = config_text()
        self.assertEqual(status, 0)
        self.assertIn('port="9090"', text)

    def test_iptables_restore_refusing_or_missing(self):
        cases = [
            ("refusing", lambda: self.restore_script(
                'echo "iptables-restore: line 2 failed" >&2; exit 1\n')),
            ("missing", lambda: self.use_restore(f"{WORK}/no-such-program")),
        ]
        for name, fault in cases:
            with self.subTest(name):
                fault()
                self.assertEqual(self.add_rule(), [(MSG_PORT_APPLIED, 1)])
                # Rule by rule: each rule once, none of the previous rebuild left.
                self.assertEqual(sorted(chain("vesk-input")),
                                 sorted(with_added_rule(INPUT_RULES)))
                self.assertEqual(sorted(chain("vesk-output")),
                                 sorted(with_added_rule(OUTPUT_RULES)))
                self.send(MSG_PORT_RULE, request=DELETE, port=9090, protocol=UDP,
                          port_action=BLOCK)
                self.gui.read_records(timeout=10)
                # Rule by rule, the output chain fills after the input chain.
                wait_until(lambda: sorted(chain("vesk-input")) == sorted(INPUT_RULES) and
                           sorted(chain("vesk-output")) == sorted(OUTPUT_RULES), 10,
                           "the rule to go from both chains")
                self.use_restore(self.real_restore)

    def test_full_file_systems_for_the_logs_and_the_configuration(self):
        self.daemon.stop()
        self.gui.read_records(timeout=0.5, count=99)
        config_dir = f"{INSTALL_DIR}/ConfigFile"
        saved = {}
        for root, _, files in os.walk(config_dir):
            for name in files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    with open(path, "rb") as original:
                        saved[path] = original.read()
        names = sorted(os.listdir(config_dir))
        subprocess.run(["cp", "-a", config_dir, f"{WORK}/config-copy"], check=True)
        used = sum(len(data) for data in saved.values())
        for mounted, size in ((f"{INSTALL_DIR}/Logs", 64), (config_dir, used // 1024 + 128)):
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}k,mode=755", "tmpfs",
                            mounted], check=True)
        subprocess.run(f"cp -a {WORK}/config-copy/. {config_dir}/", shell=True, check=True)
        subprocess.run(["rm", "-rf", f"{WORK}/config-copy"], check=True)
        for mounted in (f"{INSTALL_DIR}/Logs", config_dir):
            subprocess.run(["dd", "if=/dev/zero", f"of={mounted}/filler", "bs=1k"],
                           capture_output=True)

        # No log line can be written and the policy download cannot be kept: the
        # daemon starts on the last good policy and enforces a new rule.
        started = time.monotonic()
        self.restart(timeout=60)
        wait_until(lambda: chain("vesk-input") == INPUT_RULES, 15, "the first rebuild")
        # Four download attempts, three pauses of five seconds.
        self.assertGreaterEqual(time.monotonic() - started, 15)
        self.assertEqual(self.add_rule(), [(MSG_PORT_APPLIED, 1)])
        self.assertEqual(chain("vesk-input"), with_added_rule(INPUT_RULES))
        self.assertTrue(self.daemon.running())
        # A configuration save (veskctl writes it as the GUI does) fails and
        # leaves the saved one whole.
        many = "".join(f'<NetworkRule action="0" protocol="1" port="{port}"/>'
                       for port in range(1000, 3000))
        imported = self.import_config(CONFIGURED.replace("<NetworkRules>", "<NetworkRules>" + many))
        self.assertNotEqual(imported.returncode, 0)
        self.daemon.stop()
        os.unlink(f"{config_dir}/filler")
        for path, data in saved.items():
            with self.subTest(path=path):
                with open(path, "rb") as now:
                    self.assertEqual(now.read(), data)
        self.assertEqual(leftovers(self.settings_folder()), [])
        self.assertEqual(sorted(os.listdir(config_dir)), names, "nothing left behind")


if __name__ == "__main__":
    unittest.main(verbosity=2)

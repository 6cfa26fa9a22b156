"""Who may change what: the queue, the configuration and the logs, tried by a
member of the product's group and by another user against the real installed
daemon in the sandbox. The group and the users live in the sandbox's own
copies of the group and password databases."""

import json
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    INSTALL_DIR, QUEUE_KEY, VESKCTL, Daemon, SyslogListener, add_sandbox_users, queue_info,
    remove_sandbox_users, wait_until)

GROUP_ID = 4711
MEMBER = ["setpriv", "--reuid=1000", "--regid=1000", f"--groups={GROUP_ID}"]
OUTSIDER = ["setpriv", "--reuid=1001", "--regid=1001", "--clear-groups"]
CONFIG = f"{INSTALL_DIR}/ConfigFile"
LOGS = f"{INSTALL_DIR}/Logs"

# Runs each named file operation and prints {name: errno, 0 on success}.
TRY_ALL = r"""
import json, os, sys
def attempt(operation):
    try:
        operation()
        return 0
    except OSError as error:
        return error.errno
def append(path):
    os.close(os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o660))
def read(path):
    with open(path, "rb") as f:
        f.read()
operations = {name: eval("lambda: " + code) for name, code in json.loads(sys.argv[1]).items()}
print(json.dumps({name: attempt(op) for name, op in operations.items()}))
"""


def try_as(user, operations):
    result = subprocess.run(user + [sys.executable, "-c", TRY_ALL, json.dumps(operations)],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


class Permissions(unittest.TestCase):
    syslog = None

    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()
        add_sandbox_users({"member": 1000, "outsider": 1001}, GROUP_ID)
        cls.daemon = Daemon("/tmp/daemon.log")
        cls.daemon.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        remove_sandbox_users()

    def test_only_root_and_the_group_may_send_on_the_queue(self):
        def queue_owner():
            with open("/proc/sysvipc/msg") as table:
                header = table.readline().split()
                for line in table:
                    fields = dict(zip(header, line.split()))
                    if int(fields["key"]) == QUEUE_KEY:
                        return fields["perms"], fields["uid"], fields["gid"]
            return None

        wait_until(lambda: queue_owner() == ("620", "0", str(GROUP_ID)), 5, "the queue's owners")
        sender = ("import ctypes, sys\n"
                  "libc = ctypes.CDLL(None, use_errno=True)\n"
                  f"qid = libc.msgget({QUEUE_KEY}, 0)\n"
                  "record = ctypes.create_string_buffer(bytes([20] + [0] * 1431))\n"
                  "ok = qid >= 0 and libc.msgsnd(qid, record, 1424, 0x800) == 0\n"
                  "sys.exit(0 if ok else ctypes.get_errno())\n")
        outsider = subprocess.run(OUTSIDER + [sys.executable, "-c", sender])
        self.assertEqual(outsider.returncode, 13)  # EACCES: refused by the kernel
        member = subprocess.run(MEMBER + [sys.executable, "-c", sender])
        self.assertEqual(member.returncode, 0)
        self.assertIsNotNone(queue_info())

    def test_the_group_replaces_the_configuration_and_writes_its_logs_and_nothing_else(self):
        # The GUI's save, as a member: the configuration replaced atomically.
        shown = subprocess.run([VESKCTL, "config", "show"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn('level="1"', shown)
        with open("/tmp/rules.xml", "w") as rules:
            rules.write(shown.replace('level="1"', 'level="2"'))
        os.chmod("/tmp/rules.xml", 0o644)
        subprocess.run(MEMBER + [VESKCTL, "config", "import", "/tmp/rules.xml",
                                 f"{CONFIG}/config.xml"], check=True)
        shown = subprocess.run([VESKCTL, "config", "show"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn('level="2"', shown)
        replaced = os.stat(f"{CONFIG}/settings/config.xml")
        self.assertEqual((replaced.st_uid, replaced.st_gid), (1000, GROUP_ID))
        self.assertTrue(stat.S_ISLNK(os.lstat(f"{CONFIG}/config.xml").st_mode))

        allowed = {
            "write the GUI's debug log": f"append('{LOGS}/UIDebug.log')",
            "write a day's log": f"append('{LOGS}/12_12_2026.log')",
            "remove its own log": f"os.unlink('{LOGS}/12_12_2026.log')",
            "read the configuration": f"read('{CONFIG}/config.xml')",
        }
        refused = {
            "replace the addresses": f"os.rename('{CONFIG}/settings/config.xml', '{CONFIG}/appconfig.xml')",
            "write the policy": f"append('{CONFIG}/starter_ply_linux.html')",
            "remove the certificate authority": f"os.unlink('{CONFIG}/ca-certificate2.crt')",
            "write the address database": f"append('{CONFIG}/ip.db')",
            "add a file beside them": f"append('{CONFIG}/planted')",
            "move the configuration's link": f"os.unlink('{CONFIG}/config.xml')",
            "move the settings folder": f"os.rename('{CONFIG}/settings', '{CONFIG}/other')",
            "remove the daemon's log": f"os.unlink('{LOGS}/Debug.log')",
            "replace the daemon's log": f"os.rename('{LOGS}/UIDebug.log', '{LOGS}/Debug.log')",
            "write the daemon's log": f"append('{LOGS}/Debug.log')",
            "read the daemon's log": f"read('{LOGS}/Debug.log')",
        }
        results = try_as(MEMBER, {**allowed, **refused})
        for name in allowed:
            self.assertEqual(results[name], 0, name)
        for name in refused:
            self.assertIn(results[name], (1, 13), name)  # EPERM or EACCES

        results = try_as(OUTSIDER, {
            "read the configuration": f"read('{CONFIG}/config.xml')",
            "list the logs": f"os.listdir('{LOGS}')",
            "write the GUI's debug log": f"append('{LOGS}/UIDebug.log')",
        })
        self.assertEqual(set(results.values()), {13}, results)

        # And the daemon still writes its own log.
        self.daemon.wait_debug("Message id :")
        self.assertEqual(os.stat(f"{LOGS}/Debug.log").st_uid, 0)

    def test_nothing_installed_is_world_writable(self):
        writable = []
        for folder, names, files in os.walk(INSTALL_DIR):
            for name in [""] + names + files:
                path = os.path.join(folder, name)
                mode = os.lstat(path).st_mode
                if not stat.S_ISLNK(mode) and mode & stat.S_IWOTH:
                    writable.append(path)
        self.assertEqual(writable, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

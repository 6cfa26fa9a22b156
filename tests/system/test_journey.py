"""The whole journey, nothing faked between the parts: headless Chromium opens a
bank page that starts a protected session; vesk-ui comes up in the user's
session with its tray icon; programs without a rule connect to a server; the
person answers each alert through the X server; the kernel enforces the
answers; closing the browser ends it all."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    INSTALL_DIR, PEER, PEER_SERVER_LOG as SERVER_LOG, VESKCTL, Daemon, headless_chromium,
    read_log, start_peer_server, wait_until)
import test_gui  # noqa: E402  (its helpers; its tests are not run here)
from test_gui import (  # noqa: E402
    ALERT_DIALOG, FIREWALL_WINDOW, LOGS, USERS, as_user, colour_share, day_log, gui_pids,
    screenshot, tray_icon, user_env, window_of, x)
from test_engine import chain  # noqa: E402

APPS = "/tmp/apps"
CONFIG = f"{INSTALL_DIR}/ConfigFile"


def app(name):
    """A program of alice's that can open TCP connections (a copy of bash)."""
    path = f"{APPS}/{name}"
    if not os.path.exists(path):
        shutil.copy("/bin/bash", path)
        os.chown(path, USERS["alice"], USERS["alice"])
    return path


def send_payload(name):
    """The program connects, sends a line and waits; the bytes the server counted
    (0 also when the connection was refused in the call)."""
    before = open(SERVER_LOG).read().splitlines() if os.path.exists(SERVER_LOG) else []
    run = subprocess.run(as_user("alice", [app(name), "-c",
                                           f"(exec 3<>/dev/tcp/{PEER}/8000 && echo connected && "
                                           "read -t 1 -u 3; echo payload >&3; read -t 2 -u 3)"]),
                         env=user_env("alice"), capture_output=True, text=True, timeout=30)
    if "connected" not in run.stdout:
        return 0
    counts = wait_until(lambda: (open(SERVER_LOG).read().splitlines()
                                 if os.path.exists(SERVER_LOG) else []) [len(before):], 15,
                        "the server's count")
    return int(counts[0].split()[1])


def alert_window():
    """The alert dialog's window, or None. Its title counts the alerts waiting
    behind it, if any."""
    return window_of(size=ALERT_DIALOG, pattern=r"^Korvel Vesk Guard( \(.*\))?$")


class Journey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        test_gui.Gui.setUpClass()
        cls.server = start_peer_server()
        os.makedirs(APPS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        test_gui.Gui.tearDownClass()

    def answer(self, key_presses):
        """Answers the alert about to open with keys, as a person would."""
        window = wait_until(alert_window, 20, "the alert dialog")
        time.sleep(0.3)
        x("xdotool", "windowfocus", "--sync", window)
        x("xdotool", "key", *key_presses)
        wait_until(lambda: alert_window() is None, 10, "the alert to close")
        return window

    def test_the_person_answers_the_alerts_and_the_firewall_enforces_them(self):
        daemon = Daemon("/tmp/daemon.out")
        self.addCleanup(daemon.stop)
        daemon.wait_ready(timeout=60)
        daemon.wait_certificates()
        browser = subprocess.Popen(
            as_user("alice", ["sh", "-c", '"$@"; exit $?', "sh"] +
                    headless_chromium("/tmp/home/alice", "http://127.0.0.1:8000/page.html")),
            env=user_env("alice"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.addCleanup(lambda: browser.poll() is None and os.killpg(browser.pid, signal.SIGKILL))
        try:
            wait_until(tray_icon, 60, "the GUI's tray icon")
        except AssertionError:
            # What each side said, to tell a session that never started from a
            # GUI that never docked.
            print("GUI processes:", gui_pids(), "trayer windows:",
                  x("xdotool", "search", "--class", "trayer").stdout.split())
            print("daemon:", read_log(f"{LOGS}/Debug.log")[-2500:])
            print("GUI:", read_log(f"{LOGS}/UIDebug.log")[-2500:])
            raise
        # The engine looks at connections from its first rebuild on.
        daemon.wait_debug("BackUpDataStruct is Exited with return value :0", timeout=30)

        # A program without a rule: the alert names it; the person blocks it.
        first = subprocess.Popen(as_user("alice", [app("bankapp1"), "-c",
                                                   f"exec 3<>/dev/tcp/{PEER}/8000; read -t 5 -u 3"]),
                                 env=user_env("alice"))
        window = wait_until(alert_window, 20, "the alert dialog")
        time.sleep(0.5)
        screenshot("alert.png", window=window)
        self.answer(["space"])  # the focused button is Block
        first.wait(20)
        wait_until(lambda: 'appname="bankapp1"' in subprocess.run(
            [VESKCTL, "config", "show"], capture_output=True, text=True).stdout, 10,
            "the rule in config.xml")
        shown = subprocess.run([VESKCTL, "config", "show"], capture_output=True, text=True).stdout
        self.assertRegex(shown, r'<ProgramRule action="0" appname="bankapp1" apppath="/tmp/apps/bankapp1"/>')
        log = wait_until(lambda: "bankapp1" in read_log(day_log()) and read_log(day_log()), 10,
                         "the log entry")
        self.assertIn("Add program rule,SUCCESS,,,0,bankapp1,/tmp/apps/bankapp1,Blocked", log)
        # The kernel refuses what it sends from now on.
        self.assertEqual(send_payload("bankapp1"), 0)

        # A second program: allowed, and what it sends arrives.
        second = subprocess.Popen(as_user("alice", [app("bankapp2"), "-c",
                                                    f"exec 3<>/dev/tcp/{PEER}/8000; read -t 5 -u 3"]),
                                  env=user_env("alice"))
        self.answer(["Tab", "space"])  # Allow is the next button
        second.wait(20)
        wait_until(lambda: 'action="1" appname="bankapp2"' in subprocess.run(
            [VESKCTL, "config", "show"], capture_output=True, text=True).stdout, 10,
            "the allow rule in config.xml")
        self.assertIn("Add program rule,SUCCESS,,,0,bankapp2,/tmp/apps/bankapp2,Allowed",
                      read_log(day_log()))
        self.assertGreater(send_payload("bankapp2"), 0)

        # Both rules are on the program page: one blocked, one allowed.
        icon = tray_icon()
        x("xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "--repeat", "2",
          "--delay", "80", "1")
        window = wait_until(lambda: window_of(size=FIREWALL_WINDOW), 10, "the firewall window")
        time.sleep(0.5)
        page = screenshot("program-rules.png", window=window)
        self.assertGreater(colour_share(page, "#d23b2f"), 0.0001, "the Block icon")
        self.assertGreater(colour_share(page, "#2e9e5b"), 0.0001, "the Allow icon")

        # The browser closes: the session ends, the chains empty, the GUI ends.
        os.killpg(browser.pid, signal.SIGKILL)
        wait_until(lambda: chain("vesk-input") in ([], None) and chain("vesk-output") in ([], None),
                   15, "the chains to empty")
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")


if __name__ == "__main__":
    unittest.main(verbosity=2)

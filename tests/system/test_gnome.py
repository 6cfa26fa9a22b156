"""vesk-ui on GNOME Shell, as a person meets it: the shell on its headless
backend with the AppIndicator extension in the sandbox (gnome_session.py),
alice's browser in Korean starting the session, the real daemon launching the
GUI, a click on the icon in the top bar and the alert's answer by keyboard
through a Mutter remote desktop session, screenshots by the shell into the
build tree (gnome_control.py).

Not part of CTest: GNOME is about 150 packages the project does not need
otherwise. scripts/test-gnome installs them and runs this file."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnome_session  # noqa: E402
import test_gui  # noqa: E402
from test_gui import (  # noqa: E402
    FIFO, FIREWALL_WINDOW, HOMES, SCREENSHOTS, USERS, alert_record, as_user, gui_pids,
    icon_in_the_strip, start_session, tray_items)
from vesk_system import VESKCTL, wait_until  # noqa: E402

RUNTIME = f"/tmp/run-{USERS['alice']}"
BUS = f"unix:path={RUNTIME}/bus"
CONTROL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome_control.py")
SHELL_LOG = os.path.join(os.path.dirname(SCREENSHOTS), "gnome-shell.log")  # in the build tree


def session_env(lang="C.UTF-8"):
    return {"HOME": f"{HOMES}/alice", "PATH": "/usr/bin:/bin", "LANG": lang, "USER": "alice",
            "XDG_RUNTIME_DIR": RUNTIME, "DBUS_SESSION_BUS_ADDRESS": BUS}


class Control:
    """gnome_control.py as alice on her session bus, for the whole test."""

    def __init__(self):
        self.process = subprocess.Popen(
            as_user("alice", ["/usr/bin/python3", CONTROL]), env=session_env(), text=True,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.read()

    def read(self):
        line = self.process.stdout.readline()
        if not line.startswith("ok "):
            raise AssertionError(f"gnome_control.py: {line or self.process.stderr.read()}")
        return json.loads(line[3:])

    def __call__(self, *request):
        self.process.stdin.write(" ".join(map(str, request)) + "\n")
        self.process.stdin.flush()
        return self.read()

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


class Gnome(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not gnome_session.installed():
            raise unittest.SkipTest("GNOME Shell is not installed: run scripts/test-gnome")
        test_gui.Gui.prepare_users_and_site()
        os.makedirs(RUNTIME, mode=0o700)
        os.chown(RUNTIME, USERS["alice"], USERS["alice"])
        cls.started = gnome_session.start(USERS["alice"], f"{HOMES}/alice", session_env(),
                                          SHELL_LOG)

    @classmethod
    def tearDownClass(cls):
        test_gui.end_desktop(cls.started)

    def windows(self):
        return [tuple(window) for window in self.control("windows")]

    def screenshot(self, name):
        """The screen as the shell draws it, kept in the build tree."""
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.control("screenshot", f"{RUNTIME}/{name}")
        shutil.copyfile(f"{RUNTIME}/{name}", os.path.join(SCREENSHOTS, name))
        return os.path.join(SCREENSHOTS, name)

    def test_the_icon_in_the_top_bar_a_click_and_an_alert_in_korean(self):
        self.control = Control()
        self.addCleanup(self.control.close)
        env = dict(session_env("ko_KR.UTF-8"), WAYLAND_DISPLAY=gnome_session.WAYLAND)
        browser = start_session(self, env)
        wait_until(lambda: tray_items(env), 30, "the GUI's item in the shell's tray")
        # With a tray there, the window does not open by itself; the start's
        # notice comes and goes after 5 s.
        wait_until(self.windows, 30, "the start's notice")
        wait_until(lambda: self.windows() == [], 15, "the start's notice to go")
        icon = wait_until(lambda: icon_in_the_strip(self.screenshot("gnome-tray-ko.png")), 10,
                          "the icon in the top bar")

        # One click on the icon opens its menu (the extension's way: a click
        # shows an item's menu when it has one); its "Firewall" entry, chosen
        # with the keyboard, opens the window.
        self.control("click", *icon)
        time.sleep(1)
        self.screenshot("gnome-menu-ko.png")
        self.assertEqual(self.windows(), [])
        self.control("keys", "Down", "Down", "Return")
        window = wait_until(lambda: self.windows(), 15, "the window the menu opens")[0]
        self.assertEqual(window[0], "Korvel Vesk Guard")
        # With a frame and title bar of its own (GNOME draws none for its
        # clients): larger than its content.
        self.assertGreaterEqual(window[1], FIREWALL_WINDOW[0], window)
        self.assertGreater(window[2], FIREWALL_WINDOW[1] + 20, window)
        time.sleep(0.5)
        self.screenshot("gnome-window-ko.png")

        # An alert from the daemon's pipe, answered with Enter (Block, its
        # default button).
        with open(FIFO, "wb") as pipe:
            pipe.write(alert_record(b"gnapp", b"/tmp/apps/gnapp", b"192.0.2.61", 443))
        wait_until(lambda: (lambda shown: len(shown) == 2 and shown[-1][3])(self.windows()), 15,
                   "the alert, focused")
        time.sleep(0.5)
        self.screenshot("gnome-alert-ko.png")
        self.control("keys", "Return")
        wait_until(lambda: 'action="0" appname="gnapp"' in subprocess.run(
            [VESKCTL, "config", "show"], capture_output=True, text=True).stdout, 15,
            "the blocked program in config.xml")
        wait_until(lambda: len(self.windows()) == 1, 10, "the alert to close")
        os.killpg(browser.pid, 9)
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")


if __name__ == "__main__":
    unittest.main(verbosity=2)

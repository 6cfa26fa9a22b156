"""vesk-ui on an XFCE panel's status tray, as a person meets it: Xvfb, alice's
session bus and xfce4-panel with its status tray (a StatusNotifierItem host
that also docks XEmbed icons), her browser starting the session, the real
daemon launching the GUI, a click on the icon through the X server, an alert
answered with the keyboard, and screenshots into the build tree."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_gui  # noqa: E402
from test_gui import (  # noqa: E402
    ALERT_DIALOG, DISPLAY, FIFO, FIREWALL_WINDOW, HOMES, USERS, alert_record, as_user, bus_call,
    gui_pids, icon_in_the_strip, screenshot, start_session, tray_items, user_env, window_of,
    x)
from vesk_system import VESKCTL, wait_until  # noqa: E402

RUNTIME = f"/tmp/run-{USERS['alice']}"
BUS = f"unix:path={RUNTIME}/bus"
# One panel along the top of the screen holding the status tray only.
PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=512;y=15"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def session_env(lang="C.UTF-8"):
    return dict(user_env("alice", lang), XDG_RUNTIME_DIR=RUNTIME, DBUS_SESSION_BUS_ADDRESS=BUS)


class Xfce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        test_gui.Gui.prepare_users_and_site()
        cls.started = []
        os.makedirs(RUNTIME, mode=0o700)
        os.chown(RUNTIME, USERS["alice"], USERS["alice"])
        cls.start(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-ac", "-nolisten", "tcp"])
        wait_until(lambda: x("xdpyinfo").returncode == 0, 10, "the X server")
        cls.start(as_user("alice", ["dbus-daemon", "--session", "--nofork", f"--address={BUS}"]),
                  env=session_env())
        wait_until(lambda: os.path.exists(f"{RUNTIME}/bus"), 10, "alice's session bus")
        channel = f"{HOMES}/alice/.config/xfce4/xfconf/xfce-perchannel-xml"
        subprocess.run(as_user("alice", ["mkdir", "-p", channel]), check=True)
        with open(f"{channel}/xfce4-panel.xml", "w") as config:
            config.write(PANEL)
        os.chown(f"{channel}/xfce4-panel.xml", USERS["alice"], USERS["alice"])
        cls.start(as_user("alice", ["xfce4-panel"]), env=session_env(),
                  stderr=open("/tmp/panel.log", "w"))
        wait_until(lambda: bus_call(session_env(), "status",
                                    "org.kde.StatusNotifierWatcher").returncode == 0,
                   30, "the panel's status tray")

    @classmethod
    def start(cls, argv, env=None, stderr=subprocess.DEVNULL):
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
        cls.started.append(process)
        return process

    @classmethod
    def tearDownClass(cls):
        test_gui.end_desktop(cls.started)

    def test_the_icon_in_the_status_tray_a_click_and_an_alert_in_korean(self):
        browser = start_session(self, session_env("ko_KR.UTF-8"))
        wait_until(lambda: tray_items(session_env()), 30, "the GUI's item in the panel's tray")
        time.sleep(1)
        self.assertIsNone(window_of(size=FIREWALL_WINDOW))
        icon = icon_in_the_strip(screenshot("xfce-tray.png", crop="1024x200+0+0"))
        self.assertIsNotNone(icon, "no tray icon on the panel")

        # One click on the icon, through the X server: the panel asks the item
        # to activate, and the window opens.
        x("xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "1")
        window = wait_until(lambda: window_of(size=FIREWALL_WINDOW), 10, "the firewall window")

        # An alert from the daemon's pipe, answered with Enter: Block, its
        # default button.
        with open(FIFO, "wb") as pipe:
            pipe.write(alert_record(b"xfapp", b"/tmp/apps/xfapp", b"192.0.2.44", 993))
        alert = wait_until(lambda: window_of(size=ALERT_DIALOG), 10, "the alert")
        time.sleep(0.5)
        screenshot("xfce-alert-ko.png")
        x("xdotool", "windowfocus", "--sync", alert)
        x("xdotool", "key", "Return")
        wait_until(lambda: 'action="0" appname="xfapp"' in subprocess.run(
            [VESKCTL, "config", "show"], capture_output=True, text=True).stdout, 15,
            "the blocked program in config.xml")
        self.assertIsNotNone(window_of(size=FIREWALL_WINDOW), window)
        os.killpg(browser.pid, 9)
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")


if __name__ == "__main__":
    unittest.main(verbosity=2)

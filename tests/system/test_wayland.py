"""vesk-ui on a Wayland desktop, as a person meets it: sway on its headless
backend in the sandbox (no X server but its own Xwayland), first with no tray
host, then with waybar's tray (a StatusNotifierItem host on alice's session
bus) starting after the GUI and ending before it, then with an X11 browser on
sway's Xwayland; alice's browser starting the session (with WAYLAND_DISPLAY
and no DISPLAY, or the reverse), the real daemon launching the GUI in her
session, keys typed and clicks made through the compositor (wtype, the
virtual-keyboard protocol; wl_pointer.py, the virtual-pointer one) and
screenshots taken by grim into the build tree."""

import glob
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_gui  # noqa: E402
from test_gui import (  # noqa: E402
    FIFO, GUI, HOMES, LOGS, SCREENSHOTS, USERS, as_user, gui_pids, start_session,
    tray_items)
from vesk_system import (  # noqa: E402
    VESKCTL, Daemon, headless_chromium, read_log, wait_until)

RUNTIME = f"/tmp/run-{USERS['alice']}"  # alice's XDG_RUNTIME_DIR
WAYLAND = "wayland-1"
SWAY_CONFIG = "output HEADLESS-1 resolution 1024x768\n"


def wayland_env(lang="C.UTF-8"):
    """alice's session on the compositor: no DISPLAY."""
    return {"HOME": f"{HOMES}/alice", "PATH": "/usr/bin:/bin", "LANG": lang, "USER": "alice",
            "XDG_RUNTIME_DIR": RUNTIME, "WAYLAND_DISPLAY": WAYLAND}


def as_alice(argv, **kwargs):
    return subprocess.run(as_user("alice", argv), env=wayland_env(), capture_output=True,
                          text=True, **kwargs)


def windows():
    """The compositor's windows: (name, width, height of its content, focused,
    shell: "xdg_shell" for a Wayland client, "xwayland" for an X11 one), oldest
    first."""
    sockets = glob.glob(f"{RUNTIME}/sway-ipc.*.sock")
    if not sockets:
        return []
    tree = as_alice(["swaymsg", "-s", sockets[0], "-t", "get_tree", "-r"]).stdout
    found = []

    def walk(node):
        if node.get("pid") and node.get("type") in ("con", "floating_con"):
            found.append((node.get("id"), node.get("name"), node["window_rect"]["width"],
                          node["window_rect"]["height"], node.get("focused"), node.get("shell")))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)
    walk(json.loads(tree) if tree else {})
    return [entry[1:] for entry in sorted(found)]


def type_keys(*keys):
    """Keys typed through the compositor's virtual keyboard. The seat has no
    keyboard until wtype makes one, so it waits a moment for the focused
    window to take it before the first key."""
    argv = ["wtype", "-s", "500"]
    for key in keys:
        argv += ["-k", key]
    as_alice(argv, check=True)


def screenshot(name):
    os.makedirs(SCREENSHOTS, exist_ok=True)
    target = f"{RUNTIME}/{name}"
    as_alice(["grim", target], check=True)
    with open(target, "rb") as shot, open(os.path.join(SCREENSHOTS, name), "wb") as kept:
        kept.write(shot.read())
    return os.path.join(SCREENSHOTS, name)


def gui_environment_names():
    """The names in the environment of the running GUI: of the one that stays
    (a second launch that finds one running, or one on its way out, has an
    empty environment to read or none at all); None while there is none."""
    for pid in gui_pids():
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                names = {entry.split(b"=", 1)[0] for entry in environ.read().split(b"\0")
                         if entry}
        except OSError:
            continue
        if names:
            return names
    return None


def answer_alert(name, address, port, key, picture):
    """An alert from the daemon's pipe about /tmp/apps/NAME connecting to
    address and port, answered by a key typed through the compositor. It is the
    newest window, focused and floated at its own fixed size (the compositor
    may first place it as a tile for a moment); a picture of it is taken first.
    The program lands blocked in config.xml (Block has the focus and is the
    default button)."""
    with open(FIFO, "wb") as pipe:
        pipe.write(test_gui.alert_record(name.encode(), f"/tmp/apps/{name}".encode(), address,
                                         port))
    def alert_shown(shown):
        return shown and shown[-1][3] and shown[-1][1:3] == test_gui.ALERT_DIALOG
    wait_until(lambda: alert_shown(windows()), 15, "the alert, focused, at its size")
    time.sleep(0.5)
    screenshot(picture)
    type_keys(key)
    wait_until(lambda: f'action="0" appname="{name}"' in subprocess.run(
        [VESKCTL, "config", "show"], capture_output=True, text=True).stdout, 15,
        "the blocked program in config.xml")


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        test_gui.Gui.prepare_users_and_site()
        os.makedirs(RUNTIME, mode=0o700)
        os.chown(RUNTIME, USERS["alice"], USERS["alice"])
        with open(f"{RUNTIME}/sway.config", "w") as config:
            config.write(SWAY_CONFIG)
        cls.sway = subprocess.Popen(
            as_user("alice", ["sway", "-c", f"{RUNTIME}/sway.config"]),
            env=dict(wayland_env(), WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                     WLR_RENDERER="pixman"),
            stdout=subprocess.DEVNULL, stderr=open("/tmp/sway.log", "w"))
        wait_until(lambda: os.path.exists(f"{RUNTIME}/{WAYLAND}") and
                   glob.glob(f"{RUNTIME}/sway-ipc.*.sock"), 15, "the compositor")

    def tearDown(self):
        # A test that failed half-way leaves no GUI of alice's to the next.
        for pid in gui_pids():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        wait_until(lambda: not gui_pids(), 10, "no GUI left")

    @classmethod
    def tearDownClass(cls):
        test_gui.end_desktop([cls.sway])

    def test_a_wayland_only_session_without_a_tray(self):
        daemon = Daemon("/tmp/daemon.out")
        self.addCleanup(daemon.stop)
        daemon.wait_ready(timeout=30)
        daemon.wait_certificates()
        browser = subprocess.Popen(
            as_user("alice", headless_chromium(f"{HOMES}/alice",
                                               "http://127.0.0.1:8000/page.html")),
            env=wayland_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.addCleanup(lambda: browser.poll() is None and os.killpg(browser.pid, 9))

        # The daemon launches the GUI in alice's Wayland session: Qt takes the
        # compositor (no X server exists here to fall back on).
        names = wait_until(gui_environment_names, 30, "the GUI's launch")
        self.assertIn(b"WAYLAND_DISPLAY", names)
        self.assertNotIn(b"DISPLAY", names)
        # No tray on this desktop: the firewall window opens by itself.
        wait_until(lambda: any(name == "Korvel Vesk Guard" for name, *_ in windows()), 30,
                   "the firewall window")
        time.sleep(0.5)
        screenshot("wayland-no-tray.png")
        self.assertIn("No system tray is available", read_log(f"{LOGS}/UIDebug.log"))

        # An alert, answered with the space bar (Block has the focus).
        answer_alert("wlapp", b"2001:db8::7", 443, "space", "wayland-alert.png")
        wait_until(lambda: len(windows()) == 1, 10, "the alert to close")

        # Escape closes the window; the browser's end ends the GUI.
        type_keys("Escape")
        wait_until(lambda: windows() == [], 10, "the window to close")
        os.killpg(browser.pid, 9)
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")
        self.assertTrue(os.path.exists(GUI))


    def test_b_waybars_tray_coming_after_the_gui_in_korean(self):
        # alice's session bus, and her browser in Korean starting the session
        # before any tray host runs: the GUI opens its window.
        bus = f"unix:path={RUNTIME}/bus"
        dbus = subprocess.Popen(as_user("alice", ["dbus-daemon", "--session", "--nofork",
                                                  f"--address={bus}"]),
                                env=wayland_env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (dbus.kill(), dbus.wait()))
        wait_until(lambda: os.path.exists(f"{RUNTIME}/bus"), 10, "alice's session bus")
        env = dict(wayland_env("ko_KR.UTF-8"), DBUS_SESSION_BUS_ADDRESS=bus)
        browser = start_session(self, env)
        wait_until(lambda: any(name == "Korvel Vesk Guard" for name, *_ in windows()), 30,
                   "the firewall window")

        # Then waybar starts with its tray, the StatusNotifierItem host of sway
        # desktops: the icon comes to it.
        with open(f"{RUNTIME}/waybar.json", "w") as config:
            json.dump({"layer": "top", "position": "top", "height": 30,
                       "modules-right": ["tray"], "tray": {"icon-size": 22}}, config)
        with open(f"{RUNTIME}/waybar.css", "w") as style:
            style.write("window#waybar { background: #30343c; }\n")
        waybar = subprocess.Popen(
            as_user("alice", ["waybar", "-c", f"{RUNTIME}/waybar.json",
                              "-s", f"{RUNTIME}/waybar.css"]),
            env=env, stdout=subprocess.DEVNULL, stderr=open("/tmp/waybar.log", "w"))
        self.addCleanup(lambda: (waybar.kill(), waybar.wait()))
        wait_until(lambda: tray_items(env), 30, "the GUI's item in waybar's tray")
        self.assertIn("A system tray appeared", read_log(f"{LOGS}/UIDebug.log"))

        # Escape closes the window; a click on the icon, through the
        # compositor's pointer, opens it again (waybar asks the item to
        # activate).
        type_keys("Escape")
        wait_until(lambda: windows() == [], 10, "the window to close")
        icon = wait_until(lambda: test_gui.icon_in_the_strip(screenshot("waybar-tray.png")), 10,
                          "the icon on the bar")
        as_alice([sys.executable, os.path.join(os.path.dirname(__file__), "wl_pointer.py"),
                  str(icon[0]), str(icon[1])], check=True)
        wait_until(lambda: any(name == "Korvel Vesk Guard" for name, *_ in windows()), 15,
                   "the window the click opens")
        time.sleep(0.5)
        screenshot("waybar-window-ko.png")

        # An alert answered with Enter: Block, the alert's default button.
        answer_alert("barapp", b"198.51.100.9", 8443, "Return", "waybar-alert-ko.png")
        wait_until(lambda: len(windows()) == 1, 10, "the alert to close")

        # The window closed, the bar ends: the window opens by itself again.
        type_keys("Escape")
        wait_until(lambda: windows() == [], 10, "the window to close")
        waybar.kill()
        wait_until(lambda: any(name == "Korvel Vesk Guard" for name, *_ in windows()), 15,
                   "the window once the tray is gone")
        self.assertIn("The system tray is gone", read_log(f"{LOGS}/UIDebug.log"))
        os.killpg(browser.pid, 9)
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")

    def test_c_an_x11_browser_on_sways_xwayland_in_korean(self):
        # A browser in Korean that runs as an X11 client of sway's Xwayland (its session
        # has DISPLAY and no WAYLAND_DISPLAY): the GUI is launched the same
        # way and runs through Xwayland too.
        socket = wait_until(lambda: glob.glob("/tmp/.X11-unix/X*"), 15, "sway's Xwayland")[0]
        env = dict(wayland_env("ko_KR.UTF-8"), DISPLAY=":" + socket.rsplit("X", 1)[1])
        del env["WAYLAND_DISPLAY"]
        browser = start_session(self, env)
        names = wait_until(gui_environment_names, 30, "the GUI's launch")
        self.assertIn(b"DISPLAY", names)
        self.assertNotIn(b"WAYLAND_DISPLAY", names)
        # No tray host: the window opens by itself, an X11 window of Xwayland.
        wait_until(lambda: any(name == "Korvel Vesk Guard" and shell == "xwayland"
                               for name, _w, _h, _focused, shell in windows()), 30,
                   "the firewall window through Xwayland")
        wait_until(lambda: len(windows()) == 1, 10, "the start's notice to go")

        # An alert answered with Enter (Block, its default button), the keys
        # typed through the compositor to the X11 window.
        answer_alert("xwapp", b"203.0.113.80", 80, "Return", "xwayland-alert-ko.png")
        os.killpg(browser.pid, 9)
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")

    def test_d_a_gui_that_cannot_start_says_why(self):
        # The session's display is gone (say, its compositor ended) when the
        # daemon launches the GUI: it cannot start, and its log says why where
        # an administrator looks.
        env = dict(wayland_env(), WAYLAND_DISPLAY="wayland-9")
        wait_until(lambda: not gui_pids(), 15, "no GUI of alice's left")
        start_session(self, env, wait_for_gui=False)
        wait_until(lambda: "Started /opt/Korvel/Vesk/vesk-ui as alice" in
                   read_log(f"{LOGS}/Debug.log"), 30, "the GUI's launch")
        wait_until(lambda: "no Qt platform plugin could be initialized" in
                   read_log(f"{LOGS}/UIDebug.log"), 30, "the reason in the GUI's log")
        wait_until(lambda: not gui_pids(), 10, "the GUI's end")
        # What it wrote on its standard streams is kept beside its log.
        info = os.stat(f"{LOGS}/vesk-ui-{USERS['alice']}.err")
        self.assertEqual((info.st_uid, info.st_mode & 0o777), (0, 0o640))

if __name__ == "__main__":
    unittest.main(verbosity=2)

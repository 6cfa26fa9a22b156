"""vesk-ui with the real daemon, as a person meets it: an X server (Xvfb) with a
tray host (trayer) in the sandbox, a page's session start that launches the
GUI as the desktop user, clicks and keys sent through the X server (xdotool),
and screenshots of what the person sees, saved to screenshots/ in the build tree."""

import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import (  # noqa: E402
    INSTALL_DIR, SESSION_PAGE, VESKCTL, Daemon, SyslogListener, add_sandbox_users, allow_sites,
    headless_chromium, read_log, remove_sandbox_users, serve_page, user_folder, wait_until)
from test_engine import CONFIGURED, INPUT_RULES, chain  # noqa: E402

GROUP_ID = 4711
USERS = {"alice": 2001, "bob": 2002}
HOMES = "/tmp/home"
DISPLAY = ":42"
FOLDER = f"/run/korvel-vesk/{USERS['alice']}"  # alice's own, made by the daemon
FIFO = f"{FOLDER}/VeskFIFO"
GUI = f"{INSTALL_DIR}/vesk-ui"
LOGS = f"{INSTALL_DIR}/Logs"
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Pictures go into the build tree; docs/screenshots is refreshed from there on
# purpose only.
SCREENSHOTS = os.path.join(os.environ.get("VESK_BUILD_DIR", os.path.join(REPOSITORY, "build")),
                           "screenshots")

def as_user(name, argv, group=False):
    """argv as the user; with the product's group as the daemon gives it to vesk-ui."""
    uid = USERS[name]
    groups = [f"--groups={GROUP_ID}"] if group else ["--clear-groups"]
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}"] + groups + argv


def user_env(name, lang="C.UTF-8"):
    return {"HOME": f"{HOMES}/{name}", "PATH": "/usr/bin:/bin", "DISPLAY": DISPLAY, "LANG": lang,
            "USER": name}


def x(*argv):
    return subprocess.run(list(argv), env={"DISPLAY": DISPLAY, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True)


def gui_pids():
    pids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{entry}/exe") == GUI:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def geometry(window):
    """(x, y, width, height) of a window; None once it is gone."""
    out = x("xdotool", "getwindowgeometry", window).stdout
    position = re.search(r"Position: (\d+),(\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    return tuple(map(int, position.groups() + size.groups())) if position and size else None


def window_of(name="Korvel Vesk Guard", size=None, accept=None, pattern=None):
    """The newest visible top-level window titled name (or whose title the
    regular expression pattern matches), of that size (width, height) or whose
    size accept takes; None when there is none."""
    found = x("xdotool", "search", "--onlyvisible", "--name",
              pattern or f"^{re.escape(name)}$")
    for window in reversed(found.stdout.split()):
        where = geometry(window)
        if where and (size is None or where[2:] == size) and (accept is None or accept(where[2:])):
            return window
    return None


# The product's windows by their sizes.
FIREWALL_WINDOW = (514, 504)
ALERT_DIALOG = (420, 220)


def alert_record(name, path, address=b"", port=0, tcp=True):
    """MSG_PROGRAM_ALERT as the daemon writes it to the GUI's pipe."""
    record = bytearray(1432)
    struct.pack_into("<q", record, 0, 91)
    struct.pack_into("<i", record, 16, 11)
    record[40:40 + len(address)] = address
    record[812:812 + len(name)] = name
    record[1068:1068 + len(path)] = path
    struct.pack_into("<ii", record, 1328, port, 1 if tcp else 0)
    return bytes(record)
IP_DIALOG = (360, 200)


def screenshot(name, window=None, crop=None):
    os.makedirs(SCREENSHOTS, exist_ok=True)
    target = os.path.join(SCREENSHOTS, name)
    argv = ["import", "-window", window or "root"]
    if crop:
        argv += ["-crop", crop, "+repage"]  # no leftover canvas of the whole screen
    subprocess.run(argv + [target], env={"DISPLAY": DISPLAY, "PATH": "/usr/bin:/bin"}, check=True)
    return target


def colour_share(image, colour):
    """The share of a screenshot's pixels that have that colour."""
    share = subprocess.run(["convert", image, "-fuzz", "8%", "-fill", "black", "+opaque", colour,
                            "-fill", "white", "-opaque", colour, "-format", "%[fx:mean]", "info:"],
                           capture_output=True, text=True, check=True).stdout
    return float(share)


def warning_shown(image):
    """Whether the Low warning's yellow triangle is in a screenshot."""
    return colour_share(image, "#f5c518") > 0.0003


def tray_icon():
    """The tray icon's centre: the embedded window trayer holds, or None."""
    trayer = x("xdotool", "search", "--class", "trayer").stdout.split()
    for window in trayer:
        tree = x("xwininfo", "-children", "-id", window).stdout
        for child in re.findall(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)\+", tree):
            if int(child[1]) >= 8 and int(child[2]) >= 8:
                abs_x, abs_y, width, height = geometry(child[0])
                return abs_x + width // 2, abs_y + height // 2
    return None


def notice_by_the_tray(test, name):
    """The "Firewall: On" notice: next to the tray icon (below it, as the tray
    is at the top), inside the screen; a picture of the screen's top right
    corner with both."""
    icon = tray_icon()
    notice = wait_until(lambda: window_of(accept=lambda size: size[0] < 400 and size[1] < 200),
                        10, "the notice")

    def by_the_icon():
        left, top, width, height = geometry(notice)
        return (icon[1] < top <= icon[1] + 60 and left <= icon[0] + 40 and
                left + width <= 1024)
    try:
        wait_until(by_the_icon, 3, "the notice beside the tray icon")
    except AssertionError:
        test.fail(f"the notice at {geometry(notice)}, the icon at {icon}")
    time.sleep(0.3)
    screenshot(name, crop="400x140+624+0")


def bus_call(env, *argv):
    """busctl on alice's session bus, whose address env holds."""
    return subprocess.run(as_user("alice", ["busctl", "--user", *argv]), env=env,
                          capture_output=True, text=True)


def tray_items(env):
    """The items the StatusNotifierWatcher on alice's bus holds: "service/path"
    each."""
    out = bus_call(env, "get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems").stdout.split()
    return [item.strip('"') for item in out[2:]] if out[:1] == ["as"] else []


def icon_in_the_strip(picture):
    """The centre of the tray icon's blue shield on a panel or bar along the top
    of the screen (its upper 30 pixels), found by its colour in a screenshot;
    None when it is not there."""
    box = subprocess.run(["convert", picture, "-crop", "1024x30+0+0", "+repage", "-fuzz", "6%",
                          "-fill", "black", "+opaque", "#2f7de1", "-fill", "white", "-opaque",
                          "#2f7de1", "-format", "%@", "info:"],
                         capture_output=True, text=True).stdout
    # WxH+X+Y of the white pixels; the whole strip when there are none.
    size, _, where = box.partition("+")
    width, height = map(int, size.split("x"))
    left, top = map(int, where.split("+"))
    if width >= 1024 or width < 4:
        return None
    return left + width // 2, top + height // 2


def end_desktop(processes):
    """The end of a desktop test class: its desktop's processes (killed in
    reverse order of their start), the bank's page and the sandbox's users."""
    for process in reversed(processes):
        process.kill()
        process.wait()
    Gui.site.kill()
    remove_sandbox_users()


def start_session(test, env, wait_for_gui=True):
    """The daemon, then alice's headless Chromium opening the bank's page, which
    starts the session; the browser is started from a shell of hers, as a
    desktop's launcher starts it (it writes its title over its own environment,
    and the daemon finds her session's variables in its launcher). Both end
    with the test. Returns the browser's shell, once the GUI is launched when
    wait_for_gui is set."""
    daemon = Daemon("/tmp/daemon.out")
    test.addCleanup(daemon.stop)
    daemon.wait_ready(timeout=30)
    daemon.wait_certificates()
    browser = subprocess.Popen(
        as_user("alice", ["sh", "-c", '"$@"; true', "launcher",
                          *headless_chromium(f"{HOMES}/alice", "http://127.0.0.1:8000/page.html")]),
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    test.addCleanup(lambda: browser.poll() is None and os.killpg(browser.pid, 9))
    if wait_for_gui:
        wait_until(gui_pids, 30, "the GUI's launch")
    return browser


def day_log():
    now = time.localtime()
    return f"{LOGS}/{now.tm_mday}_{now.tm_mon}_{now.tm_year}.log"


class Gui(unittest.TestCase):
    syslog = None

    @classmethod
    def setUpClass(cls):
        cls.prepare_users_and_site()
        cls.xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-ac",
                                     "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.start_x_desktop()

    @classmethod
    def prepare_users_and_site(cls):
        """alice and bob with their homes, alice's certificate store, the bank's
        page served and allowed, the configuration in place."""
        cls.syslog = SyslogListener()
        add_sandbox_users(USERS, GROUP_ID)
        for name, uid in USERS.items():
            os.makedirs(f"{HOMES}/{name}")
            os.chown(f"{HOMES}/{name}", uid, uid)
        # alice's browser's certificate store, where the daemon registers its
        # authority, and the bank's page it opens.
        store = f"{HOMES}/alice/.pki/nssdb"
        subprocess.run(as_user("alice", ["mkdir", "-p", store]), check=True)
        subprocess.run(as_user("alice", ["certutil", "-d", f"sql:{store}", "-N",
                                         "--empty-password"]), check=True)
        allow_sites("http://127.0.0.1:8000/")
        cls.site = serve_page(SESSION_PAGE)
        with open("/tmp/config.xml", "w") as xml:
            xml.write(CONFIGURED.replace(
                "<ProgramRules/>",
                '<ProgramRules><ProgramRule action="1" appname="curl" apppath="/usr/bin/curl"/>'
                '<ProgramRule action="0" appname="bankapp" apppath="/tmp/apps/bankapp"/>'
                "</ProgramRules>"))
        subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml",
                        f"{INSTALL_DIR}/ConfigFile/config.xml"], check=True)

    @classmethod
    def start_x_desktop(cls):
        wait_until(lambda: x("xdpyinfo").returncode == 0, 10, "the X server")
        # The tray host, as alice's session runs it. Now and then trayer starts
        # without ever mapping its window: it is started again then.
        for attempt in range(3):
            cls.trayer = subprocess.Popen(
                as_user("alice", ["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                  "request", "--height", "24", "--SetDockType", "true"]),
                env=user_env("alice"), stdout=subprocess.DEVNULL,
                stderr=open("/tmp/trayer.log", "w"))
            try:
                wait_until(lambda: x("xdotool", "search", "--class", "trayer").stdout.strip(), 10,
                           "the tray host")
                break
            except AssertionError:
                cls.trayer.kill()
                cls.trayer.wait()
                if attempt == 2:
                    raise AssertionError("the tray host never came: " +
                                         open("/tmp/trayer.log").read())

    @classmethod
    def tearDownClass(cls):
        cls.site.kill()
        cls.trayer.kill()
        cls.xvfb.kill()
        remove_sandbox_users()

    def setUp(self):
        subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml",
                        f"{INSTALL_DIR}/ConfigFile/config.xml"], check=True)
        self.started = []
        for leftover in (FIFO, day_log()):
            if os.path.lexists(leftover):
                os.unlink(leftover)

    def tearDown(self):
        for process in self.started:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for pid in gui_pids():
            os.kill(pid, signal.SIGKILL)

    def browser(self, name, lang="C.UTF-8"):
        """The user's Chromium opens the bank's page, which starts the session;
        the shell that started it is returned."""
        shell = subprocess.Popen(
            as_user(name, ["sh", "-c", '"$@"; exit $?', "sh"] +
                    headless_chromium(f"{HOMES}/{name}", "http://127.0.0.1:8000/page.html")),
            env=user_env(name, lang), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.started.append(shell)
        return shell

    def open_window(self):
        """Double-clicks the tray icon; the firewall window's id."""
        icon = wait_until(tray_icon, 20, "the docked tray icon")
        x("xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "--repeat", "2",
          "--delay", "80", "1")
        return wait_until(lambda: window_of(size=FIREWALL_WINDOW), 10, "the firewall window")

    def open_tray_menu(self):
        icon = tray_icon()
        x("xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3")
        time.sleep(1)

    def menu_window_and_pages(self, korean=False):
        """Screenshots of the tray menu, then of the window at Medium on
        "Program Rules" and of its other pages; the window's id."""
        self.open_tray_menu()
        screenshot(f"tray-menu{'-ko' if korean else ''}.png", crop="300x140+724+0")
        x("xdotool", "key", "Escape")
        window = self.open_window()
        time.sleep(0.5)
        screenshot(f"window-medium{'-ko' if korean else ''}.png", window=window)
        self.network_and_log_pages(window, korean)
        return window

    def network_and_log_pages(self, window, korean=False):
        """Screenshots of the network rules (from the configuration), the IP
        dialog refusing a loopback address, and the log page."""
        suffix = "-ko" if korean else ""
        self.click(window, 150 if korean else 177, 85)
        time.sleep(0.5)
        screenshot(f"network-rules{suffix}.png", window=window)
        # The tray's notice goes by itself after five seconds; while it is
        # there it would be taken for the refusal below.
        wait_until(lambda: window_of(accept=lambda size: size[0] < 400 and size[1] < 200) is None,
                   10, "the tray's notice to go")
        self.click(window, 400, 335)  # the IP rules' Add button
        dialog = wait_until(lambda: window_of(size=IP_DIALOG), 10, "the IP dialog")
        self.click(dialog, 250, 77)
        x("xdotool", "type", "127.0.0.1")
        x("xdotool", "key", "Return")
        # The refusal is said just below the dialog, which stays with the entry.
        message = wait_until(lambda: window_of(accept=lambda size: size not in (
            FIREWALL_WINDOW, IP_DIALOG)), 10, "the refusal")
        self.assertIsNotNone(window_of(size=IP_DIALOG))
        time.sleep(1)
        boxes = [geometry(dialog), geometry(message)]
        left, top = min(b[0] for b in boxes) - 20, min(b[1] for b in boxes) - 20
        right = max(b[0] + b[2] for b in boxes) + 20
        bottom = max(b[1] + b[3] for b in boxes) + 20
        screenshot(f"ip-dialog-loopback{suffix}.png",
                   crop=f"{right - left}x{bottom - top}+{left}+{top}")
        x("xdotool", "windowfocus", "--sync", message)
        x("xdotool", "key", "Return")  # the message's OK; the dialog is there still
        again = wait_until(lambda: window_of(size=IP_DIALOG), 10, "the IP dialog again")
        x("xdotool", "windowfocus", "--sync", again)
        x("xdotool", "key", "Escape")  # cancelled
        wait_until(lambda: window_of(size=IP_DIALOG) is None, 10, "the IP dialog to close")
        self.click(window, 291 if korean else 367, 85)
        time.sleep(0.5)
        screenshot(f"log-viewer{suffix}.png", window=window)

    def click(self, window, dx, dy, button="1"):
        left, top, _, _ = geometry(window)
        x("xdotool", "mousemove", str(left + dx), str(top + dy), "click", button)

    def about_box(self, name):
        """Opens the about box from the tray menu's first entry; a screenshot of it."""
        self.open_tray_menu()
        x("xdotool", "key", "Down", "Return")
        about = wait_until(lambda: window_of(accept=lambda size: size != FIREWALL_WINDOW and
                                             size[0] > 200), 10, "the about box")
        time.sleep(0.5)
        screenshot(name, window=about)

    def lower_the_level(self, window):
        """The slider's handle clicked, then a step down with the keyboard."""
        self.click(window, 34, 134)
        x("xdotool", "key", "Down")

    def security_tab(self, window, korean=False):
        """A click on the "Security Level" tab, where it stands in that language."""
        self.click(window, 232 if korean else 288, 85)

    def test_a_session_brings_the_gui_and_a_person_lowers_the_level(self):
        daemon = Daemon("/tmp/daemon.out")
        self.addCleanup(daemon.stop)
        daemon.wait_ready(timeout=30)
        # bob takes the names a GUI once used in /tmp, and tries for alice's
        # place in the users' folder: neither keeps her GUI from its work.
        subprocess.run(as_user("bob", ["mkfifo", "-m", "0666", "/tmp/VeskFIFO"]), check=True)
        self.addCleanup(os.unlink, "/tmp/VeskFIFO")
        taken = subprocess.run(as_user("bob", ["mkdir", FOLDER]), capture_output=True)
        self.assertNotEqual(taken.returncode, 0)
        daemon.wait_certificates()
        shell = self.browser("alice")

        # The page's session start launches vesk-ui as alice, with the group as
        # its real, effective, saved and file system group (alice cannot trace it).
        gui = wait_until(gui_pids, 30, "the GUI's launch")[0]
        with open(f"/proc/{gui}/status") as status:
            fields = dict(line.split(":", 1) for line in status.read().splitlines() if ":" in line)
        self.assertEqual(fields["Uid"].split()[0], str(USERS["alice"]))
        self.assertEqual(fields["Gid"].split(), [str(GROUP_ID)] * 4)
        # The pipe is alice's own, mode 0600, in her own folder (0700) under
        # root's.
        wait_until(lambda: os.path.exists(FIFO), 10, "the GUI's pipe")
        for path, mode in ((FIFO, 0o600), (FOLDER, 0o700)):
            info = os.stat(path)
            self.assertEqual((info.st_uid, info.st_mode & 0o777), (USERS["alice"], mode), path)
        info = os.stat(os.path.dirname(FOLDER))
        self.assertEqual((info.st_uid, info.st_mode & 0o777), (0, 0o755))

        # The engine's ready notice, the GUI's pid, the show command: the icon
        # docks in the tray, and the end-user log says so.
        wait_until(tray_icon, 30, "the docked tray icon")
        wait_until(lambda: "Enabling firewall" in read_log(day_log()), 10, "Enabling firewall")
        notice_by_the_tray(self, "tray-notice.png")
        self.assertEqual(chain("vesk-input"), INPUT_RULES)

        # A second vesk-ui of the same user leaves at once.
        second = subprocess.run(as_user("alice", [GUI], group=True), env=user_env("alice"),
                                timeout=20)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(gui_pids(), [gui])

        window = self.menu_window_and_pages()
        # "Security Level", then the slider a step down: a request to the daemon.
        self.security_tab(window)
        time.sleep(0.5)
        self.assertFalse(warning_shown(screenshot("window-security-medium.png", window=window)))
        self.lower_the_level(window)

        # The daemon applies Low (both chains emptied), the acknowledgement
        # updates the page, the configuration and the end-user log.
        wait_until(lambda: chain("vesk-input") == [] and chain("vesk-output") == [], 15,
                   "Low in the chains")
        wait_until(lambda: 'level="0"' in subprocess.run(
            [VESKCTL, "config", "show"], capture_output=True, text=True).stdout, 10,
            "Low in config.xml")
        log = wait_until(lambda: "Changing security level" in read_log(day_log()) and
                         read_log(day_log()), 10, "the level's log entry")
        self.assertRegex(log, r"5,[^,]*,Changing security level,,,,0,,,Low")
        # The page shows Low once the daemon has confirmed it.
        wait_until(lambda: warning_shown(screenshot("window-low.png", window=window)), 10,
                   "the page at Low")
        self.about_box("about.png")

        # The browser closes: the session ends, the engine stops and sends the
        # stop command; the GUI writes "Closing firewall", ends, and removes its pipe.
        os.killpg(shell.pid, signal.SIGKILL)
        wait_until(lambda: not gui_pids(), 15, "the GUI's end")
        self.assertFalse(os.path.lexists(FIFO))
        self.assertIn("Closing firewall", read_log(day_log()))

    def test_korean_desktop(self):
        daemon = Daemon("/tmp/daemon.out")
        self.addCleanup(daemon.stop)
        daemon.wait_ready(timeout=30)
        daemon.wait_certificates()
        self.browser("alice", lang="ko_KR.UTF-8")
        wait_until(tray_icon, 30, "the docked tray icon")
        time.sleep(0.5)
        notice_by_the_tray(self, "tray-notice-ko.png")
        window = self.menu_window_and_pages(korean=True)
        self.security_tab(window, korean=True)
        time.sleep(0.5)
        screenshot("window-security-medium-ko.png", window=window)
        self.lower_the_level(window)
        wait_until(lambda: chain("vesk-input") == [], 15, "Low in the chains")
        time.sleep(1)
        screenshot("window-low-ko.png", window=window)
        self.about_box("about-ko.png")
        # The alert, as the daemon asks it over the GUI's pipe.
        with open(FIFO, "wb") as pipe:
            pipe.write(alert_record(b"bankapp", b"/tmp/apps/bankapp", b"203.0.113.5", 443))
        alert = wait_until(lambda: window_of(size=ALERT_DIALOG), 10, "the alert")
        time.sleep(0.5)
        screenshot("alert-ko.png", window=alert)
        x("xdotool", "windowfocus", "--sync", alert)
        x("xdotool", "key", "space")

    def test_the_installation_popup(self):
        for lang, name in (("C.UTF-8", "popup.png"), ("ko_KR.UTF-8", "popup-ko.png")):
            popup = subprocess.Popen(as_user("alice", [f"{INSTALL_DIR}/vesk-popup"]),
                                     env=user_env("alice", lang))
            self.started.append(popup)
            window = wait_until(lambda: window_of("KorVel Vesk Guard"), 15, "the popup")
            time.sleep(0.5)
            screenshot(name, window=window)
            # Its OK button ends it, as a person presses it.
            left, top, width, height = geometry(window)
            x("xdotool", "mousemove", str(left + 159), str(top + 123), "click", "1")
            self.assertEqual(popup.wait(10), 0)

    def test_a_killed_gui_keeps_no_next_one_out(self):
        # alice's folder as the daemon makes it at a launch.
        user_folder(USERS["alice"])
        gui = subprocess.Popen(as_user("alice", [GUI], group=True), env=user_env("alice"),
                               start_new_session=True)
        self.started.append(gui)
        wait_until(lambda: os.path.exists(FIFO), 15, "the GUI's pipe")
        # Killed outright, it leaves its pipe and its lock file, no lock held:
        # the next start runs and takes its pipe again.
        os.killpg(gui.pid, signal.SIGKILL)
        gui.wait()
        again = subprocess.Popen(as_user("alice", [GUI], group=True), env=user_env("alice"),
                                 start_new_session=True)
        self.started.append(again)
        time.sleep(2)
        self.assertIsNone(again.poll())
        self.assertEqual(gui_pids(), [again.pid])

if __name__ == "__main__":
    unittest.main(verbosity=2)

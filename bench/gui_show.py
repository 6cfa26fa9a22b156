"""The GUI's show on each tray host: from the daemon's show command to the
tray icon in a real tray host, and the GUI's private memory once idle, beside
the least Qt program with a tray icon measured the same way in the same run.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/gui_show.py
The hosts, each in the sandbox: trayer (XEmbed) on Xvfb, waybar's tray
(StatusNotifierItem, on a session bus of the desktop user) on headless sway,
and, when scripts/test-gnome installed it, GNOME Shell's AppIndicator
extension on the shell's headless backend.
Each round starts the installed vesk-ui hidden (its pipe made) as the desktop
user, writes the show command into its pipe as the daemon does, and polls the
host until the icon is in it (trayer's embedded windows every millisecond;
waybar's StatusNotifierWatcher through busctl, every few milliseconds, which
is the figure's resolution there); then it waits 3 s and reads the process's
private memory (clean and dirty). The baseline gets a line on its standard
input instead of the show command. On GNOME the GUI draws its windows through
OpenGL's buffers (Qt draws title bars only with them, and GNOME draws none for
its clients); elsewhere it draws without. ROUNDS sets the rounds (10).
"""

import glob
import json
import os
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
import gnome_session  # noqa: E402
from vesk_system import (INSTALL_DIR, add_sandbox_users, remove_sandbox_users,  # noqa: E402
                         user_folder, wait_until)

ROUNDS = int(os.environ.get("ROUNDS", "10"))
UID = 2001  # the desktop user
HOME = "/tmp/home/alice"
RUNTIME = f"/tmp/run-{UID}"
BASELINE = os.path.join(os.environ["VESK_BUILD_DIR"], "bench", "tray_baseline")


def as_user(argv):
    return ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups"] + argv


def private_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        return sum(int(line.split()[1]) for line in rollup
                   if line.startswith(("Private_Clean:", "Private_Dirty:")))


class Trayer:
    name = "Xvfb + trayer (XEmbed)"

    def __init__(self):
        self.env = {"DISPLAY": ":43", "PATH": "/usr/bin:/bin", "HOME": HOME, "LANG": "C.UTF-8"}
        self.processes = [subprocess.Popen(
            ["Xvfb", ":43", "-screen", "0", "1024x768x24", "-ac", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        wait_until(lambda: self.x("xdpyinfo").returncode == 0, 10, "the X server")
        # Now and then trayer starts without ever taking an icon: it is started
        # again until the baseline's icon docks in it (a round not counted).
        for attempt in range(3):
            trayer = subprocess.Popen(
                as_user(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                         "request", "--height", "24"]), env=self.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.windows = wait_until(
                    lambda: self.x("xdotool", "search", "--class", "trayer").stdout.split(), 10,
                    "trayer")
                measure(self, start_baseline, show_baseline, patience=10)
                self.processes.append(trayer)
                return
            except (AssertionError, TimeoutError):
                trayer.kill()
                trayer.wait()
        raise SystemExit("trayer never took an icon")

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True)

    def icons(self):
        count = 0
        for window in self.windows:
            tree = self.x("xwininfo", "-children", "-id", window).stdout
            count += sum(1 for line in tree.splitlines() if line.strip().startswith("0x"))
        return count

    def stop(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()


class Waybar:
    name = "headless sway + waybar (StatusNotifierItem)"

    def __init__(self):
        os.makedirs(RUNTIME, mode=0o700, exist_ok=True)
        os.chown(RUNTIME, UID, UID)
        bus = f"unix:path={RUNTIME}/bus"
        self.env = {"HOME": HOME, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": RUNTIME, "WAYLAND_DISPLAY": "wayland-1",
                    "DBUS_SESSION_BUS_ADDRESS": bus}
        with open(f"{RUNTIME}/sway.config", "w") as config:
            config.write("output HEADLESS-1 resolution 1024x768\nxwayland disable\n")
        with open(f"{RUNTIME}/waybar.json", "w") as config:
            json.dump({"layer": "top", "height": 30, "modules-right": ["tray"]}, config)
        self.processes = [
            subprocess.Popen(as_user(["dbus-daemon", "--session", "--nofork",
                                      f"--address={bus}"]), env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            subprocess.Popen(as_user(["sway", "-c", f"{RUNTIME}/sway.config"]),
                             env=dict(self.env, WLR_BACKENDS="headless",
                                      WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        wait_until(lambda: os.path.exists(f"{RUNTIME}/wayland-1") and
                   glob.glob(f"{RUNTIME}/sway-ipc.*.sock"), 15, "sway")
        self.processes.append(subprocess.Popen(
            as_user(["waybar", "-c", f"{RUNTIME}/waybar.json"]), env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: self.busctl("status", "org.kde.StatusNotifierWatcher").returncode == 0,
                   20, "waybar's tray")

    def busctl(self, *argv):
        return subprocess.run(as_user(["busctl", "--user", *argv]), env=self.env,
                              capture_output=True, text=True)

    def icons(self):
        out = self.busctl("get-property", "org.kde.StatusNotifierWatcher",
                          "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                          "RegisteredStatusNotifierItems").stdout.split()
        return len(out) - 2 if out[:1] == ["as"] else 0

    def stop(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()


class Gnome(Waybar):
    name = "headless GNOME Shell + AppIndicator extension (StatusNotifierItem)"

    def __init__(self):
        os.makedirs(RUNTIME, mode=0o700, exist_ok=True)
        os.chown(RUNTIME, UID, UID)
        self.env = {"HOME": HOME, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": RUNTIME, "WAYLAND_DISPLAY": gnome_session.WAYLAND,
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={RUNTIME}/bus"}
        self.processes = gnome_session.start(UID, HOME, self.env, "/tmp/gnome-shell.log")


def measure(host, start, show, patience=20):
    """(ms from show to the icon in the host, KiB private when idle) of one round."""
    before = host.icons()
    process = start(host)
    shown = show(process)
    while host.icons() <= before:
        if time.monotonic() - shown > patience:
            process.kill()
            process.wait()
            raise TimeoutError(f"the icon never came on {host.name}")
        time.sleep(0.001)
    arrived = time.monotonic()
    time.sleep(3)
    memory = private_kib(process.pid)
    process.kill()
    process.wait()
    wait_until(lambda: host.icons() <= before, 10, "the icon to go")
    return (arrived - shown) * 1000, memory


def start_gui(host):
    fifo = f"{user_folder(UID)}/VeskFIFO"
    if os.path.exists(fifo):
        os.unlink(fifo)
    process = subprocess.Popen(as_user([f"{INSTALL_DIR}/vesk-ui"]), env=host.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(fifo), 10, "the GUI's pipe")
    time.sleep(1)  # started and idle, as when the daemon's command comes
    process.fifo = fifo
    return process


def show_gui(process):
    record = bytearray(1432)
    struct.pack_into("<i", record, 16, 5)  # the show command
    with open(process.fifo, "wb") as pipe:
        shown = time.monotonic()
        pipe.write(record)
    return shown


def start_baseline(host):
    process = subprocess.Popen(as_user([BASELINE]), env=host.env, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    return process


def show_baseline(process):
    shown = time.monotonic()
    process.stdin.write(b"show\n")
    process.stdin.flush()
    return shown


def main():
    add_sandbox_users({"alice": UID}, 4711)
    os.makedirs(HOME, exist_ok=True)
    os.chown(HOME, UID, UID)
    print(f"{ROUNDS} rounds each; the GUI and the baseline as the desktop user")
    try:
        for kind in (Trayer, Waybar) + ((Gnome,) if gnome_session.installed() else ()):
            host = kind()
            try:
                results = {}
                for name, start, show in (("vesk-ui", start_gui, show_gui),
                                          ("baseline", start_baseline, show_baseline)):
                    rounds = [measure(host, start, show) for _ in range(ROUNDS)]
                    results[name] = ([r[0] for r in rounds], [r[1] for r in rounds])
            finally:
                host.stop()
            gui_ms, gui_kib = results["vesk-ui"]
            base_ms, base_kib = results["baseline"]
            print(f"{host.name}:")
            print(f"  show -> icon: vesk-ui p50 {statistics.median(gui_ms):.1f} ms, max "
                  f"{max(gui_ms):.1f} ms; baseline p50 {statistics.median(base_ms):.1f} ms "
                  f"(ratio {statistics.median(gui_ms) / statistics.median(base_ms):.2f})")
            print(f"  private memory 3 s after: vesk-ui {statistics.median(gui_kib) / 1024:.1f} "
                  f"MiB; baseline {statistics.median(base_kib) / 1024:.1f} MiB (ratio "
                  f"{statistics.median(gui_kib) / statistics.median(base_kib):.2f})")
    finally:
        remove_sandbox_users()


if __name__ == "__main__":
    main()

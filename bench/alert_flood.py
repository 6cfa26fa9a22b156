"""A flood of never-seen programs against the GUI: the real daemon (the engine
harness) alerts about each program that connects once, the installed vesk-ui
(on an X server of the sandbox, as root's GUI) asks about them. Printed: the
alert dialogs on screen, the GUI's private memory before and after the flood,
and how long the next question takes to come once one is answered by keyboard.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/alert_flood.py
VESK_ROUNDS sets the number of programs (5,000).
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from test_monitor import CONFIG, CONFIGURED, HARNESS, PROGRAMS  # noqa: E402
from vesk_system import (INSTALL_DIR, PEER, VESKCTL, Daemon, SyslogListener,  # noqa: E402
                         compile_c, start_peer_server, user_folder, wait_until)

ROUNDS = int(os.environ.get("VESK_ROUNDS", 5000))
DISPLAY = ":43"
FIFO = f"{user_folder()}/VeskFIFO"

CONNECT_ONCE = r"""
int main(int argc, char **argv) {
    struct sockaddr_storage peer;
    socklen_t length = address_of(argv[1], 8000, &peer);
    int s = socket(peer.ss_family, SOCK_STREAM, 0);
    connect(s, (struct sockaddr *)&peer, length);
    return 0;
}
"""


def x(*argv):
    return subprocess.run(list(argv), env={"DISPLAY": DISPLAY, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True)


def private_mb(pid):
    """The process's private memory (clean and dirty), in MB."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        kb = sum(int(line.split()[1]) for line in rollup
                 if line.startswith(("Private_Clean:", "Private_Dirty:")))
    return kb / 1024


def alerts_on_screen():
    """The visible alert dialogs: (window, its title)."""
    found = x("xdotool", "search", "--onlyvisible", "--name", "^Korvel Vesk Guard").stdout.split()
    shown = []
    for window in found:
        size = x("xdotool", "getwindowgeometry", window).stdout
        if "Geometry: 420x220" in size:
            shown.append((window, x("xdotool", "getwindowname", window).stdout.strip()))
    return shown


def waiting(title):
    match = re.search(r"\((\d+) more waiting\)", title)
    return int(match.group(1)) if match else 0


def main():
    SyslogListener()
    server = start_peer_server()
    os.makedirs(PROGRAMS, exist_ok=True)
    compile_c(CONNECT_ONCE, "/tmp/connect-once")
    with open("/tmp/config.xml", "w") as xml:
        xml.write(CONFIGURED)
    subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml", CONFIG], check=True)
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-ac", "-nolisten",
                             "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: x("xdpyinfo").returncode == 0, 10, "the X server")
    gui = subprocess.Popen([f"{INSTALL_DIR}/vesk-ui"],
                           env={"DISPLAY": DISPLAY, "HOME": "/root", "PATH": "/usr/bin:/bin",
                                "LANG": "C.UTF-8"},
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon = None
    try:
        wait_until(lambda: os.path.exists(FIFO), 15, "the GUI's pipe")
        daemon = Daemon("/tmp/harness.out", program=HARNESS)
        time.sleep(2)  # the engine's first rebuild
        before = private_mb(gui.pid)
        started = time.monotonic()
        for index in range(ROUNDS):
            path = f"{PROGRAMS}/flood{index}"
            shutil.copy("/tmp/connect-once", path)
            subprocess.run([path, PEER])
        spawned = time.monotonic() - started
        # Asked: one on screen, the rest waiting; read until the count stays
        # put for five seconds.
        asked, steady, deadline = -1, time.monotonic(), time.monotonic() + 180
        while time.monotonic() < deadline and time.monotonic() - steady < 5:
            shown = alerts_on_screen()
            now = 1 + waiting(shown[0][1]) if shown else 0
            if now != asked:
                asked, steady = now, time.monotonic()
            time.sleep(0.5)
        on_screen = alerts_on_screen()
        after = private_mb(gui.pid)
        # Three answered by keyboard: the time until the next question is up.
        nexts = []
        for _ in range(3):
            window, title = alerts_on_screen()[0]
            left = waiting(title)
            x("xdotool", "windowfocus", "--sync", window)
            answered = time.monotonic()
            x("xdotool", "key", "space")
            wait_until(lambda: alerts_on_screen() and
                       waiting(alerts_on_screen()[0][1]) == left - 1, 10, "the next alert")
            nexts.append((time.monotonic() - answered) * 1000)
        print(f"{ROUNDS} never-seen programs, each connecting once ({spawned:.1f} s to run "
              f"them), the real daemon alerting, vesk-ui asking:")
        print(f"  programs asked about: {asked} of {ROUNDS}; alert dialogs on screen: "
              f"{len(on_screen)}; the GUI still runs: {gui.poll() is None}")
        for line in daemon.debug_text().splitlines():
            if "dropped" in line or "gave up" in line:
                print(f"  daemon: {line.strip()}")
                break
        print(f"  GUI private memory: {before:.1f} MB before the flood, {after:.1f} MB with "
              f"every alert asked or waiting (+{after - before:.1f} MB, "
              f"{(after - before) * 1024 / ROUNDS:.2f} KB an alert)")
        print("  an answer by keyboard -> the next question on screen: " +
              ", ".join(f"{value:.0f} ms" for value in nexts) +
              " (xdotool's polling included)")
    finally:
        if daemon is not None:
            daemon.stop()
        gui.kill()
        xvfb.kill()
        server.kill()


if __name__ == "__main__":
    main()

"""The GUI's show: from the daemon's show command to the tray icon docked in a
real tray host, and the GUI's resident memory once idle, beside the least Qt
program with a tray icon measured the same way in the same run.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/gui_show.py
Xvfb and trayer run in the sandbox. Each round starts the installed vesk-ui
hidden (its pipe made), writes the show command into its pipe as the daemon
does, and polls the tray host's embedded windows every millisecond until the
icon is docked; then it waits 3 s and reads VmRSS. The baseline gets a line on
its standard input instead.
"""

import os
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from vesk_system import FIFO, INSTALL_DIR, user_folder, wait_until  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "10"))
DISPLAY = ":43"
ENV = {"DISPLAY": DISPLAY, "PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}
BASELINE = os.path.join(os.environ["VESK_BUILD_DIR"], "bench", "tray_baseline")


def docked_count(trayer_windows):
    """The windows embedded in the tray host's windows."""
    count = 0
    for window in trayer_windows:
        tree = subprocess.run(["xwininfo", "-children", "-id", window], env=ENV,
                              capture_output=True, text=True).stdout
        count += sum(1 for line in tree.splitlines() if line.strip().startswith("0x"))
    return count


def trayer_windows():
    return subprocess.run(["xdotool", "search", "--class", "trayer"], env=ENV,
                          capture_output=True, text=True).stdout.split()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(start, show):
    """(ms from show to docked, KiB resident when idle) of one round."""
    windows = trayer_windows()
    before = docked_count(windows)
    process = start()
    shown = show(process)
    while docked_count(windows) <= before:
        if time.monotonic() - shown > 20:
            raise SystemExit("the icon never docked")
    docked = time.monotonic()
    time.sleep(3)
    rss = rss_kib(process.pid)
    process.kill()
    process.wait()
    wait_until(lambda: docked_count(windows) <= before, 10, "the icon to go")
    return (docked - shown) * 1000, rss


def start_gui():
    user_folder()  # root's, as the daemon makes it
    if os.path.exists(FIFO):
        os.unlink(FIFO)
    process = subprocess.Popen([f"{INSTALL_DIR}/vesk-ui"], env=ENV, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(FIFO), 10, "the GUI's pipe")
    time.sleep(1)  # started and idle, as when the daemon's command comes
    return process


def show_gui(_process):
    record = bytearray(1432)
    struct.pack_into("<i", record, 16, 5)  # the show command
    with open(FIFO, "wb") as pipe:
        shown = time.monotonic()
        pipe.write(record)
    return shown


def start_baseline():
    process = subprocess.Popen([BASELINE], env=ENV, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    return process


def show_baseline(process):
    shown = time.monotonic()
    process.stdin.write(b"show\n")
    process.stdin.flush()
    return shown


def main():
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-ac", "-nolisten",
                             "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: subprocess.run(["xdpyinfo"], env=ENV, capture_output=True).returncode == 0,
               10, "the X server")
    trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                               "request", "--height", "24"], env=ENV,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(trayer_windows, 20, "the tray host")
    results = {}
    try:
        for name, start, show in (("vesk-ui", start_gui, show_gui),
                                  ("baseline", start_baseline, show_baseline)):
            rounds = [measure(start, show) for _ in range(ROUNDS)]
            results[name] = ([r[0] for r in rounds], [r[1] for r in rounds])
    finally:
        trayer.kill()
        xvfb.kill()
    gui_ms, gui_rss = results["vesk-ui"]
    base_ms, base_rss = results["baseline"]
    print(f"{ROUNDS} rounds each, Xvfb and trayer in the sandbox")
    print(f"show command -> icon docked: vesk-ui p50 {statistics.median(gui_ms):.1f} ms, "
          f"max {max(gui_ms):.1f} ms; baseline p50 {statistics.median(base_ms):.1f} ms "
          f"(ratio {statistics.median(gui_ms) / statistics.median(base_ms):.2f})")
    print(f"resident memory 3 s after: vesk-ui {statistics.median(gui_rss) / 1024:.1f} MiB; "
          f"baseline {statistics.median(base_rss) / 1024:.1f} MiB "
          f"(ratio {statistics.median(gui_rss) / statistics.median(base_rss):.2f})")


if __name__ == "__main__":
    main()

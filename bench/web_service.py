"""The web service on a desktop-like machine: the real daemon (its web API with
the protected session's callbacks, the PC log's facts read from this machine),
300 other processes, and a desktop user whose browser runs (so the PC log's
proxy is read with dconf as that user, its language from the browser's
environment). build/bench/web_bench then times "hello" and "get_pclog" as a
bank's page sends them at 1, 16 and 32 clients, beside its threaded reference
answering the same bytes with the daemon's own certificate.

Before that, once the browser's start has settled, right after the programs
are written anew (as an upgrade's unpacking writes them) and the daemon
started, the first "hello" requests are timed beside later ones: "hello"
checks the programs against their manifest.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/web_service.py
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from vesk_system import (  # noqa: E402
    BANK_ORIGIN, INSTALL_DIR, Daemon, add_sandbox_users, cpu_ticks, headless_chromium,
    remove_sandbox_users, wait_until)
from test_web import request  # noqa: E402

USER, UID, GROUP_ID = "alice", 2001, 4711
HOME = f"/tmp/home/{USER}"
BENCH = os.path.join(os.environ.get("VESK_BUILD_DIR", "build"), "bench", "web_bench")


def reinstall():
    """Each program of the manifest written anew: a new file renamed over it."""
    with open(f"{INSTALL_DIR}/ConfigFile/programs.sha256") as manifest:
        names = [line.split("  ", 1)[1].strip() for line in manifest if "  " in line]
    for name in names:
        path = f"{INSTALL_DIR}/{name}"
        shutil.copy2(path, path + ".new")
        os.rename(path + ".new", path)
    return len(names)


def busy_ticks(uid, seconds):
    """The CPU ticks the user's processes take over that many seconds."""
    def ticks():
        total = 0
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.stat(f"/proc/{pid}").st_uid == uid:
                    total += cpu_ticks(pid)
            except OSError:
                continue  # ended meanwhile
        return total
    before = ticks()
    time.sleep(seconds)
    return ticks() - before


def timed_hellos(count):
    times = []
    for _ in range(count):
        started = time.monotonic()
        answer = request("/VESK2/hello?callback=cb")[2]
        times.append((time.monotonic() - started) * 1000)
        assert answer == 'cb({"result":"ACK"})', answer
    return times


def main():
    add_sandbox_users({USER: UID}, GROUP_ID)
    os.makedirs(HOME, exist_ok=True)
    os.chown(HOME, UID, UID)
    as_user = ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups"]
    others = [subprocess.Popen(["sleep", "3600"]) for _ in range(300)]
    browser = subprocess.Popen(
        as_user + headless_chromium(HOME, "about:blank"),
        env={"HOME": HOME, "PATH": "/usr/bin:/bin", "LANG": "ko_KR.UTF-8", "USER": USER},
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    # The browser's start takes both cores for seconds: the hellos after the
    # install are timed once it has settled, as the later ones are.
    wait_until(lambda: "chromium" in subprocess.run(["ps", "-u", str(UID), "-o", "comm="],
                                                    capture_output=True, text=True).stdout,
               30, "the user's browser")
    wait_until(lambda: busy_ticks(UID, 1.0) < 5, 60, "the user's browser to settle")
    programs = reinstall()
    daemon = Daemon("/tmp/daemon.out")
    try:
        wait_until(lambda: subprocess.run(["ss", "-ltnH", "sport = 55920"], capture_output=True,
                                          text=True).stdout, 30, "the web service")
        during = timed_hellos(20)
        daemon.wait_ready(timeout=30)
        daemon.wait_certificates()
        first = timed_hellos(20)
        time.sleep(3)
        later = timed_hellos(20)
        print(f"hello after {programs} programs were written anew and the daemon started:")
        for label, times in (("the first 20, during the start's certificate pass", during),
                             ("the next 20, once it ended", first), ("20 more, 3 s later", later)):
            print(f"  {label}: p50 {statistics.median(times):.2f} ms (the first "
                  f"{times[0]:.2f} ms, max {max(times):.2f} ms); / the last 20 p50 "
                  f"{statistics.median(times) / statistics.median(later):.2f}x")
        print("desktop-like: 300 other processes, a desktop user's headless Chromium")
        sys.stdout.flush()
        subprocess.run([BENCH, "55920", BANK_ORIGIN], check=True)
    finally:
        daemon.stop()
        browser.kill()
        for other in others:
            other.kill()
        remove_sandbox_users()


if __name__ == "__main__":
    main()

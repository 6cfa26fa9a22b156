"""Session start: from a page's "initForML" answer to both chains holding the
configured rules, over 40 sessions, beside one atomic rebuild of the same rules
measured in the same run.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/session_start.py
The initForML request itself is timed too (it waits for the
engine's start). Each session is a client process (the "browser") that calls initForML on the
real installed daemon and stays; the chains are polled with iptables -S (a
poll costs a few milliseconds, which bounds the resolution). The client is then
killed and the session's end awaited, so every start is a start from idle: the
engine thread, its listener and the chains are all set up again.
"""

import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from vesk_system import BANK_PAGE, INSTALL_DIR, VESKCTL, Daemon, wait_until  # noqa: E402
from test_engine import CONFIGURED, INPUT_RULES, OUTPUT_RULES, chain  # noqa: E402

SESSIONS = int(os.environ.get("SESSIONS", "40"))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def atomic_rebuild_ms():
    """One iptables-restore transaction of the same rules into scratch chains."""
    rules = [r.replace("vesk-input", "bench-in") for r in INPUT_RULES] + \
            [r.replace("vesk-output", "bench-out") for r in OUTPUT_RULES]
    text = "*filter\n:bench-in - [0:0]\n:bench-out - [0:0]\n" + "\n".join(rules) + "\nCOMMIT\n"
    times = []
    for _ in range(20):
        start = time.monotonic()
        subprocess.run(["iptables-restore", "-w", "--noflush"], input=text, text=True, check=True)
        times.append((time.monotonic() - start) * 1000)
    subprocess.run(["iptables", "-w", "-F", "bench-in"], check=True)
    subprocess.run(["iptables", "-w", "-F", "bench-out"], check=True)
    subprocess.run(["iptables", "-w", "-X", "bench-in"], check=True)
    subprocess.run(["iptables", "-w", "-X", "bench-out"], check=True)
    return statistics.median(times)


def main():
    with open("/tmp/config.xml", "w") as xml:
        xml.write(CONFIGURED)
    subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml",
                    f"{INSTALL_DIR}/ConfigFile/config.xml"], check=True)
    daemon = Daemon("/tmp/daemon.out")
    daemon.wait_ready(timeout=30)
    requests, starts, totals, ends = [], [], [], []
    try:
        for _ in range(SESSIONS):
            # Started by a shell, as a desktop starts a browser: the client is
            # the topmost process of its program, so it is the session's browser.
            client = subprocess.Popen(
                ["sh", "-c", '"$@" & echo $!; wait', "sh", sys.executable, "-c", BANK_PAGE,
                 f"{INSTALL_DIR}/ConfigFile/ca-certificate2.crt", "1", "stay"],
                stdout=subprocess.PIPE, text=True, start_new_session=True)
            browser = int(client.stdout.readline())
            asked = float(client.stdout.readline())
            answered = float(client.stdout.readline())
            requests.append((answered - asked) * 1000)
            while not (chain("vesk-input") == INPUT_RULES and chain("vesk-output") == OUTPUT_RULES):
                if time.monotonic() - answered > 30:
                    raise SystemExit("the session's rules never came")
            starts.append((time.monotonic() - answered) * 1000)
            totals.append((time.monotonic() - asked) * 1000)
            os.kill(browser, signal.SIGKILL)
            killed = time.monotonic()
            client.wait()
            wait_until(lambda: chain("vesk-input") in ([], None), 10, "the session's end")
            ends.append((time.monotonic() - killed) * 1000)
    finally:
        daemon.stop()
    rebuild = atomic_rebuild_ms()
    print(f"{SESSIONS} sessions, {len(INPUT_RULES) + len(OUTPUT_RULES)} rules in the two chains")
    print(f"initForML request, sent -> answered (TLS included):          "
          f"p50 {percentile(requests, 0.5):.1f} ms, p99 {percentile(requests, 0.99):.1f} ms")
    print(f"session start, initForML answer -> both chains hold their rules: "
          f"p50 {percentile(starts, 0.5):.1f} ms, p99 {percentile(starts, 0.99):.1f} ms")
    print(f"whole start, initForML sent -> both chains hold their rules:    "
          f"p50 {percentile(totals, 0.5):.1f} ms, p99 {percentile(totals, 0.99):.1f} ms")
    print(f"session end, browser killed -> chains empty:                     "
          f"p50 {percentile(ends, 0.5):.1f} ms, p99 {percentile(ends, 0.99):.1f} ms")
    print(f"one atomic rebuild of the same rules (iptables-restore): {rebuild:.1f} ms; "
          f"whole start p50 = {percentile(totals, 0.5) / rebuild:.1f}x one rebuild")


if __name__ == "__main__":
    main()

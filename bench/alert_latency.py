"""The person's side of the firewall: from a new connection of a program the
engine has never seen to its alert dialog on the screen, and from the person's
Block to the kernel dropping that program's next connection.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/alert_latency.py
The real daemon and vesk-ui run under Xvfb with trayer, started by a page's
session as in the journey test; a server waits in a network namespace. Each
round starts a new program (a copy of bash under a new name) that connects;
the alert is found by polling the X server (xdotool, a few ms per poll), Block
is clicked through the X server, and the same program keeps connecting every
50 ms: the second figure ends when the engine's DROP rule for one of those
connections is in the chain (iptables -S, a few ms per poll), so it includes up
to 50 ms of waiting for the next connection.
"""

import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
import test_journey  # noqa: E402
from test_engine import chain  # noqa: E402
from test_gui import as_user, geometry, tray_icon, user_env, x  # noqa: E402
from test_journey import alert_window, app  # noqa: E402
from vesk_system import PEER, Daemon, headless_chromium, wait_until  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "10"))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def connect(name):
    return subprocess.Popen(as_user("alice", [app(name), "-c",
                                              f"exec 3<>/dev/tcp/{PEER}/8000; read -t 3 -u 3"]),
                            env=user_env("alice"))


def refused(name):
    """Whether the program's connect() is refused in the call itself."""
    run = subprocess.run(as_user("alice", [app(name), "-c",
                                           f"(exec 3<>/dev/tcp/{PEER}/8000) && echo connected"]),
                         env=user_env("alice"), capture_output=True, text=True, timeout=10)
    return "connected" not in run.stdout


def main():
    test_journey.Journey.setUpClass()
    daemon = Daemon("/tmp/daemon.out")
    shell = None
    alerts, blocks = [], []
    try:
        daemon.wait_ready(timeout=60)
        daemon.wait_certificates()
        shell = subprocess.Popen(
            as_user("alice", ["sh", "-c", '"$@"; exit $?', "sh"] +
                    headless_chromium("/tmp/home/alice", "http://127.0.0.1:8000/page.html")),
            env=user_env("alice"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        wait_until(tray_icon, 60, "the GUI's tray icon")
        daemon.wait_debug("BackUpDataStruct is Exited with return value :0", timeout=30)
        gated = "Program blocks are refused in the kernel" in daemon.debug_text()
        for round_number in range(ROUNDS):
            name = f"newapp{round_number}"
            app(name)
            started = time.monotonic()
            first = connect(name)
            window = wait_until(alert_window, 30, "the alert")
            alerts.append((time.monotonic() - started) * 1000)
            before = {r for r in chain("vesk-output") or [] if r.endswith("-j DROP")}
            time.sleep(0.3)  # the person reads the question
            left, top = geometry(window)[:2]
            blocked = time.monotonic()
            x("xdotool", "mousemove", str(left + 213), str(top + 166), "click", "1")  # Block
            # The program keeps connecting, every 50 ms, as a busy program does;
            # the figure ends when one of its connects is refused in the call
            # (the program gate) or one of its connections is dropped by a rule.
            attempts = []
            while True:
                if refused(name):
                    break
                attempts.append(connect(name))
                time.sleep(0.05)
                if {r for r in chain("vesk-output") or [] if r.endswith("-j DROP")} - before:
                    break
                if time.monotonic() - blocked > 30:
                    raise SystemExit(f"round {round_number}: no connection of the blocked program "
                                     f"was dropped; alert still open: {alert_window()}; " +
                                     daemon.debug_text()[-1200:])
            blocks.append((time.monotonic() - blocked) * 1000)
            for attempt in [first] + attempts:
                attempt.wait(10)
    finally:
        if shell is not None:
            os.killpg(shell.pid, signal.SIGKILL)
            shell.wait()
        daemon.stop()
        test_journey.Journey.tearDownClass()
    print(f"{ROUNDS} programs never seen before, real daemon and vesk-ui under Xvfb and trayer")
    print(f"new connection -> alert dialog on the screen: p50 {percentile(alerts, 0.5):.0f} ms, "
          f"p99 {percentile(alerts, 0.99):.0f} ms (mean {statistics.mean(alerts):.0f} ms)")
    print(f"Block clicked -> the program's next connect() refused by the gate "
          f"({'attached' if gated else 'not attached: dropped by a rule'}): "
          f"p50 {percentile(blocks, 0.5):.0f} ms, p99 {percentile(blocks, 0.99):.0f} ms")


if __name__ == "__main__":
    main()

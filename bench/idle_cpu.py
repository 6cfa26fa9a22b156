"""CPU used by an idle daemon with the firewall engine running, over 10 seconds.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/idle_cpu.py
It starts the engine harness (the daemon with a protected session), waits for
the first rebuild, and reads the process's CPU time (all threads and the
connection-tracking child) before and after 10 idle seconds.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from vesk_system import Daemon, PipeReader, cpu_ticks, wait_until  # noqa: E402

HARNESS = os.path.join(os.environ["VESK_BUILD_DIR"], "tests/system/vesk-engine-harness")
TICKS = os.sysconf("SC_CLK_TCK")


def listener_pid():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe").endswith("/vesk-conntrack"):
                    return int(entry)
            except OSError:
                pass
    return None


gui = PipeReader()
daemon = Daemon("/tmp/harness.out", program=HARNESS)
gui.read_records(timeout=15)
wait_until(lambda: daemon.debug_count("SIGUSR1 signal received") >= 1, 15, "the first rebuild")
child = wait_until(listener_pid, 10, "the listener")
time.sleep(1)
before = (cpu_ticks(daemon.pid), cpu_ticks(child))
time.sleep(10)
after = (cpu_ticks(daemon.pid), cpu_ticks(child))
daemon.stop()
print(f"idle 10 s with the engine running: daemon {after[0] - before[0]} ticks, "
      f"listener {after[1] - before[1]} ticks ({TICKS} ticks = 1 s of CPU)")

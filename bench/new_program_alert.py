"""From a new program's connect() to the engine's alert record on the GUI's pipe,
with the real daemon (the engine harness: a protected session from the start)
and real connection tracking, on a machine with 300 other processes and 1,000
idle sockets held by another process.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/new_program_alert.py
Each round copies a small C program under a new name (a program the engine has
never seen) that reads CLOCK_MONOTONIC right before connect() to a server in a
network namespace, over IPv4 and IPv6 in turns; a reader of the GUI's pipe, a
small C program of its own (as the GUI is a process of its own), stamps each
record's arrival from the same clock. A
round's alert is the one that names its program (the first program after the
engine's start counts like any other); rounds without it within two seconds are
counted as lost. Then bursts: eight new programs started at once, each ending
right after its connect(). In the same run, before the daemon starts, the same
programs' connect() alone, and again after it ended: how long connect() takes
with the daemon running beside how long it takes without.
"""

import os
import queue
import struct
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from test_monitor import CONFIG, CONFIGURED, HARNESS, chain, listener_pids  # noqa: E402
from vesk_system import (FIFO, PEER, PEER6, RECORD_SIZE, VESKCTL, Daemon, PipeReader,  # noqa: E402
                         SyslogListener, compile_c, parse_record, start_peer_server, wait_until)

ROUNDS = int(os.environ.get("VESK_ROUNDS", 200))
BURSTS, BURST = int(os.environ.get("VESK_BURSTS", 25)), 8
PROGRAMS = "/tmp/progs"
MSG_PROGRAM_ALERT, MSG_READY = 11, 31

CONNECTOR = r"""
#include <stdio.h>
#include <time.h>
#include <unistd.h>
/* Prints when connect() began and how long it took (seconds); stays a second
   unless told to end at once. */
int main(int argc, char **argv) {
    struct sockaddr_storage peer;
    socklen_t length = address_of(argv[1], 8000, &peer);
    int s = socket(peer.ss_family, SOCK_STREAM, 0);
    struct timespec now, after;
    clock_gettime(CLOCK_MONOTONIC, &now);
    connect(s, (struct sockaddr *)&peer, length);
    clock_gettime(CLOCK_MONOTONIC, &after);
    printf("%ld.%09ld %.9f\n", (long)now.tv_sec, now.tv_nsec,
           (after.tv_sec - now.tv_sec) + (after.tv_nsec - now.tv_nsec) / 1e9);
    fflush(stdout);
    if (argc < 3)
        sleep(1);
    return 0;
}
"""

# The GUI's end of the pipe: each record as it arrives, after its arrival time
# (CLOCK_MONOTONIC, a double) on standard output. Opened for writing too, so
# that a read waits for the next record instead of finding no writer.
PIPE_PROBE = r"""
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
    int fd = open(argv[1], O_RDWR);
    char record[RECORD_SIZE];
    size_t have = 0;
    for (;;) {
        ssize_t count = read(fd, record + have, sizeof record - have);
        if (count <= 0)
            return 1;
        have += count;
        if (have < sizeof record)
            continue;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double arrived = now.tv_sec + now.tv_nsec / 1e9;
        fwrite(&arrived, sizeof arrived, 1, stdout);
        fwrite(record, sizeof record, 1, stdout);
        fflush(stdout);
        have = 0;
    }
}
""".replace("RECORD_SIZE", str(RECORD_SIZE))

IDLE_SOCKETS = r"""
import socket, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1024)
held = []
for _ in range(500):
    client = socket.create_connection(server.getsockname())
    held += [client, server.accept()[0]]
print("ready", flush=True)
time.sleep(3600)
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def stamp_alerts(probe, stamps):
    """Puts the arrival time and program name of each alert record the probe
    saw on stamps."""
    while True:
        data = probe.stdout.read(8 + RECORD_SIZE)
        if len(data) < 8 + RECORD_SIZE:
            return
        record = parse_record(data[8:])
        if record["type"] == MSG_PROGRAM_ALERT:
            stamps.put((struct.unpack("d", data[:8])[0], record["name"]))


def alert_of(stamps, name, timeout):
    """The arrival of the alert that names the program; None when it does not
    come in time."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            arrived, alerted = stamps.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None
        if alerted == name:
            return arrived


def run_connector(name, address, end_at_once=False):
    """Starts a new program of that name; (its connect()'s start, its duration)."""
    path = f"{PROGRAMS}/{name}"
    shutil.copy("/tmp/connector", path)
    program = subprocess.Popen([path, address] + (["now"] if end_at_once else []),
                               stdout=subprocess.PIPE, text=True)
    return program


def read_times(program):
    started, took = program.stdout.readline().split()
    return float(started), float(took) * 1000


def connect_times(count, prefix):
    """connect() alone of new programs, in turns over both families (ms)."""
    took = []
    for index in range(count):
        for address in (PEER, PEER6):
            program = run_connector(f"{prefix}{index}{'v6' if ':' in address else ''}", address,
                                    True)
            took.append(read_times(program)[1])
            program.wait()
    return took


def line(label, values):
    return (f"  {label}: p50 {statistics.median(values):.3f} ms, p99 {percentile(values, 0.99):.3f} "
            f"ms, max {max(values):.3f} ms ({len(values)})")


def main():
    SyslogListener()
    server = start_peer_server()
    os.makedirs(PROGRAMS, exist_ok=True)
    compile_c(CONNECTOR, "/tmp/connector")
    with open("/tmp/config.xml", "w") as xml:
        xml.write(CONFIGURED)
    subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml", CONFIG], check=True)
    others = [subprocess.Popen(["sleep", "3600"]) for _ in range(300)]
    idle = subprocess.Popen([sys.executable, "-c", IDLE_SOCKETS], stdout=subprocess.PIPE)
    idle.stdout.readline()
    # The baseline: the same programs' connect() with no daemon.
    alone = connect_times(ROUNDS // 2, "alone")
    compile_c(PIPE_PROBE, "/tmp/pipe-probe")
    gui = PipeReader()
    stamps, probe, stamper = queue.Queue(), None, None
    daemon = Daemon("/tmp/harness.out", program=HARNESS)
    try:
        assert [r["type"] for r in gui.read_records(timeout=15)] == [MSG_READY]
        wait_until(lambda: "-A vesk-input -m conntrack --ctstate NEW" in chain("vesk-input"), 15,
                   "the first rebuild")
        wait_until(listener_pids, 10, "the listener child")
        latencies, lost = {PEER: [], PEER6: []}, {PEER: 0, PEER6: 0}
        connects = []
        first = None
        # From here on the probe is the GUI's end of the pipe.
        probe = subprocess.Popen(["/tmp/pipe-probe", FIFO], stdout=subprocess.PIPE)
        stamper = threading.Thread(target=stamp_alerts, args=(probe, stamps), daemon=True)
        stamper.start()
        time.sleep(0.2)
        gui.close()
        gui = None
        for index in range(ROUNDS):
            for address in (PEER, PEER6):
                name = f"newprog{index}{'v6' if ':' in address else ''}"
                program = run_connector(name, address)
                started, took = read_times(program)
                connects.append(took)
                arrived = alert_of(stamps, name, 2.0)
                if arrived is None:
                    lost[address] += 1
                else:
                    latencies[address].append((arrived - started) * 1000)
                    if first is None:
                        first = latencies[address][-1]
                program.wait()
        # Bursts: programs that connect at once and end at once.
        burst, burst_lost = [], 0
        for index in range(BURSTS):
            programs = [(f"burst{index}x{n}", run_connector(f"burst{index}x{n}",
                                                              PEER if n % 2 else PEER6, True))
                        for n in range(BURST)]
            starts = {name: read_times(program)[0] for name, program in programs}
            pending, deadline = set(starts), time.monotonic() + 2.0
            while pending and time.monotonic() < deadline:
                try:
                    arrived, alerted = stamps.get(timeout=max(0.0, deadline - time.monotonic()))
                except queue.Empty:
                    break
                if alerted in pending:
                    pending.discard(alerted)
                    burst.append((arrived - starts[alerted]) * 1000)
            burst_lost += len(pending)
            for _, program in programs:
                program.wait()
        with_daemon = connect_times(ROUNDS // 2, "beside")
        # The baseline in the same run: the netstat pipeline the engine used to
        # run for each event, on a new program's live connection.
        netstat = []
        for index in range(10):
            program = run_connector(f"netstatprog{index}", PEER)
            program.stdout.readline()
            started = time.monotonic()
            found = subprocess.run(
                ["sh", "-c", "netstat -apn | grep -v unix | grep 10.99.0.2 | grep netstatprog"],
                capture_output=True).returncode == 0
            if found:
                netstat.append((time.monotonic() - started) * 1000)
            program.wait()
        traced = "The connect tracer is attached" in daemon.debug_text()
        # The baseline again once the daemon has ended: what the machine does
        # meanwhile weighs on both sides.
        daemon.signal(signal.SIGTERM)
        daemon.wait(15)
        alone_after = connect_times(ROUNDS // 2, "after")
        print(f"new program's connect() to its alert record, {ROUNDS} programs over IPv4 and "
              f"{ROUNDS} over IPv6 in turns, 300 other processes, 1,000 idle sockets; connect "
              f"tracer {'attached' if traced else 'not loaded: /proc alone'}:")
        if first is not None:
            print(f"  the first program after the engine's start: {first:.2f} ms (counted below)")
        for address, label in ((PEER, "IPv4"), (PEER6, "IPv6")):
            if latencies[address]:
                print(line(label, latencies[address]) + f"; alerts lost: {lost[address]}")
            else:
                print(f"  {label}: no alert arrived; alerts lost: {lost[address]}")
        every = latencies[PEER] + latencies[PEER6]
        if every:
            print(line("both", every))
        if burst:
            print(line(f"bursts of {BURST} programs ending at once, {BURSTS} bursts", burst) +
                  f"; alerts lost: {burst_lost}")
        print(line("connect() of a new program, no daemon yet", alone))
        print(line("connect() of a new program, the daemon running", with_daemon))
        print(line("connect() of a new program, the daemon ended", alone_after))
        print(f"  connect() with / without the daemon, p50: "
              f"{statistics.median(with_daemon) / statistics.median(alone + alone_after):.2f}x")
        if netstat and every:
            print(f"  netstat pipeline alone: p50 {statistics.median(netstat):.2f} ms "
                  f"({len(netstat)} of 10 found); netstat / alert p50 "
                  f"{statistics.median(netstat) / statistics.median(every):.0f}x")
    finally:
        daemon.stop()
        if probe is not None:
            probe.kill()
        if gui is not None:
            gui.close()
        idle.kill()
        for other in others:
            other.kill()
        server.kill()


if __name__ == "__main__":
    main()

"""From a new program's connect() to the engine's alert record on the GUI's pipe,
with the real daemon (the engine harness: a protected session from the start)
and real connection tracking, on a machine with 300 other processes and 1,000
idle sockets held by another process.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/new_program_alert.py
Each round copies a small C program under a new name (a program the engine has
never seen) that reads CLOCK_MONOTONIC right before connect() to a server in a
network namespace, over IPv4 and IPv6 in turns; a thread of its own watches the
pipe with select() and reads each record's arrival from the same clock. A
round's alert is the one that names its program; rounds without it within two
seconds are counted as lost.
"""

import os
import queue
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from test_monitor import CONFIG, CONFIGURED, HARNESS, chain, listener_pids  # noqa: E402
from vesk_system import (PEER, PEER6, RECORD_SIZE, VESKCTL, Daemon, PipeReader,  # noqa: E402
                         SyslogListener, compile_c, parse_record, start_peer_server, wait_until)

ROUNDS = int(os.environ.get("VESK_ROUNDS", 100))
PROGRAMS = "/tmp/progs"
MSG_PROGRAM_ALERT, MSG_READY = 11, 31

CONNECTOR = r"""
#include <stdio.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
    struct sockaddr_storage peer;
    socklen_t length = address_of(argv[1], 8000, &peer);
    int s = socket(peer.ss_family, SOCK_STREAM, 0);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    connect(s, (struct sockaddr *)&peer, length);
    printf("%ld.%09ld\n", (long)now.tv_sec, now.tv_nsec);
    fflush(stdout);
    sleep(1);
    return 0;
}
"""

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


def stamp_alerts(fd, stamps, stop):
    """Puts the arrival time and program name of each alert record on stamps,
    read as it comes (select() on the pipe), apart from the rounds' own waiting."""
    buffer = b""
    while not stop.is_set():
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        arrived = time.monotonic()
        try:
            buffer += os.read(fd, RECORD_SIZE * 8)
        except BlockingIOError:
            continue
        while len(buffer) >= RECORD_SIZE:
            record = parse_record(buffer[:RECORD_SIZE])
            buffer = buffer[RECORD_SIZE:]
            if record["type"] == MSG_PROGRAM_ALERT:
                stamps.put((arrived, record["name"]))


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
    gui = PipeReader()
    stamps, stop = queue.Queue(), threading.Event()
    stamper = threading.Thread(target=stamp_alerts, args=(gui.fd, stamps, stop))
    daemon = Daemon("/tmp/harness.out", program=HARNESS)
    try:
        assert [r["type"] for r in gui.read_records(timeout=15)] == [MSG_READY]
        wait_until(lambda: "-A vesk-input -m conntrack --ctstate NEW" in chain("vesk-input"), 15,
                   "the first rebuild")
        wait_until(listener_pids, 10, "the listener child")
        latencies, lost = {PEER: [], PEER6: []}, {PEER: 0, PEER6: 0}
        first = None
        stamper.start()
        for index in range(ROUNDS):
            for address in (PEER, PEER6):
                name = f"newprog{index}{'v6' if ':' in address else ''}"
                path = f"{PROGRAMS}/{name}"
                shutil.copy("/tmp/connector", path)
                program = subprocess.Popen([path, address], stdout=subprocess.PIPE, text=True)
                started = float(program.stdout.readline())
                arrived = alert_of(stamps, name, 2.0)
                if arrived is None:
                    lost[address] += 1
                elif first is None:
                    # The engine's first attribution after its start reads every process.
                    first = (arrived - started) * 1000
                else:
                    latencies[address].append((arrived - started) * 1000)
                program.wait()
        # The baseline in the same run: the netstat pipeline the engine used to
        # run for each event, on a new program's live connection.
        netstat = []
        for index in range(10):
            path = f"{PROGRAMS}/netstatprog{index}"
            shutil.copy("/tmp/connector", path)
            program = subprocess.Popen([path, PEER], stdout=subprocess.PIPE, text=True)
            program.stdout.readline()
            started = time.monotonic()
            found = subprocess.run(
                ["sh", "-c", "netstat -apn | grep -v unix | grep 10.99.0.2 | grep netstatprog"],
                capture_output=True).returncode == 0
            if found:
                netstat.append((time.monotonic() - started) * 1000)
            program.wait()
        traced = "The connect tracer is attached" in daemon.debug_text()
        print(f"new program's connect() to its alert record, {ROUNDS} programs over IPv4 and "
              f"{ROUNDS} over IPv6 in turns, 300 other processes, 1,000 idle sockets; connect "
              f"tracer {'attached' if traced else 'not loaded: /proc alone'}:")
        if first is not None:
            print(f"  the first program after the engine's start: {first:.2f} ms")
        for address, label in ((PEER, "IPv4"), (PEER6, "IPv6")):
            values = latencies[address]
            if not values:
                print(f"  {label}: no alert arrived; alerts lost: {lost[address]}")
                continue
            print(f"  {label}: p50 {statistics.median(values):.2f} ms, "
                  f"p99 {percentile(values, 0.99):.2f} ms, max {max(values):.2f} ms; "
                  f"alerts lost: {lost[address]}")
        if latencies[PEER] and latencies[PEER6]:
            print(f"  IPv6 / IPv4 p50 {statistics.median(latencies[PEER6]) / statistics.median(latencies[PEER]):.2f}x")
        if netstat and latencies[PEER]:
            print(f"  netstat pipeline alone: p50 {statistics.median(netstat):.2f} ms "
                  f"({len(netstat)} of 10 found); netstat / alert p50 "
                  f"{statistics.median(netstat) / statistics.median(latencies[PEER]):.0f}x")
    finally:
        stop.set()
        if stamper.is_alive():
            stamper.join()
        daemon.stop()
        gui.close()
        idle.kill()
        for other in others:
            other.kill()
        server.kill()


if __name__ == "__main__":
    main()

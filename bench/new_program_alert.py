"""From a new program's connect() to the engine's alert record on the GUI's pipe,
with the real daemon (the engine harness: a protected session from the start)
and real connection tracking, on a machine with 300 other processes and 1,000
idle sockets held by another process.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/new_program_alert.py
Each round copies a small C program under a new name (a program the engine has
never seen) that reads CLOCK_MONOTONIC right before connect() to a server in a
network namespace; a thread of its own watches the pipe with select() and reads
each record's arrival from the same clock. Rounds without an alert within two seconds are
counted as lost.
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
from vesk_system import (RECORD_SIZE, VESKCTL, Daemon, PipeReader, SyslogListener,  # noqa: E402
                         compile_c, parse_record, start_peer_server, wait_until)

ROUNDS = int(os.environ.get("VESK_ROUNDS", 100))
PROGRAMS = "/tmp/progs"
MSG_PROGRAM_ALERT, MSG_READY = 11, 31

CONNECTOR = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
int main(void) {
    struct sockaddr_in peer = {0};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(8000);
    inet_pton(AF_INET, "10.99.0.2", &peer.sin_addr);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    connect(s, (struct sockaddr *)&peer, sizeof peer);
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
    """Puts the arrival time of each alert record on stamps, read as it comes
    (select() on the pipe), apart from the rounds' own waiting."""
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
                stamps.put(arrived)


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
        latencies, lost = [], 0
        stamper.start()
        for index in range(ROUNDS):
            path = f"{PROGRAMS}/newprog{index}"
            shutil.copy("/tmp/connector", path)
            program = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
            started = float(program.stdout.readline())
            try:
                latencies.append((stamps.get(timeout=2.0) - started) * 1000)
            except queue.Empty:
                lost += 1
            program.wait()
        # The baseline in the same run: the netstat pipeline the engine used to
        # run for each event, on a new program's live connection.
        netstat = []
        for index in range(10):
            path = f"{PROGRAMS}/netstatprog{index}"
            shutil.copy("/tmp/connector", path)
            program = subprocess.Popen([path], stdout=subprocess.PIPE, text=True)
            program.stdout.readline()
            started = time.monotonic()
            found = subprocess.run(
                ["sh", "-c", f"netstat -apn | grep -v unix | grep 10.99.0.2 | grep netstatprog"],
                capture_output=True).returncode == 0
            if found:
                netstat.append((time.monotonic() - started) * 1000)
            program.wait()
        traced = "The connect tracer is attached" in daemon.debug_text()
        print(f"new program's connect() to its alert record, {ROUNDS} programs, "
              f"300 other processes, 1,000 idle sockets; connect tracer "
              f"{'attached' if traced else 'not loaded: /proc alone'}:")
        if latencies:
            # The engine's first attribution after its start reads every process.
            print(f"  the first program after the engine's start: {latencies[0]:.2f} ms")
            latencies = latencies[1:]
            print(f"  p50 {statistics.median(latencies):.2f} ms, "
                  f"p99 {percentile(latencies, 0.99):.2f} ms, "
                  f"max {max(latencies):.2f} ms; alerts lost: {lost}")
            slowest = sorted(range(len(latencies)), key=lambda i: -latencies[i])[:5]
            print("  slowest rounds: " + ", ".join(f"#{i + 1} {latencies[i]:.2f} ms"
                                                   for i in slowest))
            if netstat:
                print(f"  netstat pipeline alone: p50 {statistics.median(netstat):.2f} ms "
                      f"({len(netstat)} of 10 found); netstat / alert p50 "
                      f"{statistics.median(netstat) / statistics.median(latencies):.0f}x")
        else:
            print(f"  no alert arrived; alerts lost: {lost}")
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

#!/usr/bin/python3
"""Runs one system test in a private sandbox.

    sandbox.py BUILD_DIR TEST_SCRIPT [ARGS...]

Outside the sandbox it makes a cgroup of the sandbox's own (the daemon's
program gate attaches there, VESK_GATE_CGROUP) and re-executes itself under
unshare with private mount, net, ipc, pid and uts namespaces. Inside (as PID 1) it puts tmpfs over /tmp,
/var/run and /opt/Korvel (made in an overlay of /opt when the host has none)
and an overlay over /etc whose changes stay in a tmpfs, gives the sandbox a /dev of its own (so that a test
can bind /dev/log), brings loopback up, installs the built tree into
/opt/Korvel/Vesk and runs the test script. Two sandboxes never see each
other's queue, pipe, chains or files, and nothing is left on the host.

Exit status: the test's; 77 (skipped) when not run as root.
"""

import os
import subprocess
import sys
import time

SKIP = 77
DEV_NODES = ("null", "zero", "full", "random", "urandom", "tty")


def run(*argv):
    subprocess.run(argv, check=True)


def private_dev():
    """A tmpfs /dev holding only the host's harmless nodes."""
    run("mkdir", "-p", "/tmp/.host-dev")
    run("mount", "--rbind", "/dev", "/tmp/.host-dev")
    run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/dev")
    for node in DEV_NODES:
        open(f"/dev/{node}", "w").close()
        run("mount", "--bind", f"/tmp/.host-dev/{node}", f"/dev/{node}")
    os.mkdir("/dev/pts")
    run("mount", "--rbind", "/tmp/.host-dev/pts", "/dev/pts")
    os.mkdir("/dev/shm")
    run("mount", "-t", "tmpfs", "tmpfs", "/dev/shm")
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2"),
                         ("ptmx", "pts/ptmx")):
        os.symlink(target, f"/dev/{name}")
    run("umount", "-l", "/tmp/.host-dev")


def private_etc():
    """/etc as an overlay whose changes stay in the sandbox: the daemon writes the
    browsers' managed policies there, and tests add users and policies."""
    layers = "/opt/Korvel/.etc"
    run("mkdir", "-p", layers)
    run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", layers)
    os.makedirs(f"{layers}/upper")
    os.makedirs(f"{layers}/work")
    run("mount", "-t", "overlay", "overlay", "-o",
        f"lowerdir=/etc,upperdir={layers}/upper,workdir={layers}/work", "/etc")


def cgroup_v2_root():
    """The cgroup v2 hierarchy's root from the mount table, or None."""
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields, _, kind = line.partition(" - ")
            parts = fields.split()
            if kind.startswith("cgroup2 ") and parts[3] == "/":
                return parts[4]
    return None


def inside(build_dir, test_argv):
    # Into the sandbox's own cgroup, where the daemon's program gate attaches
    # (never at the root, which would weigh the host's programs).
    gate = os.environ.get("VESK_GATE_CGROUP", "none")
    if gate != "none":
        with open(f"{gate}/cgroup.procs", "w") as procs:
            procs.write("0")
    run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/var/run")
    # /opt/Korvel may be missing on the host: it is made in an overlay of /opt
    # whose changes stay in the sandbox, never on the host.
    if not os.path.isdir("/opt/Korvel"):
        layers = "/var/run/.opt"
        os.makedirs(f"{layers}/upper")
        os.makedirs(f"{layers}/work")
        run("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir=/opt,upperdir={layers}/upper,workdir={layers}/work", "/opt")
        os.mkdir("/opt/Korvel")
    run("mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/opt/Korvel")
    private_etc()
    # A checkout or build tree under /tmp stays reachable at its own path once
    # /tmp is covered: it is bound aside first and back afterwards.
    host_tmp = "/opt/Korvel/.host-tmp"
    os.makedirs(host_tmp)
    run("mount", "--rbind", "/tmp", host_tmp)
    repository = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    kept = [path for path in (repository, build_dir) if path.startswith("/tmp/")]
    subprocess.run(["cmake", "--install", build_dir, "--prefix", "/opt/Korvel/Vesk"],
                   check=True, stdout=subprocess.DEVNULL)
    run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    for path in kept:
        os.makedirs(path, exist_ok=True)
        run("mount", "--rbind", host_tmp + path[len("/tmp"):], path)
    private_dev()
    run("ip", "link", "set", "lo", "up")
    # Clients' ephemeral ports stay below the web service's ports, so a test's
    # own connections never take the ports the service falls back to.
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as ports:
        ports.write("32768 55000")
    env = dict(os.environ, VESK_BUILD_DIR=build_dir)
    test = subprocess.Popen([sys.executable] + test_argv, env=env)
    # As the sandbox's init, it reaps the orphans too (a daemon that an init
    # script started in the background and stopped since).
    while True:
        pid, status = os.wait()
        if pid == test.pid:
            test.returncode = os.waitstatus_to_exitcode(status)
            return test.returncode


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.abspath(sys.argv[1])
    test_argv = [os.path.abspath(sys.argv[2])] + sys.argv[3:]
    if os.environ.get("VESK_IN_SANDBOX") == "1":
        return inside(build_dir, test_argv)
    if os.geteuid() != 0:
        print("system tests need root: skipped", file=sys.stderr)
        return SKIP
    # A cgroup of the sandbox's own: its programs run in it and the daemon's
    # program gate attaches to it; it goes when the sandbox has ended.
    root = cgroup_v2_root()
    cgroup = f"{root}/vesk-sandbox-{os.getpid()}" if root else None
    try:
        os.mkdir(cgroup)
    except (OSError, TypeError):
        cgroup = None
    env = dict(os.environ, VESK_IN_SANDBOX="1", VESK_GATE_CGROUP=cgroup or "none")
    command = ["unshare", "--mount", "--net", "--ipc", "--pid", "--uts", "--fork",
               "--mount-proc", "--propagation", "private", "--",
               sys.executable, os.path.abspath(__file__), build_dir] + test_argv
    try:
        return subprocess.run(command, env=env).returncode
    finally:
        for _ in range(50):
            if cgroup is None:
                break
            try:
                os.rmdir(cgroup)
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.1)  # its last processes are still being reaped


if __name__ == "__main__":
    sys.exit(main())

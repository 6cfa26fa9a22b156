"""Helpers for system tests run inside the sandbox (see sandbox.py).

They drive the real installed programs at their real paths: a syslog listener
on /dev/log, the daemon as a child process with its debug lines captured, the
System V queue through libc, and the GUI's pipe.
"""

import ctypes
import errno
import os
import resource
import socket
import struct
import subprocess
import sys
import threading
import time

INSTALL_DIR = "/opt/Korvel/Vesk"
DAEMON = f"{INSTALL_DIR}/veskdaemon"
VESKCTL = f"{INSTALL_DIR}/veskctl"
DEBUG_LOG = f"{INSTALL_DIR}/Logs/Debug.log"
LOCK_FILE = "/var/run/vesk.pid"
USER_FOLDERS = "/run/korvel-vesk"
FIFO = f"{USER_FOLDERS}/0/VeskFIFO"  # root's GUI's, where the daemon writes before any launch
QUEUE_KEY = 0x75CA61F
RECORD_SIZE = 1432
BODY_SIZE = RECORD_SIZE - 8
GUI_REQUEST = 20
DAEMON_REPLY = 91

IPC_CREAT = 0o1000
IPC_NOWAIT = 0o4000
IPC_RMID = 0

_libc = ctypes.CDLL(None, use_errno=True)
_libc.msgget.argtypes = [ctypes.c_int, ctypes.c_int]
_libc.msgsnd.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
_libc.msgctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]


def wait_until(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


# --- syslog ---------------------------------------------------------------

def cpu_ticks(pid):
    """The CPU time a process has taken, all its threads (utime + stime, in
    clock ticks); OSError once it has ended."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def figures(test, text):
    """A test's measured figures: on standard error, and kept in the build
    tree's figures/ for scripts/test to show at its end (CTest hides what a
    passing test prints)."""
    print(text, file=sys.stderr)
    folder = os.path.join(os.environ.get("VESK_BUILD_DIR", "/tmp"), "figures")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"{test}.txt"), "a") as kept:
        kept.write(text + "\n")


class SyslogListener:
    """Collects what programs in the sandbox send to syslog."""

    def __init__(self, path="/dev/log"):
        if os.path.exists(path):
            os.unlink(path)
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._sock.bind(path)
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            data = self._sock.recv(65536)
            with self._lock:
                self._lines.append(data.decode("utf-8", "replace"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def count(self, text):
        return sum(text in line for line in self.lines())

    def wait_for(self, text, timeout=10.0):
        return wait_until(lambda: self.count(text), timeout, f"syslog {text!r}")

    def clear(self):
        with self._lock:
            self._lines.clear()

    def severe(self):
        """The lines at error or above (priority = facility * 8 + severity,
        3 = error)."""
        return [line for line in self.lines() if int(line[1:line.index(">")]) % 8 <= 3]


# --- the daemon -----------------------------------------------------------

# The page origin that the installed default policy allows; test clients that
# act as a bank's page send it.
BANK_ORIGIN = "https://www.bank.example"


def allow_sites(*urls):
    """Publishes a policy whose allowed URLs are the default ones and urls, as the
    installed configuration fetches it (ConfigFile/default_policy.html); a
    daemon started afterwards reads it."""
    allowed = ";".join(["https://www.bank.example/", "https://card.bank.example/"] + list(urls))
    plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
             "<key>allowedprocess</key><string>firefox;firefox-esr;firefox-bin;chrome;chromium;"
             "opera</string><key>firewallprocess</key><string>firewalld;gufw</string>"
             f"<key>allowed</key><array><string>{allowed}</string></array></dict></plist>\n")
    with open("/tmp/policy.plist", "w") as source:
        source.write(plist)
    with open(f"{INSTALL_DIR}/ConfigFile/default_policy.html", "w") as encoded:
        subprocess.run([VESKCTL, "encode", "/tmp/policy.plist"], stdout=encoded, check=True)


def serve_page(html, site="/tmp/site"):
    """An HTTP server on 127.0.0.1:8000 whose page.html is html (the bank page of
    the tests that call the service from a browser or a client); its process."""
    os.makedirs(site, exist_ok=True)
    with open(f"{site}/page.html", "w") as page:
        page.write(html)
    return subprocess.Popen([sys.executable, "-m", "http.server", "8000", "--bind", "127.0.0.1",
                             "--directory", site],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add_sandbox_users(users, group_id):
    """The product's group (vesk, group_id) and the users (name -> uid, each with a
    group of its own and a home /tmp/home/NAME) in the sandbox's own copies of
    the password and group databases, mounted over the system's. The homes are
    not made. remove_sandbox_users() puts the system's back."""
    entries = {
        "passwd": "".join(f"{name}:x:{uid}:{uid}::/tmp/home/{name}:/bin/sh\n"
                          for name, uid in users.items()),
        "group": f"vesk:x:{group_id}:\n" + "".join(f"{name}:x:{uid}:\n"
                                                 for name, uid in users.items()),
    }
    for database, added in entries.items():
        with open(f"/etc/{database}") as system, open(f"/tmp/{database}", "w") as copy:
            copy.write(system.read() + added)
        subprocess.run(["mount", "--bind", f"/tmp/{database}", f"/etc/{database}"], check=True)


def remove_sandbox_users():
    for database in ("passwd", "group"):
        subprocess.run(["umount", f"/etc/{database}"], check=True)


# A bank's page in a browser: hello, then initForML, then alive every second.
SESSION_PAGE = """<!DOCTYPE html>
<html><body><pre id="out"></pre>
<script>
function call(command) {
  var tag = document.createElement('script');
  tag.src = 'https://127.0.0.1:55920/VESK2/' + command + '?callback=page.' + command;
  document.body.appendChild(tag);
}
var page = {
  hello: function (r) { call('initForML'); },
  initForML: function () { setInterval(function () { call('alive'); }, 1000); },
  alive: function () {}
};
call('hello');
</script>
</body></html>
"""


def headless_chromium(home, url):
    """The command of a headless Chromium whose profile is in home, opening url;
    it trusts what the user's NSS store in home/.pki/nssdb trusts."""
    return ["/usr/lib/chromium/chromium", "--headless", "--no-sandbox", "--disable-gpu",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", f"--user-data-dir={home}/profile", url]


# A local program that sends what a bank's page sends: it calls initForML COUNT times (printing the
# monotonic time before and after each call) and, with "stay", stays to be the
# session's browser.   python3 -c BANK_PAGE CA_FILE COUNT stay|leave
BANK_PAGE = r"""
import socket, ssl, sys, time
context = ssl.create_default_context(cafile=sys.argv[1])
for _ in range(int(sys.argv[2])):
    print(time.monotonic(), flush=True)
    with socket.create_connection(("127.0.0.1", 55920)) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(b"GET /VESK2/initForML?callback=cb HTTP/1.1\r\nHost: x\r\n"
                        b"Origin: https://www.bank.example\r\n\r\n")
            while tls.recv(4096):
                pass
    print(time.monotonic(), flush=True)
if sys.argv[3] == "stay":
    time.sleep(3600)
"""


# --- a server beyond the sandbox's own interface --------------------------------

PEER = "10.99.0.2"
PEER_SERVER_LOG = "/tmp/server.log"

# Logs, per TCP connection (port 8000, IPv4 and IPv6), the client's port and how
# many bytes it delivered within a few seconds; and per datagram to port 9000
# the sender's port and its size, in a log of its own.
_PEER_SERVER = r"""
import socket, threading
def serve(conn, peer):
    conn.settimeout(4)
    received = 0
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                break
            received += len(data)
    except OSError:
        pass
    with open("/tmp/server.log", "a") as log:
        log.write(f"{peer[1]} {received}\n")
def tcp(family, address):
    server = socket.socket(family)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, 8000))
    server.listen(4096)
    while True:
        conn, peer = server.accept()
        threading.Thread(target=serve, args=(conn, peer), daemon=True).start()
def udp(family, address):
    server = socket.socket(family, socket.SOCK_DGRAM)
    server.bind((address, 9000))
    while True:
        data, peer = server.recvfrom(65536)
        with open("/tmp/server-udp.log", "a") as log:
            log.write(f"{peer[1]} {len(data)}\n")
for serve_family in (tcp, udp):
    for family, address in ((socket.AF_INET, "10.99.0.2"), (socket.AF_INET6, "fd00:99::2")):
        threading.Thread(target=serve_family, args=(family, address), daemon=True).start()
threading.Event().wait()
"""
PEER6 = "fd00:99::2"
PEER_UDP_LOG = "/tmp/server-udp.log"


# What the tests' C programs share: the socket address of an IPv4 or IPv6
# address in text and a port, and its length.
C_PRELUDE = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
static socklen_t address_of(const char *text, int port, struct sockaddr_storage *out) {
    memset(out, 0, sizeof *out);
    if (strchr(text, ':')) {
        struct sockaddr_in6 *v6 = (struct sockaddr_in6 *)out;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, text, &v6->sin6_addr);
        return sizeof *v6;
    }
    struct sockaddr_in *v4 = (struct sockaddr_in *)out;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, text, &v4->sin_addr);
    return sizeof *v4;
}
"""


def compile_c(source, program):
    """The C source, after C_PRELUDE, compiled into the program (its source
    kept beside it)."""
    with open(f"{program}.c", "w") as written:
        written.write(C_PRELUDE + source)
    subprocess.run(["cc", "-O2", "-o", program, f"{program}.c"], check=True)
    return program


def start_peer_server():
    """A network namespace "peer" at PEER and PEER6, reached over a veth pair,
    with a TCP server on port 8000 that logs into PEER_SERVER_LOG and a UDP one on
    port 9000 that logs into PEER_UDP_LOG; the server's process."""
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True)
    run("ip", "netns", "add", "peer")
    run("ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1")
    run("ip", "link", "set", "veth1", "netns", "peer")
    run("ip", "addr", "add", "10.99.0.1/24", "dev", "veth0")
    run("ip", "addr", "add", "fd00:99::1/64", "dev", "veth0", "nodad")
    run("ip", "link", "set", "veth0", "up")
    run("ip", "netns", "exec", "peer", "ip", "addr", "add", f"{PEER}/24", "dev", "veth1")
    run("ip", "netns", "exec", "peer", "ip", "addr", "add", f"{PEER6}/64", "dev", "veth1",
        "nodad")
    run("ip", "netns", "exec", "peer", "ip", "link", "set", "veth1", "up")
    run("ip", "netns", "exec", "peer", "ip", "link", "set", "lo", "up")
    return subprocess.Popen(["ip", "netns", "exec", "peer", sys.executable, "-c", _PEER_SERVER])


def read_log(path):
    """The records of an encrypted log, one line each, as veskctl prints them."""
    if not os.path.exists(path):
        return ""
    result = subprocess.run([VESKCTL, "log", path], capture_output=True, timeout=30)
    return result.stdout.decode("utf-8", "replace")


class Daemon:
    """veskdaemon started as the service start-up does: its full path as argv[0].

    Its debug lines are read from a fresh Logs/Debug.log; what it prints goes to
    output_path.
    """

    def __init__(self, output_path, program=DAEMON, env=None, wrapper=()):
        """wrapper: a command that runs the daemon by exec (setpriv ...)."""
        if os.path.exists(DEBUG_LOG):
            os.unlink(DEBUG_LOG)
        self.output_path = output_path
        output = open(output_path, "wb")
        self.proc = subprocess.Popen(
            [*wrapper, program], stdin=subprocess.DEVNULL, stdout=output, stderr=output, cwd="/tmp", env=env,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        output.close()

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def debug_text(self):
        return read_log(DEBUG_LOG)

    def debug_count(self, text):
        return self.debug_text().count(text)

    def wait_debug(self, text, times=1, timeout=10.0):
        return wait_until(lambda: self.debug_count(text) >= times, timeout,
                          f"debug line {text!r} x{times}")

    def wait_ready(self, timeout=10.0):
        """Ready once its queue exists and it waits on it."""
        self.wait_debug("Message id :", timeout=timeout)
        return queue_info()

    def wait_certificates(self, timeout=60.0):
        """Once the daemon's authority is in every user's browser stores: the
        start-up waits for that pass only so long, and a browser started before
        it ends does not trust the daemon (a page that calls once then never
        starts a session)."""
        self.wait_debug("The certificate pass ended", timeout=timeout)

    def signal(self, signo):
        os.kill(self.pid, signo)

    def wait(self, timeout=10.0):
        return self.proc.wait(timeout)

    def stop(self):
        if self.running():
            self.proc.kill()
            self.proc.wait(10)


# --- the message queue ------------------------------------------------------

def queue_info(key=QUEUE_KEY):
    """{'msqid': .., 'qnum': ..} of the queue under key, or None."""
    with open("/proc/sysvipc/msg") as table:
        header = table.readline().split()
        for line in table:
            fields = dict(zip(header, line.split()))
            if int(fields["key"]) == key:
                return {"msqid": int(fields["msqid"]), "qnum": int(fields["qnum"])}
    return None


def queue_create(key=QUEUE_KEY):
    qid = _libc.msgget(key, IPC_CREAT | 0o666)
    if qid < 0:
        raise OSError(ctypes.get_errno(), "msgget")
    return qid


def queue_open(key=QUEUE_KEY):
    """As the GUI does: open without creating; -1 when there is no queue."""
    return _libc.msgget(key, 0o644)


def queue_send(qid, record, size=BODY_SIZE, flags=0):
    """Sends a whole record (its first 8 bytes are the queue type)."""
    buffer = ctypes.create_string_buffer(bytes(record), max(len(record), 8 + size))
    if _libc.msgsnd(qid, buffer, size, flags) != 0:
        raise OSError(ctypes.get_errno(), "msgsnd")


def queue_remove(qid):
    _libc.msgctl(qid, IPC_RMID, None)


# --- records ------------------------------------------------------------------

def record(msg_type, qtype=GUI_REQUEST, **fields):
    """A zero-filled record with the queue type, the message type and a few fields."""
    data = bytearray(RECORD_SIZE)
    struct.pack_into("<qQi", data, 0, qtype, fields.get("value", 0), msg_type)
    offsets = {"request": 808, "port": 1328, "protocol": 1332, "port_action": 1336,
               "sec_level": 28, "io_bound": 32, "pid": 36}
    for name, offset in offsets.items():
        if name in fields:
            struct.pack_into("<i", data, offset, fields[name])
    for name, offset, width in (("name", 812, 256), ("path", 1068, 256),
                                ("address1", 1352, 16), ("address2", 1368, 16)):
        if name in fields:
            text = fields[name].encode()[:width]
            data[offset:offset + len(text)] = text
    return bytes(data)


def parse_record(data):
    qtype, value, msg_type, value_size, result = struct.unpack_from("<qQiiB", data, 0)
    sec_level, io_bound, pid = struct.unpack_from("<iii", data, 28)
    request, = struct.unpack_from("<i", data, 808)
    port, protocol, port_action = struct.unpack_from("<iii", data, 1328)
    def text(offset, width):
        return data[offset:offset + width].split(b"\0", 1)[0].decode("utf-8", "replace")

    return {"qtype": qtype, "value": value, "type": msg_type, "value_size": value_size,
            "name": text(812, 256), "path": text(1068, 256),
            "result": result, "sec_level": sec_level, "io_bound": io_bound, "pid": pid,
            "request": request, "port": port, "protocol": protocol,
            "port_action": port_action}


# --- the GUI's pipe -------------------------------------------------------------

def user_folder(uid=0):
    """A user's own folder, as the daemon makes it when it launches that user's
    GUI (root's GUI and the tests' pipe readers use root's)."""
    os.makedirs(USER_FOLDERS, mode=0o755, exist_ok=True)
    folder = f"{USER_FOLDERS}/{uid}"
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chown(folder, uid, -1)
    return folder


class PipeReader:
    """The GUI's end of root's pipe (FIFO): created with mode 0600 and held open."""

    def __init__(self, path=FIFO):
        user_folder()
        if not os.path.exists(path):
            os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

    def read_records(self, timeout=5.0, count=1):
        records = []
        buffer = b""
        deadline = time.monotonic() + timeout
        while len(records) < count and time.monotonic() < deadline:
            try:
                chunk = os.read(self.fd, RECORD_SIZE)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            buffer += chunk
            while len(buffer) >= RECORD_SIZE:
                records.append(parse_record(buffer[:RECORD_SIZE]))
                buffer = buffer[RECORD_SIZE:]
        return records

    def pending(self):
        try:
            return os.read(self.fd, 65536)
        except BlockingIOError:
            return b""

    def close(self):
        os.close(self.fd)


def lock_is_free(path=LOCK_FILE):
    import fcntl
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return False
        raise
    finally:
        os.close(fd)


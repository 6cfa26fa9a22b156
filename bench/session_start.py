"""Session start: from a page's "initForML" request to both chains holding the
configured rules (the whole start: the engine's rebuild begins before the
request is answered, so the time from the answer alone would flatter), over 40
sessions, beside one atomic rebuild of the same rules measured in the same run.

Run as root inside the test sandbox:
    python3 tests/system/sandbox.py build bench/session_start.py
Each session is a real headless Chromium of a desktop user that opens a bank's
page; the page calls initForML and reports, on the wall clock
(performance.timeOrigin + performance.now()), when it asked and when the
answer came. The initForML request itself is timed too (it waits for the
engine's start). The chains are polled with iptables -S (a poll costs a few
milliseconds, which bounds the resolution). The browser is then killed and the
session's end awaited, so every start is a start from idle: the engine thread,
its listener and the chains are all set up again. Chromium's own start is not
in any figure.
"""

import http.server
import os
import queue
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system"))
from vesk_system import (  # noqa: E402
    INSTALL_DIR, VESKCTL, Daemon, add_sandbox_users, allow_sites, headless_chromium,
    remove_sandbox_users, wait_until)
from test_engine import CONFIGURED, INPUT_RULES, OUTPUT_RULES, chain  # noqa: E402

SESSIONS = int(os.environ.get("SESSIONS", "40"))
USER, UID, GROUP_ID = "alice", 2001, 4711
HOME = f"/tmp/home/{USER}"
DESKTOP = {"HOME": HOME, "PATH": "/usr/bin:/bin", "DISPLAY": ":42", "LANG": "C.UTF-8",
           "USER": USER}

# initForML once, its times reported to the page's own site, then alive every
# second as a bank's page keeps its session.
PAGE = b"""<!DOCTYPE html>
<html><body><script>
function now() { return performance.timeOrigin + performance.now(); }
var asked = now();
var page = {
  initForML: function () {
    var answered = now();
    fetch('/report?asked=' + asked + '&answered=' + answered);
    setInterval(function () {
      var tag = document.createElement('script');
      tag.src = 'https://127.0.0.1:55920/VESK2/alive?callback=page.alive';
      document.body.appendChild(tag);
    }, 1000);
  },
  alive: function () {}
};
var tag = document.createElement('script');
tag.src = 'https://127.0.0.1:55920/VESK2/initForML?callback=page.initForML';
document.body.appendChild(tag);
</script></body></html>
"""

reports = queue.Queue()


class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/report":
            fields = urllib.parse.parse_qs(url.query)
            reports.put((float(fields["asked"][0]) / 1000, float(fields["answered"][0]) / 1000))
            body = b""
        else:
            body = PAGE
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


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
    add_sandbox_users({USER: UID}, GROUP_ID)
    os.makedirs(HOME, exist_ok=True)
    os.chown(HOME, UID, UID)
    as_user = ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups"]
    # The user's Chromium store, where the daemon registers its authority.
    subprocess.run(as_user + ["mkdir", "-p", f"{HOME}/.pki/nssdb"], check=True)
    subprocess.run(as_user + ["certutil", "-d", f"sql:{HOME}/.pki/nssdb", "-N",
                              "--empty-password"], check=True)
    allow_sites("http://127.0.0.1:8000/")
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 8000), Site)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    with open("/tmp/config.xml", "w") as xml:
        xml.write(CONFIGURED)
    subprocess.run([VESKCTL, "config", "import", "/tmp/config.xml",
                    f"{INSTALL_DIR}/ConfigFile/config.xml"], check=True)
    daemon = Daemon("/tmp/daemon.out")
    daemon.wait_ready(timeout=30)
    daemon.wait_certificates()
    requests, totals, ends = [], [], []
    try:
        for _ in range(SESSIONS):
            # Started by a shell, as a desktop starts a browser.
            browser = subprocess.Popen(
                as_user + ["sh", "-c", '"$@"; exit $?', "sh"] +
                headless_chromium(HOME, "http://127.0.0.1:8000/page.html"),
                env=DESKTOP, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            launched = time.time()
            while not (chain("vesk-input") == INPUT_RULES and chain("vesk-output") == OUTPUT_RULES):
                if time.time() - launched > 60:
                    raise SystemExit("the session's rules never came: " + daemon.debug_text()[-800:])
            ruled = time.time()
            asked, answered = reports.get(timeout=30)
            requests.append((answered - asked) * 1000)
            totals.append((ruled - asked) * 1000)
            os.killpg(browser.pid, signal.SIGKILL)
            killed = time.monotonic()
            browser.wait()
            wait_until(lambda: chain("vesk-input") in ([], None), 10, "the session's end")
            ends.append((time.monotonic() - killed) * 1000)
    finally:
        daemon.stop()
        site.shutdown()
        remove_sandbox_users()
    rebuild = atomic_rebuild_ms()
    print(f"{SESSIONS} sessions, {len(INPUT_RULES) + len(OUTPUT_RULES)} rules in the two chains")
    print(f"whole start, initForML sent -> both chains hold their rules: "
          f"p50 {percentile(totals, 0.5):.1f} ms, p99 {percentile(totals, 0.99):.1f} ms")
    print(f"  of which the initForML request, sent -> answered (TLS included): "
          f"p50 {percentile(requests, 0.5):.1f} ms, p99 {percentile(requests, 0.99):.1f} ms")
    print(f"session end, browser killed -> chains empty:                     "
          f"p50 {percentile(ends, 0.5):.1f} ms, p99 {percentile(ends, 0.99):.1f} ms")
    print(f"one atomic rebuild of the same rules (iptables-restore): {rebuild:.1f} ms; "
          f"whole start p50 = {percentile(totals, 0.5) / rebuild:.1f}x one rebuild")


if __name__ == "__main__":
    main()

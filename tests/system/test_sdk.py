"""A bank's page on a public address uses the agent through the script library.

The bank's site is a real HTTPS server at 203.0.113.10 on the sandbox's own
loopback; headless Chromium maps www.bank.example to it and trusts the site's
test authority and the agent's through an NSS database made here. Chromium
lets a public page reach 127.0.0.1 only when a managed policy names its
origin: without the daemon's policy file the page cannot even detect the agent;
with the file the daemon wrote from its policy every step of the demo page
succeeds. The library's own test page then checks that forged stamps fail.
Firefox (Debian's firefox-esr) reads the daemon's entries in policies.json: a
fresh profile trusts the agent and lets the page reach it without a prompt.
Last, both browsers run every call of the library from the allowed site, from
a site the policy does not allow (with and without the administrator's own
browser entry for it) and under a page's strict Content-Security-Policy and
Trusted Types, and each documented error code comes where it should."""

import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import INSTALL_DIR, Daemon, SyslogListener  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Pictures go into the build tree; docs/screenshots is refreshed from there on
# purpose only.
SCREENSHOTS = os.path.join(os.environ.get("VESK_BUILD_DIR", os.path.join(REPOSITORY, "build")),
                           "screenshots")
BANK_ADDRESS = "203.0.113.10"
BANK_HOST = "www.bank.example"
SHOP_HOST = "www.shop.example"  # a public site the bank's policy does not name
SITE = "/tmp/bank-site"
HOME = "/tmp/bank-home"
MANAGED = "/etc/chromium/policies/managed/zz-korvel-vesk.json"
# Beside the managed folder: Chromium reads every file in it.
SET_ASIDE = "/etc/chromium/policies/zz-korvel-vesk.json"
FIREFOX_POLICIES = "/etc/firefox/policies/policies.json"
AGENT_CA = f"{INSTALL_DIR}/ConfigFile/ca-certificate2.crt"


def make_site_certificate():
    """A test authority and the bank site's certificate signed by it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Test Bank Authority", "-keyout", "/tmp/site-ca.key",
            "-out", "/tmp/site-ca.crt", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={BANK_HOST}",
            "-keyout", "/tmp/site.key", "-out", "/tmp/site.csr")
    with open("/tmp/site.ext", "w") as ext:
        ext.write(f"subjectAltName=DNS:{BANK_HOST},DNS:{SHOP_HOST}\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "/tmp/site.csr", "-CA", "/tmp/site-ca.crt",
            "-CAkey", "/tmp/site-ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "/tmp/site.ext", "-out", "/tmp/site.crt")


def publish_site():
    """The library, the demo page with the bank's certificate, the test page."""
    shutil.rmtree(SITE, ignore_errors=True)
    shutil.copytree(os.path.join(REPOSITORY, "sdk"), SITE)
    shutil.copy(os.path.join(REPOSITORY, "daemon/web/certs/demo_site.crt"),
                f"{SITE}/demo/bank-certificate.pem")
    with open(f"{SITE}/firefox.html", "w") as page:
        page.write(FIREFOX_PAGE)
    # A well-formed certificate that the agent's authority did not issue.
    shutil.copy("/tmp/site-ca.crt", f"{SITE}/test/foreign-certificate.pem")


class BankSite:
    """HTTPS on BANK_ADDRESS:443 serving SITE."""

    def __init__(self):
        handler = partial(QuietHandler, directory=SITE)
        self.server = ThreadingHTTPServer((BANK_ADDRESS, 443), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain("/tmp/site.crt", "/tmp/site.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# What pages sent to /report?TEXT, for browsers that cannot print their DOM.
REPORTS = []


# A page's own policies: /csp/NAME/PATH serves PATH with the header of NAME.
# "strict" is what the README tells a bank's page to send.
PAGE_POLICIES = {
    "self": "script-src 'self'",
    "types-without-vesk": "require-trusted-types-for 'script'; trusted-types other",
    "strict": "script-src 'self' https://127.0.0.1:55920 https://127.0.0.1:55921 "
              "https://127.0.0.1:55922; require-trusted-types-for 'script'; trusted-types vesk",
}


class QuietHandler(SimpleHTTPRequestHandler):
    extensions_map = {**SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript"}
    page_policy = None

    def do_GET(self):
        if self.path.startswith("/report?"):
            REPORTS.append(urllib.parse.unquote(self.path[len("/report?"):]))
            self.send_response(204)
            self.end_headers()
            return
        self.page_policy = None
        parts = self.path.split("/", 3)
        if len(parts) == 4 and parts[1] == "csp" and parts[2] in PAGE_POLICIES:
            self.page_policy = PAGE_POLICIES[parts[2]]
            self.path = "/" + parts[3]
        super().do_GET()

    def end_headers(self):
        if self.page_policy:
            self.send_header("Content-Security-Policy", self.page_policy)
        super().end_headers()

    def log_message(self, *args):
        pass


# Detects the agent and verifies its stamp, and reports how that went.
FIREFOX_PAGE = """<!DOCTYPE html><script type="module">
import { Vesk } from "./vesk.js";
const report = (text) => { new Image().src = "/report?" + encodeURIComponent(text); };
const vesk = new Vesk();
try {
  await vesk.detect();
  report("stamp salt " + (await vesk.verify()).salt);
} catch (error) {
  report("error " + error.code);
}
</script>
"""


def silent_listener(port):
    """A local port that takes connections and never answers."""
    listener = socket.create_server(("127.0.0.1", port))
    held = []

    def hold():
        while True:
            held.append(listener.accept()[0])
    threading.Thread(target=hold, daemon=True).start()
    return listener


def chromium_command(profile, url, *extra):
    """Headless Chromium as a bank's customer runs it, the two sites mapped to
    the bank's address."""
    return ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", f"--user-data-dir={profile}",
            f"--host-resolver-rules=MAP {BANK_HOST} {BANK_ADDRESS}, MAP {SHOP_HOST} {BANK_ADDRESS}",
            *extra, url]


def until_the_page_reports(command, env, seconds):
    """Runs a browser until the page reports (or seconds pass); the reports."""
    REPORTS.clear()
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=env, start_new_session=True)
    deadline = time.monotonic() + seconds
    while not REPORTS and time.monotonic() < deadline:
        time.sleep(0.2)
    os.killpg(browser.pid, signal.SIGKILL)
    browser.wait()
    return list(REPORTS)


def chromium_reports(url, seconds=60):
    """Chromium on the page until the page reports."""
    shutil.rmtree("/tmp/bank-profile-reports", ignore_errors=True)
    return until_the_page_reports(chromium_command("/tmp/bank-profile-reports", url),
                                  dict(os.environ, HOME=HOME), seconds)


def firefox(url, seconds=30):
    """Firefox on the page with a fresh profile until the page reports."""
    shutil.rmtree("/tmp/firefox-profile", ignore_errors=True)
    os.makedirs("/tmp/firefox-profile")
    return until_the_page_reports(
        ["firefox-esr", "--headless", "--no-remote", "--profile", "/tmp/firefox-profile", url],
        dict(os.environ, HOME="/tmp/firefox-home"), seconds)


def chromium(url, *extra):
    """The page's DOM after its scripts ran, and Chromium's messages."""
    result = subprocess.run(
        chromium_command("/tmp/bank-profile", url, "--virtual-time-budget=15000", "--dump-dom",
                         *extra),
        capture_output=True, text=True, timeout=120, env=dict(os.environ, HOME=HOME))
    return result.stdout, result.stderr


class ScriptLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()
        subprocess.run(["ip", "addr", "add", f"{BANK_ADDRESS}/32", "dev", "lo"], check=True)
        make_site_certificate()
        publish_site()
        nssdb = f"sql:{HOME}/.pki/nssdb"
        os.makedirs(f"{HOME}/.pki/nssdb", exist_ok=True)
        subprocess.run(["certutil", "-d", nssdb, "-N", "--empty-password"], check=True)
        for name, path in (("TestBank", "/tmp/site-ca.crt"), ("VeskRoot2", AGENT_CA)):
            subprocess.run(["certutil", "-d", nssdb, "-A", "-t", "C,,", "-n", name, "-i", path],
                           check=True)
        cls.site = BankSite()
        # The installed policy allows https://www.bank.example/.
        cls.daemon = Daemon("/tmp/daemon.out")
        cls.daemon.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.site.stop()

    def test_1_the_daemon_writes_the_browsers_policies(self):
        with open(MANAGED) as managed:
            policy = json.load(managed)
        for name in ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"):
            self.assertIn("https://www.bank.example:443", policy[name])
        with open(FIREFOX_POLICIES) as firefox:
            policies = json.load(firefox)["policies"]
        self.assertEqual(policies["Certificates"]["Install"], [AGENT_CA])
        self.assertIn(BANK_HOST, policies["LocalNetworkAccess"]["SkipDomains"])

    def test_2_without_the_policy_the_public_page_cannot_reach_the_agent(self):
        os.rename(MANAGED, SET_ASIDE)
        try:
            dom, messages = chromium(f"https://{BANK_HOST}/demo/index.html")
        finally:
            os.rename(SET_ASIDE, MANAGED)
        self.assertIn("Detect the agent: unreachable", dom, dom + messages[-3000:])
        self.assertIn("A step failed.", dom)
        self.assertEqual(self.daemon.debug_count("initForML"), 0)

    def test_3_with_the_daemons_policy_every_step_succeeds(self):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        dom, messages = chromium(f"https://{BANK_HOST}/demo/index.html")
        for shown in ("Detect the agent: port 55920", "Verify its stamp: salt ",
                      "Start the protected session: started",
                      "Hand over the bank's certificate: accepted",
                      "Fetch the PC log for the bank's server: an envelope of ",
                      "Every step succeeded."):
            self.assertIn(shown, dom, dom[-3000:] + messages[-3000:])
        self.daemon.wait_debug("initForML")
        self.daemon.wait_debug("pclog_data nAlg= [1]")
        chromium(f"https://{BANK_HOST}/demo/index.html", "--window-size=900,520",
                 f"--screenshot={SCREENSHOTS}/sdk-demo.png")

    def test_4_forged_stamps_are_rejected(self):
        dom, messages = chromium(f"https://{BANK_HOST}/test/stamp.html")
        report = dom[dom.find('<pre id="out">'):dom.find("</pre>")]
        self.assertIn("ok the agent's stamp", report, messages[-3000:])
        self.assertNotIn("FAIL", report)
        self.assertIn("done", report)

    def test_5_firefox_trusts_and_reaches_the_agent_through_the_daemons_entries(self):
        with open("/etc/hosts", "a") as hosts:  # the sandbox's own copy
            hosts.write(f"{BANK_ADDRESS} {BANK_HOST} {SHOP_HOST}\n")
        with open(FIREFOX_POLICIES) as file:
            policies = json.load(file)
        # The administrator's own entry: the bank site's test authority.
        policies["policies"]["Certificates"]["Install"].append("/tmp/site-ca.crt")
        with open(FIREFOX_POLICIES, "w") as file:
            json.dump(policies, file)
        reports = firefox(f"https://{BANK_HOST}/firefox.html")
        self.assertEqual(len(reports), 1, reports)
        self.assertTrue(reports[0].startswith("stamp salt "), reports)

    def test_6_every_error_code_where_it_belongs_in_both_browsers(self):
        silent = silent_listener(55930)
        self.addCleanup(silent.close)
        everything = {
            "detect": "ok 55920", "detect-lists-ports": "unreachable 55930,55931 true",
            "timeout": "timeout", "unreachable": "unreachable", "not-detected": "not-detected",
            "aborted": "aborted", "invalid-pclog": "invalid", "invalid-certificate": "invalid",
            "verify": "ok salt", "nck-foreign-certificate": "nck", "forged": "forged",
            "keepalive-failure": "ok unreachable 1",
        }
        cases = [
            # (site, page policy, the administrator's browser entry for the shop, expected)
            (BANK_HOST, None, False, everything),
            (SHOP_HOST, None, False, {"detect": "unreachable"}),
            (SHOP_HOST, None, True, {"refused": "refused"}),
            (BANK_HOST, "self", False, {"detect": "blocked"}),
            (BANK_HOST, "types-without-vesk", False, {"detect": "blocked"}),
            (BANK_HOST, "strict", False, {"detect": "ok 55920", "verify": "ok salt"}),
        ]
        with open(MANAGED) as file:
            daemons_entries = file.read()
        with open(FIREFOX_POLICIES) as file:
            firefox_policies = json.load(file)
        for browser in ("chromium", "firefox"):
            for site, page_policy, admin_entry, expected in cases:
                with self.subTest(browser=browser, site=site, page_policy=page_policy,
                                  admin_entry=admin_entry):
                    self.set_shop_entry(admin_entry, daemons_entries, firefox_policies)
                    path = f"/csp/{page_policy}" if page_policy else ""
                    url = f"https://{site}{path}/test/codes.html?run={','.join(expected)}"
                    reports = (chromium_reports if browser == "chromium" else firefox)(url)
                    self.assertEqual(len(reports), 1, reports)
                    got = json.loads(reports[0])
                    if page_policy == "types-without-vesk" and not got["trustedTypes"]:
                        expected = {"detect": "ok 55920"}  # a browser without Trusted Types
                    for name, wanted in expected.items():
                        self.assertTrue(got[name].startswith(wanted), (name, got))
        self.set_shop_entry(False, daemons_entries, firefox_policies)

    @staticmethod
    def set_shop_entry(present, daemons_entries, firefox_policies):
        """The daemon's browser entries, or those with the administrator's own
        entry for the shop's site added."""
        chromium_policy = json.loads(daemons_entries)
        firefox = json.loads(json.dumps(firefox_policies))
        if present:
            for name in ("LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"):
                chromium_policy[name].append(f"https://{SHOP_HOST}:443")
            firefox["policies"]["LocalNetworkAccess"]["SkipDomains"].append(SHOP_HOST)
        with open(MANAGED, "w") as file:
            json.dump(chromium_policy, file)
        with open(FIREFOX_POLICIES, "w") as file:
            json.dump(firefox, file)


if __name__ == "__main__":
    unittest.main(verbosity=2)

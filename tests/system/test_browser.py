"""A real browser calls the web service: headless Chromium opens a local page whose
script tags call hello, check and alive on https://127.0.0.1:55920 and runs the
JSONP answers. Chromium trusts the service only through the installed CA, added
to an NSS database made for this test; no certificate error is bypassed."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vesk_system import INSTALL_DIR, Daemon, SyslogListener, allow_sites, serve_page  # noqa: E402

CA = f"{INSTALL_DIR}/ConfigFile/ca-certificate2.crt"
HOME = "/tmp/browser-home"

PAGE = """<!DOCTYPE html>
<html><body><pre id="out"></pre>
<script>
function note(text) { document.getElementById('out').textContent += text + '\\n'; }
var page = {
  hello: function (r) { note('hello:' + JSON.stringify(r)); },
  check: function (r) { note('check:' + r.result + ':' + (r.data.length > 20)); },
  alive: function () { note('alive:called'); }
};
</script>
<script src="https://127.0.0.1:55920/VESK2/hello?callback=page.hello"></script>
<script src="https://127.0.0.1:55920/VESK2/check?method=1&rnd=abcdefghij&callback=page.check"></script>
<script src="https://127.0.0.1:55920/VESK2/alive?callback=page.alive"></script>
</body></html>
"""


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()

    def setUp(self):
        os.makedirs(f"{HOME}/.pki/nssdb", exist_ok=True)
        nssdb = f"sql:{HOME}/.pki/nssdb"
        subprocess.run(["certutil", "-d", nssdb, "-N", "--empty-password"], check=True)
        subprocess.run(["certutil", "-d", nssdb, "-A", "-t", "C,,", "-n", "VeskRoot2", "-i", CA],
                       check=True)
        self.site = serve_page(PAGE)
        allow_sites("http://127.0.0.1:8000/")  # the page's own site
        self.daemon = Daemon("/tmp/daemon.out")
        self.daemon.wait_ready()

    def tearDown(self):
        self.daemon.stop()
        self.site.kill()

    def test_a_page_receives_the_answers(self):
        env = dict(os.environ, HOME=HOME)
        result = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=/tmp/browser-profile",
             "--virtual-time-budget=10000", "--dump-dom", "http://127.0.0.1:8000/page.html"],
            capture_output=True, text=True, timeout=120, env=env)
        self.assertIn('hello:{"result":"ACK"}', result.stdout, result.stderr[-2000:])
        self.assertIn("check:ACK:true", result.stdout)
        self.assertIn("alive:called", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""get_pclog end to end: the real daemon in the sandbox answers over real TLS; the
envelope (norsa=1) is decoded as a page would, and the fields are checked against
the machine's own facts."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_web import request  # noqa: E402
from vesk_system import BANK_ORIGIN, Daemon, SyslogListener  # noqa: E402

DECODE = os.path.join(os.environ.get("VESK_BUILD_DIR", ""), "tests/system/vesk-envelope-decode")


def cpu_name():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if "model name" in line:
                return line.split(":", 1)[1].strip()
    return ""


class PcLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syslog = SyslogListener()

    def test_the_page_decodes_its_customers_fields(self):
        daemon = Daemon("/tmp/daemon.out")
        try:
            daemon.wait_ready()
            for alg in ("1", "2"):
                with self.subTest(alg=alg):
                    _, _, body = request(
                        f"/VESK2/get_pclog?nlog=1&alg={alg}&uniq=u1&ipaddr=8.8.8.8&svr=rez"
                        "&norsa=1&utime=1765500000&callback=cb",
                        headers="User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.6099.71\r\n"
                                f"Origin: {BANK_ORIGIN}\r\n")
                    decoded = subprocess.run([DECODE], input=body, capture_output=True, text=True)
                    self.assertEqual(decoded.returncode, 0, body[:200])
                    fields = dict(line.split("=", 1) for line in decoded.stdout.splitlines())
                    self.assertEqual(len(fields), 41)
                    self.assertEqual(fields["i_ip_nat"], "8.8.8.8")
                    self.assertEqual(fields["i_version"], "1.0.0.1")
                    self.assertEqual(fields["i_bw_vsn_cd"], "30-120-000")
                    self.assertEqual(fields["i_cpu_prcesnm"], cpu_name())
                    self.assertEqual(fields["i_os_spvsn"], "")
                    self.assertEqual(fields["i_log_yn"], "Y")
                    self.assertEqual(fields["i_ip_eths0"], "")  # the sandbox has only loopback
                    self.assertTrue(fields["i_elapsed_tm"].isdigit())
            # Another customer's table, with the country of the reported address
            # from the installed range database.
            _, _, body = request("/VESK2/get_pclog?alg=1&uniq=u&ipaddr=8.8.8.8&svr=zazu&norsa=1"
                                 "&utime=1&callback=cb")
            decoded = subprocess.run([DECODE], input=body, capture_output=True, text=True)
            fields = dict(line.split("=", 1) for line in decoded.stdout.splitlines())
            self.assertEqual(len(fields), 56)
            self.assertEqual(fields["PubIPCntryCd"], "US")
            self.assertEqual(fields["NAT_ERR_CD"], "")
            self.assertEqual(fields["LogDate"], time.strftime("%Y%m%d"))
        finally:
            daemon.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)

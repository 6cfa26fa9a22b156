// Runs the scenarios named in ?run= (comma-separated) and reports what each
// gave, as JSON, to /report on this page's site: "ok ..." or the VeskError's
// code. The test that serves this page says what each must give.
import { Vesk, VeskError, verifyStamp } from "../vesk.js";

const silent = 55930;      // the test listens there and never answers
const closed = 55931;      // nothing listens there
const scenarios = {
  async detect() {
    const { port } = await new Vesk().detect();
    return `ok ${port}`;
  },
  async "detect-lists-ports"() {
    try {
      await new Vesk({ ports: [silent, closed], timeoutMs: 1500 }).detect();
      return "found";
    } catch (error) {
      const ports = (error.attempts || []).map((a) => a.port).sort().join(",");
      return `${error.code} ${ports} ${error.message.includes(String(silent)) &&
                                       error.message.includes(String(closed))}`;
    }
  },
  async timeout() {
    await new Vesk({ ports: [silent], timeoutMs: 1000 }).detect();
  },
  async unreachable() {
    await new Vesk({ ports: [closed] }).detect();
  },
  async "not-detected"() {
    await new Vesk().verify();
  },
  async aborted() {
    const controller = new AbortController();
    const call = new Vesk({ ports: [silent] }).detect({ signal: controller.signal });
    controller.abort();
    await call;
  },
  async "invalid-pclog"() {
    const vesk = new Vesk();
    await vesk.detect();
    await vesk.getPcLog({});
  },
  async "invalid-certificate"() {
    const vesk = new Vesk();
    await vesk.detect();
    await vesk.setCertificate("not a certificate");
  },
  async verify() {
    const vesk = new Vesk();
    await vesk.detect();
    return `ok salt ${(await vesk.verify()).salt}`;
  },
  async refused() {
    const vesk = new Vesk();
    await vesk.detect();
    await vesk.verify();
  },
  async "nck-foreign-certificate"() {
    const vesk = new Vesk();
    await vesk.detect();
    const pem = await (await fetch("/test/foreign-certificate.pem")).text();
    await vesk.setCertificate(pem);
    await vesk.getPcLog({ uniq: "t-" + Date.now(), ipaddr: "203.0.113.10", svr: "rez" });
  },
  async forged() {
    verifyStamp("aPe3u9cm", "0123456789");
  },
  async "keepalive-failure"() {
    const vesk = new Vesk();
    await vesk.detect();
    const session = await vesk.startSession({ aliveIntervalMs: 200 });
    vesk.port = closed;  // the agent is gone from where it was
    const event = await new Promise((resolve) => {
      session.addEventListener("keepalivefailure", resolve, { once: true });
    });
    session.stop();
    return `ok ${event.detail.error.code} ${event.detail.failures}`;
  },
};

const results = { trustedTypes: typeof window.trustedTypes === "object" };
const wanted = new URLSearchParams(location.search).get("run") || "";
for (const name of wanted.split(",").filter(Boolean)) {
  try {
    results[name] = (await scenarios[name]()) ?? "ok";
  } catch (error) {
    results[name] = error instanceof VeskError ? error.code : `not a VeskError: ${error}`;
  }
}
const text = JSON.stringify(results);
document.getElementById("out").textContent = text;
new Image().src = "/report?" + encodeURIComponent(text);

// A bank page's script as a web developer writes it, checked by the
// TypeScript compiler against vesk.d.ts (tsc --checkJs --strict).
import { PORTS, TRUSTED_TYPES_POLICY, VERSION, Vesk, VeskError } from "../vesk.js";

/** @param {string} text */
const say = (text) => { document.body.append(text); };

/** @param {unknown} error */
function explain(error) {
  if (!(error instanceof VeskError)) return "not the agent's error";
  /** @type {import("../vesk.js").VeskErrorCode} */
  const code = error.code;
  switch (code) {
    case "timeout": case "unreachable": case "blocked": case "refused": case "nck":
    case "forged": case "not-detected": case "invalid": case "aborted":
      return `${code}: ${error.message} ${(error.attempts ?? []).map((a) => a.port).join(",")}`;
  }
}

export async function run(/** @type {string} */ pem) {
  const vesk = new Vesk({ timeoutMs: 2000, ports: [...PORTS] });
  const controller = new AbortController();
  try {
    const { port, updateNeeded } = await vesk.detect({ signal: controller.signal });
    say(`${VERSION} ${TRUSTED_TYPES_POLICY} ${port} ${updateNeeded}`);
    const { salt } = await vesk.verify();
    const session = await vesk.startSession({
      aliveIntervalMs: 5000,
      onKeepAliveFailure: (error, failures) => say(`${error.code} ${failures}`),
    });
    session.addEventListener("keepalivefailure", (event) => {
      say(`${event.detail.error.code} ${event.detail.failures} ${salt}`);
    });
    await vesk.setCertificate(pem, { step: 1, signal: controller.signal });
    await vesk.setCertificate(pem, 2);
    const envelope = await vesk.getPcLog({ uniq: "t-1", ipaddr: "203.0.113.10", svr: "rez" },
                                         { signal: controller.signal });
    say(envelope.slice(0, 10));
    session.stop();
  } catch (error) {
    say(explain(error) ?? "");
  }
}

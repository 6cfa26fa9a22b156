/**
 * vesk.js: the Korvel Vesk Guard agent for a bank's web page.
 *
 * A dependency-free ES module (types in vesk.d.ts). The agent is a local HTTPS
 * service at https://127.0.0.1:55920 (55921 or 55922 when that port is taken)
 * that answers script requests (JSONP): every call here adds a script element
 * and resolves with the answer, or rejects with a VeskError. Only pages of the
 * sites that the bank's policy allows may use the agent: the agent answers
 * the others with nothing, and the browsers refuse them even the local request
 * unless the administrator's browser policy names their origin (which the
 * agent writes for the sites of its policy).
 *
 *     import { Vesk } from "./vesk.js";
 *     const vesk = new Vesk();
 *     await vesk.detect();           // { port, updateNeeded }
 *     await vesk.verify();           // the stamp echoes this page's nonce
 *     const session = await vesk.startSession();
 *     session.addEventListener("keepalivefailure", (event) => ...);
 *     await vesk.setCertificate(bankCertificatePem);
 *     const envelope = await vesk.getPcLog({ uniq, ipaddr, svr, utime });
 *     session.stop();
 *
 * Every call takes { signal } (an AbortSignal) among its options.
 *
 * @module vesk
 */

/** This library's version. */
export const VERSION = "1.1.0";

/** The agent's ports, in the order it takes them. */
export const PORTS = [55920, 55921, 55922];

/** The salted encoder's shared alphabet (the seed permutes it). */
const ALPHABET = "aPe3u9cmWLQNrBwHxEM6hvUtyzZCD0JVRkqjbg7l8Y1OdXIFA2n_ofpsK45GST-i";
const PADDING = "*";

/**
 * Why a call failed: code is one of
 *   "timeout"       no answer in time (timeoutMs)
 *   "unreachable"   the script could not be loaded: no agent, a certificate
 *                   the browser does not trust, or the browser refused the
 *                   local request (its Local Network Access check, for a page
 *                   whose origin the browser policy does not name)
 *   "blocked"       this page's own Content-Security-Policy or Trusted Types
 *                   refused the agent's script (see the README for the policy
 *                   a page needs)
 *   "refused"       the agent answered with the empty call: this page's site
 *                   is not in the bank's policy
 *   "nck"           the agent answered NCK
 *   "forged"        the stamp does not verify
 *   "not-detected"  a call before detect() found the agent
 *   "invalid"       a parameter was missing or malformed; nothing was sent
 *   "aborted"       the caller's AbortSignal ended the call
 * detect() adds attempts: what each port gave.
 */
export class VeskError extends Error {
  /**
   * @param {VeskErrorCode} code
   * @param {string} message
   * @param {{port: number, code: VeskErrorCode, message: string}[]} [attempts]
   */
  constructor(code, message, attempts) {
    super(message);
    this.name = "VeskError";
    /** @type {VeskErrorCode} */
    this.code = code;
    /** @type {{port: number, code: VeskErrorCode, message: string}[] | undefined} */
    this.attempts = attempts;
  }
}

/**
 * @typedef {"timeout"|"unreachable"|"blocked"|"refused"|"nck"|"forged"|"not-detected"|"invalid"|"aborted"} VeskErrorCode
 */

/**
 * The table of the salted encoder for a seed: the alphabet cut into blocks of
 * (seed mod 64) + 1 characters (64 for a seed below 1), each block reversed.
 * @param {number} seed
 * @returns {string}
 */
export function saltTable(seed) {
  const block = seed >= 1 ? (seed % 64) + 1 : 64;
  let table = "";
  for (let start = 0; start < ALPHABET.length; start += block) {
    table += ALPHABET.slice(start, start + block).split("").reverse().join("");
  }
  return table;
}

/**
 * Decodes text of the salted encoder: Base64 over the seed's table with "*"
 * as padding; characters outside the table are skipped.
 * @param {string} text
 * @param {number} seed
 * @returns {string|null} the decoded bytes as a Latin-1 string; null when the
 *   padding is misplaced
 */
export function saltDecode(text, seed) {
  const table = saltTable(seed);
  let bits = 0;
  let bitCount = 0;
  let counted = 0;
  let padded = false;
  let bytes = "";
  for (const c of text) {
    if (c === PADDING) {
      padded = true;
      break;
    }
    const index = table.indexOf(c);
    if (index < 0) continue;
    counted += 1;
    bits = ((bits << 6) | index) & 0xffffff;
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes += String.fromCharCode((bits >> bitCount) & 0xff);
    }
  }
  if (padded && (counted % 4 === 0 || counted % 4 === 1)) return null;
  return bytes;
}

/**
 * Encodes a Latin-1 string with the salted encoder of the seed.
 * @param {string} bytes
 * @param {number} seed
 * @returns {string}
 */
export function saltEncode(bytes, seed) {
  const table = saltTable(seed);
  let text = "";
  let i = 0;
  const at = (/** @type {number} */ k) => bytes.charCodeAt(k) & 0xff;
  for (; i + 3 <= bytes.length; i += 3) {
    text += table[at(i) >> 2] + table[((at(i) & 3) << 4) | (at(i + 1) >> 4)] +
      table[((at(i + 1) & 15) << 2) | (at(i + 2) >> 6)] + table[at(i + 2) & 63];
  }
  if (bytes.length - i === 1) {
    text += table[at(i) >> 2] + table[(at(i) & 3) << 4] + PADDING + PADDING;
  } else if (bytes.length - i === 2) {
    text += table[at(i) >> 2] + table[((at(i) & 3) << 4) | (at(i + 1) >> 4)] +
      table[(at(i + 1) & 15) << 2] + PADDING;
  }
  return text;
}

/**
 * Checks the agent's answer to "check": the data decodes (seed 8) to
 * "{method:1,salt:S,stamp:T}", T decodes with seed S to "{v:V,s:R}" where V
 * is the nonce this page sent and R 64 random characters.
 *
 * The stamp shows that the answer follows the agent's encoding and belongs to
 * this request; the trust in who answers comes from the TLS certificate that
 * the browser checked.
 * @param {string} data the "data" field of the answer
 * @param {string} nonce the "rnd" the page sent (10 characters)
 * @returns {{salt: number, random: string}}
 * @throws {VeskError} "forged" when anything does not match
 */
export function verifyStamp(data, nonce) {
  const outer = typeof data === "string" ? saltDecode(data, 8) : null;
  const parts = outer && /^\{method:1,salt:(\d{1,5}),stamp:([A-Za-z0-9_\-]+\**)\}$/.exec(outer);
  if (!parts) throw new VeskError("forged", "the stamp's envelope is not the agent's");
  const salt = Number(parts[1]);
  const inner = saltDecode(parts[2], salt);
  const stamp = inner && /^\{v:(.*),s:([A-Za-z0-9\-_!@#]{64})\}$/.exec(inner);
  if (!stamp) throw new VeskError("forged", "the stamp does not decode");
  if (stamp[1] !== nonce.slice(0, 10)) {
    throw new VeskError("forged", "the stamp does not echo this page's nonce");
  }
  return { salt, random: stamp[2] };
}

/** A nonce of 10 letters and digits from the browser's random source. */
function makeNonce() {
  const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const random = new Uint8Array(10);
  crypto.getRandomValues(random);
  return Array.from(random, (b) => letters[b % letters.length]).join("");
}

let callbackCount = 0;

/** The name of the Trusted Types policy that makes the agent's script URLs. */
export const TRUSTED_TYPES_POLICY = "vesk";

/** @type {any} made once, when the browser has Trusted Types */
let scriptUrlPolicy = null;

/** The agent's services that Vesk objects were made for: the policy makes
 * script URLs of these only. @type {Set<string>} */
const agentServices = new Set();

/**
 * The script URL as the page's Trusted Types enforcement accepts it: through
 * the "vesk" policy, which makes URLs of the agent's service only.
 * @param {string} url
 * @returns {any}
 */
function scriptUrl(url) {
  const types = /** @type {any} */ (globalThis).trustedTypes;
  if (!types || typeof types.createPolicy !== "function") return url;
  if (scriptUrlPolicy === null) {
    try {
      scriptUrlPolicy = types.createPolicy(TRUSTED_TYPES_POLICY, {
        createScriptURL: (/** @type {string} */ text) => {
          const command = /^(https:\/\/[^/?#]+\/VESK2\/)[A-Za-z_]+(\?|$)/.exec(text);
          if (!command || !agentServices.has(command[1])) {
            throw new TypeError("not a URL of the agent");
          }
          return text;
        },
      });
    } catch (error) {
      // The page's trusted-types directive does not allow the name: a page
      // that does not enforce Trusted Types still takes the text.
      scriptUrlPolicy = undefined;
    }
  }
  if (!scriptUrlPolicy) return url;
  try {
    return scriptUrlPolicy.createScriptURL(url);
  } catch (error) {
    return url;  // not the agent's: a page that enforces Trusted Types refuses it
  }
}

/** @param {AbortSignal|undefined} signal */
function abortedError(signal) {
  const reason = signal && signal.reason instanceof Error ? `: ${signal.reason.message}` : "";
  return new VeskError("aborted", "the call was aborted" + reason);
}

/**
 * One JSONP request: resolves with the callback's argument (undefined for the
 * empty call).
 * @param {string} url without the callback parameter
 * @param {number} timeoutMs
 * @param {AbortSignal} [signal]
 * @returns {Promise<any>}
 */
function jsonp(url, timeoutMs, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(abortedError(signal));
      return;
    }
    const where = url.split("?")[0];
    const name = `__veskAnswer${Date.now().toString(36)}_${callbackCount++}`;
    const script = document.createElement("script");
    const global = /** @type {any} */ (window);
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;
    let blocked = false;
    /** @param {SecurityPolicyViolationEvent} event */
    const onViolation = (event) => {
      if (event.blockedURI && where.startsWith(event.blockedURI.split("?")[0])) blocked = true;
    };
    let finished = false;
    /** @param {VeskError} [error] @param {any} [answer] */
    const finish = (error, answer) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      document.removeEventListener("securitypolicyviolation", onViolation);
      if (signal) signal.removeEventListener("abort", onAbort);
      // A late answer still finds a function, which then goes.
      if (error) global[name] = () => delete global[name];
      script.remove();
      if (error) reject(error);
      else resolve(answer);
    };
    const onAbort = () => finish(abortedError(signal));
    global[name] = (/** @type {any} */ answer) => {
      delete global[name];
      finish(undefined, answer);
    };
    script.onerror = () => {
      // The violation event comes before the load's error.
      setTimeout(() => finish(blocked
        ? new VeskError("blocked", `this page's Content-Security-Policy refused ${where}`)
        : new VeskError("unreachable", `no answer from ${where}`)), 0);
    };
    timer = setTimeout(() => {
      finish(new VeskError("timeout", `no answer from ${where} in ${timeoutMs} ms`));
    }, timeoutMs);
    document.addEventListener("securitypolicyviolation", onViolation);
    if (signal) signal.addEventListener("abort", onAbort);
    try {
      script.src = scriptUrl(url + (url.includes("?") ? "&" : "?") + "callback=" + name);
      document.head.appendChild(script);
    } catch (error) {
      // Trusted Types enforced without the "vesk" policy allowed.
      finish(new VeskError("blocked", `this page's Trusted Types refused ${where}: ` +
                                      `allow the policy "${TRUSTED_TYPES_POLICY}"`));
    }
  });
}

/**
 * The query string of the parameters.
 * @param {Record<string, string|number>} params
 */
function query(params) {
  return Object.entries(params)
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
    .join("&");
}

/** @param {string} what */
function invalid(what) {
  return new VeskError("invalid", what);
}

/**
 * The body of a PEM certificate, checked for its shape: one "CERTIFICATE"
 * block whose Base64 decodes to a DER sequence.
 * @param {unknown} pem
 * @returns {string} the Base64 body without line breaks
 */
export function certificateBody(pem) {
  if (typeof pem !== "string") throw invalid("the certificate must be PEM text");
  const block = /^\s*-----BEGIN CERTIFICATE-----\s*([A-Za-z0-9+/=\s]+?)\s*-----END CERTIFICATE-----\s*$/
    .exec(pem);
  if (!block) throw invalid("the certificate is not one PEM \"CERTIFICATE\" block");
  const body = block[1].replace(/\s+/g, "");
  let der = "";
  try {
    der = atob(body);
  } catch (error) {
    throw invalid("the certificate's Base64 does not decode");
  }
  if (der.length < 64 || der.charCodeAt(0) !== 0x30) {
    throw invalid("the certificate's body is not a DER certificate");
  }
  return body;
}

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

/** @param {string} text */
function isIpAddress(text) {
  if (IPV4.test(text)) return true;
  if (!/^[0-9A-Fa-f:.]{2,45}$/.test(text) || !text.includes(":")) return false;
  try {
    return new URL(`http://[${text}]/`).hostname.length > 2;
  } catch (error) {
    return false;
  }
}

/**
 * The PC log request's parameters, checked before anything is sent.
 * @param {PcLogRequest} request
 * @returns {Record<string, string|number>}
 */
function pcLogParams(request) {
  if (!request || typeof request !== "object") throw invalid("getPcLog needs { uniq, ipaddr, svr }");
  const { uniq, ipaddr, svr } = request;
  if (typeof uniq !== "string" || uniq.length === 0 || uniq.length > 256) {
    throw invalid("uniq must be a text of 1 to 256 characters");
  }
  if (typeof ipaddr !== "string" || !isIpAddress(ipaddr)) {
    throw invalid("ipaddr must be an IPv4 or IPv6 address");
  }
  if (typeof svr !== "string" || !/^[A-Za-z0-9_.-]{1,64}$/.test(svr)) {
    throw invalid("svr must be the bank's customer code (letters, digits, _ . -)");
  }
  const utime = request.utime ?? String(Math.floor(Date.now() / 1000));
  if (typeof utime !== "string" || !/^\d{1,20}$/.test(utime)) {
    throw invalid("utime must be a time stamp of digits");
  }
  const alg = request.alg ?? 1;
  if (alg !== 1 && alg !== 2) throw invalid("alg must be 1 (AES-128) or 2 (AES-256)");
  const norsa = request.norsa ?? 0;
  if (norsa !== 0 && norsa !== 1) throw invalid("norsa must be 0 or 1");
  return { nlog: 1, alg, uniq, ipaddr, svr, norsa, utime };
}

/**
 * @typedef {object} PcLogRequest
 * @property {string} uniq the bank's transaction text
 * @property {string} ipaddr the public address the bank sees
 * @property {string} svr the bank's customer code
 * @property {string} [utime] a time stamp of digits (default: now, in seconds)
 * @property {1|2} [alg] 1 (AES-128, default) or 2 (AES-256)
 * @property {0|1} [norsa] 1 to leave the key without the certificate's protection
 */

/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal] ends the call with "aborted"
 */

/**
 * A running protected session: "alive" on a timer until stop(). When a
 * keep-alive call fails it dispatches "keepalivefailure" (a CustomEvent whose
 * detail is { error, failures }: the VeskError and how many failed in a row)
 * and calls onKeepAliveFailure when one was given.
 */
export class VeskSession extends EventTarget {
  /**
   * @param {Vesk} vesk
   * @param {number} intervalMs
   * @param {(error: VeskError, failures: number) => void} [onKeepAliveFailure]
   */
  constructor(vesk, intervalMs, onKeepAliveFailure) {
    super();
    this.failures = 0;
    this.timer = setInterval(() => {
      vesk.alive().then(() => { this.failures = 0; }, (error) => {
        this.failures += 1;
        this.dispatchEvent(new CustomEvent("keepalivefailure",
                                           { detail: { error, failures: this.failures } }));
        if (onKeepAliveFailure) onKeepAliveFailure(error, this.failures);
      });
    }, intervalMs);
  }

  /** Stops keeping the session alive; the agent ends it when the browser goes. */
  stop() {
    clearInterval(this.timer);
  }
}

/** The agent, as this page sees it. */
export class Vesk {
  /**
   * @param {{timeoutMs?: number, host?: string, ports?: number[]}} [options]
   *   timeoutMs: the time limit of each call (default 3000);
   *   host: the agent's address (default "127.0.0.1");
   *   ports: where to look for it (default PORTS)
   */
  constructor(options = {}) {
    this.timeoutMs = options.timeoutMs ?? 3000;
    this.host = options.host ?? "127.0.0.1";
    this.ports = options.ports ?? PORTS;
    /** @type {number|null} */
    this.port = null;
    for (const port of this.ports) agentServices.add(this.base(port));
  }

  /**
   * @private
   * @param {number|null} port
   */
  base(port = this.port) {
    return `https://${this.host}:${port}/VESK2/`;
  }

  /**
   * @private
   * @param {string} command
   * @param {Record<string, string|number>} params
   * @param {CallOptions} [options]
   * @returns {Promise<any>}
   */
  call(command, params = {}, options = {}) {
    if (this.port === null) {
      return Promise.reject(new VeskError("not-detected", "call detect() first"));
    }
    const text = query(params);
    return jsonp(this.base() + command + (text ? "?" + text : ""), this.timeoutMs, options.signal);
  }

  /**
   * A call that only the bank's allowed sites get an answer to: the empty
   * call is the agent's refusal.
   * @private
   * @param {string} command
   * @param {Record<string, string|number>} params
   * @param {CallOptions} [options]
   * @returns {Promise<any>}
   */
  async ask(command, params, options) {
    const answer = await this.call(command, params, options);
    if (answer === undefined) throw new VeskError("refused", "this site may not use the agent");
    return answer;
  }

  /**
   * Finds the agent: "hello" on every port at once, the first agent's answer
   * wins.
   * @param {CallOptions} [options]
   * @returns {Promise<{port: number, updateNeeded: boolean}>} updateNeeded
   *   when the agent answers NCK: a newer version is published
   * @throws {VeskError} when no port gives an agent's answer: "aborted",
   *   "blocked" when the page's policy refused one, else "timeout" when every
   *   port timed out, else "unreachable"; attempts says what each port gave
   */
  async detect(options = {}) {
    const outer = options.signal;
    if (outer && outer.aborted) throw abortedError(outer);
    const others = new AbortController();
    const stop = () => others.abort();
    if (outer) outer.addEventListener("abort", stop);
    /** @type {{port: number, code: VeskErrorCode, message: string}[]} */
    const attempts = [];
    try {
      return await new Promise((resolve, reject) => {
        let pending = this.ports.length;
        let found = false;
        /** @param {number} port @param {VeskError} error */
        const failed = (port, error) => {
          attempts.push({ port, code: error.code, message: error.message });
          if (--pending > 0) return;
          const codes = attempts.map((attempt) => attempt.code);
          const code = outer && outer.aborted ? "aborted"
            : codes.includes("blocked") ? "blocked"
              : codes.every((c) => c === "timeout") ? "timeout" : "unreachable";
          const said = attempts.map((attempt) => `${attempt.port}: ${attempt.message}`);
          reject(new VeskError(code, `no agent found (${said.join("; ")})`, attempts));
        };
        if (pending === 0) reject(new VeskError("unreachable", "no ports to try", attempts));
        for (const port of this.ports) {
          jsonp(this.base(port) + "hello", this.timeoutMs, others.signal).then((answer) => {
            if (found) return;
            if (answer && (answer.result === "ACK" || answer.result === "NCK")) {
              found = true;
              this.port = port;
              resolve({ port, updateNeeded: answer.result === "NCK" });
              others.abort();  // the other ports' requests end
            } else {
              failed(port, new VeskError("unreachable", "gave no agent's answer"));
            }
          }, (error) => {
            if (!found) failed(port, error);
          });
        }
      });
    } finally {
      if (outer) outer.removeEventListener("abort", stop);
    }
  }

  /**
   * Asks for the agent's stamp with a fresh nonce and verifies it.
   * @param {CallOptions} [options]
   * @returns {Promise<{salt: number, random: string}>}
   * @throws {VeskError} "refused" for a site the policy does not allow,
   *   "forged" when the stamp does not verify
   */
  async verify(options = {}) {
    const nonce = makeNonce();
    const answer = await this.ask("check", { method: 1, rnd: nonce }, options);
    if (answer.result !== "ACK") throw new VeskError("nck", "the agent gave no stamp");
    return verifyStamp(answer.data, nonce);
  }

  /**
   * Starts the protected session ("initForML") after checking that this site
   * may use the agent (the session call itself answers nothing either way),
   * and keeps it alive.
   * @param {CallOptions & {aliveIntervalMs?: number,
   *   onKeepAliveFailure?: (error: VeskError, failures: number) => void}} [options]
   *   aliveIntervalMs: default 5000
   * @returns {Promise<VeskSession>}
   */
  async startSession(options = {}) {
    await this.verify(options);
    await this.call("initForML", {}, options);
    return new VeskSession(this, options.aliveIntervalMs ?? 5000, options.onKeepAliveFailure);
  }

  /**
   * Tells the agent that the session's page is still there.
   * @param {CallOptions} [options]
   */
  async alive(options = {}) {
    await this.call("alive", {}, options);
  }

  /**
   * Hands over the bank's certificate, with which the agent protects the PC
   * log's key. The certificate must be issued by the agent's certificate
   * authority (the bank obtains it from Korvel): the agent takes any text
   * here and checks the certificate only when it makes the PC log, so one it
   * did not issue makes getPcLog() fail with "nck". Its PEM shape is checked
   * here ("invalid" before anything is sent).
   * @param {string} pem the certificate in PEM form
   * @param {1|2|(CallOptions & {step?: 1|2})} [stepOrOptions] step 1 (the
   *   certificate the PC log uses, default) or 2
   */
  async setCertificate(pem, stepOrOptions = {}) {
    const options = typeof stepOrOptions === "number" ? { step: stepOrOptions } : stepOrOptions;
    const step = options.step ?? 1;
    if (step !== 1 && step !== 2) throw invalid("step must be 1 or 2");
    const body = certificateBody(pem);
    const answer = await this.ask("set_cert", { step, cert: saltEncode(body, 8) }, options);
    if (answer.result !== "ACK") throw new VeskError("nck", "the agent refused the certificate");
  }

  /**
   * Fetches the PC log envelope for the bank's server, which alone can open it.
   * The parameters are checked first ("invalid" before anything is sent).
   * @param {PcLogRequest} request
   * @param {CallOptions} [options]
   * @returns {Promise<string>} the envelope
   * @throws {VeskError} "nck" when the agent could not make it, for one
   *   because the certificate of setCertificate() is not the agent's
   *   authority's
   */
  async getPcLog(request, options = {}) {
    const params = pcLogParams(request);
    const answer = await this.ask("get_pclog", params, options);
    if (answer.result !== "ACK" || !answer.pclog_data) {
      throw new VeskError("nck", "the agent could not make the PC log (is the certificate " +
                                 "from setCertificate() issued by the agent's authority?)");
    }
    return answer.pclog_data;
  }
}

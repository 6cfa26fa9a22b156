/**
 * vesk.js: the Korvel Vesk Guard agent for a bank's web page.
 *
 * A dependency-free ES module. The agent is a local HTTPS service at
 * https://127.0.0.1:55920 (55921 or 55922 when that port is taken) that
 * answers script requests (JSONP): every call here adds a script element and
 * resolves with the answer, or rejects with a VeskError on time-out or
 * refusal. Only pages of the sites that the bank's policy allows may start a
 * session, hand over a certificate, check the stamp or fetch the PC log;
 * any page may detect the agent.
 *
 *     import { Vesk } from "./vesk.js";
 *     const vesk = new Vesk();
 *     await vesk.detect();           // { port, updateNeeded }
 *     await vesk.verify();           // the stamp echoes this page's nonce
 *     const session = await vesk.startSession();
 *     await vesk.setCertificate(bankCertificatePem);
 *     const envelope = await vesk.getPcLog({ uniq, ipaddr, svr, utime });
 *     session.stop();
 *
 * @module vesk
 */

/** The agent's ports, in the order it takes them. */
export const PORTS = [55920, 55921, 55922];

/** The salted encoder's shared alphabet (the seed permutes it). */
const ALPHABET = "aPe3u9cmWLQNrBwHxEM6hvUtyzZCD0JVRkqjbg7l8Y1OdXIFA2n_ofpsK45GST-i";
const PADDING = "*";

/**
 * Why a call failed.
 *
 * code is one of "timeout" (no answer in time), "unreachable" (the script
 * could not be loaded: no agent, an untrusted certificate, or the browser
 * refused the local request), "refused" (the agent answered with the empty
 * call: this page's site is not allowed), "nck" (the agent answered NCK),
 * "forged" (the stamp does not verify), "not-detected" (call detect() first).
 */
export class VeskError extends Error {
  /**
   * @param {string} code
   * @param {string} message
   */
  constructor(code, message) {
    super(message);
    this.name = "VeskError";
    this.code = code;
  }
}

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
  const at = (k) => bytes.charCodeAt(k) & 0xff;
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

/**
 * One JSONP request: resolves with the callback's argument (undefined for the
 * empty call).
 * @param {string} url without the callback parameter
 * @param {number} timeoutMs
 * @returns {Promise<any>}
 */
function jsonp(url, timeoutMs) {
  return new Promise((resolve, reject) => {
    const name = `__veskAnswer${Date.now().toString(36)}_${callbackCount++}`;
    const script = document.createElement("script");
    let timer = 0;
    const finish = () => {
      clearTimeout(timer);
      delete window[name];
      script.remove();
    };
    window[name] = (answer) => {
      finish();
      resolve(answer);
    };
    script.onerror = () => {
      finish();
      reject(new VeskError("unreachable", `no answer from ${url.split("?")[0]}`));
    };
    timer = setTimeout(() => {
      // A late answer still finds a function that does nothing.
      window[name] = () => delete window[name];
      script.remove();
      reject(new VeskError("timeout", `no answer from ${url.split("?")[0]} in ${timeoutMs} ms`));
    }, timeoutMs);
    script.src = url + (url.includes("?") ? "&" : "?") + "callback=" + name;
    document.head.appendChild(script);
  });
}

/** The query string of the parameters. */
function query(params) {
  return Object.entries(params)
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
    .join("&");
}

/**
 * A running protected session: "alive" on a timer until stop().
 */
export class VeskSession {
  /**
   * @param {Vesk} vesk
   * @param {number} intervalMs
   */
  constructor(vesk, intervalMs) {
    this.failures = 0;
    this.timer = setInterval(() => {
      vesk.alive().then(() => { this.failures = 0; }, () => { this.failures += 1; });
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
   *   host: the agent's address (default "127.0.0.1")
   */
  constructor(options = {}) {
    this.timeoutMs = options.timeoutMs ?? 3000;
    this.host = options.host ?? "127.0.0.1";
    this.ports = options.ports ?? PORTS;
    this.port = null;
  }

  /** @private */
  base(port = this.port) {
    return `https://${this.host}:${port}/VESK2/`;
  }

  /** @private */
  call(command, params = {}) {
    if (this.port === null) {
      return Promise.reject(new VeskError("not-detected", "call detect() first"));
    }
    const text = query(params);
    return jsonp(this.base() + command + (text ? "?" + text : ""), this.timeoutMs);
  }

  /**
   * Finds the agent ("hello" on each port in turn).
   * @returns {Promise<{port: number, updateNeeded: boolean}>} updateNeeded
   *   when the agent answers NCK: a newer version is published
   * @throws {VeskError} the last port's error when none answers
   */
  async detect() {
    let last = new VeskError("unreachable", "no agent");
    for (const port of this.ports) {
      try {
        const answer = await jsonp(this.base(port) + "hello", this.timeoutMs);
        if (answer && (answer.result === "ACK" || answer.result === "NCK")) {
          this.port = port;
          return { port, updateNeeded: answer.result === "NCK" };
        }
        last = new VeskError("unreachable", `port ${port} gave no agent's answer`);
      } catch (error) {
        last = error;
      }
    }
    throw last;
  }

  /**
   * Asks for the agent's stamp with a fresh nonce and verifies it.
   * @returns {Promise<{salt: number, random: string}>}
   * @throws {VeskError} "refused" for a site the policy does not allow,
   *   "forged" when the stamp does not verify
   */
  async verify() {
    const nonce = makeNonce();
    const answer = await this.call("check", { method: 1, rnd: nonce });
    if (answer === undefined) throw new VeskError("refused", "this site may not use the agent");
    if (answer.result !== "ACK") throw new VeskError("nck", "the agent gave no stamp");
    return verifyStamp(answer.data, nonce);
  }

  /**
   * Starts the protected session ("initForML") after checking that this site
   * may use the agent (the session call itself answers nothing either way),
   * and keeps it alive.
   * @param {{aliveIntervalMs?: number}} [options] default 5000
   * @returns {Promise<VeskSession>}
   */
  async startSession(options = {}) {
    await this.verify();
    await this.call("initForML");
    return new VeskSession(this, options.aliveIntervalMs ?? 5000);
  }

  /** Tells the agent that the session's page is still there. */
  async alive() {
    await this.call("alive");
  }

  /**
   * Hands over the bank's certificate, with which the agent protects the PC
   * log's key. The certificate must be issued by the agent's certificate
   * authority.
   * @param {string} pem the certificate in PEM form
   * @param {1|2} [step] 1 for the certificate the PC log uses (default)
   */
  async setCertificate(pem, step = 1) {
    const body = pem.replace(/-----(BEGIN|END) CERTIFICATE-----/g, "").replace(/\s+/g, "");
    const answer = await this.call("set_cert", { step, cert: saltEncode(body, 8) });
    if (answer === undefined) throw new VeskError("refused", "this site may not use the agent");
    if (answer.result !== "ACK") throw new VeskError("nck", "the agent refused the certificate");
  }

  /**
   * Fetches the PC log envelope for the bank's server, which alone can open it.
   * @param {{uniq: string, ipaddr: string, svr: string, utime?: string,
   *          alg?: number, norsa?: 0|1}} request
   *   uniq: the bank's transaction text; ipaddr: the public address the bank
   *   sees; svr: the bank's customer code; alg: 1 (AES-128, default) or 2
   *   (AES-256); norsa: 1 to leave the key without the certificate's protection
   * @returns {Promise<string>} the envelope
   */
  async getPcLog(request) {
    const answer = await this.call("get_pclog", {
      nlog: 1,
      alg: request.alg ?? 1,
      uniq: request.uniq,
      ipaddr: request.ipaddr,
      svr: request.svr,
      norsa: request.norsa ?? 0,
      utime: request.utime ?? String(Math.floor(Date.now() / 1000)),
    });
    if (answer === undefined) throw new VeskError("refused", "this site may not use the agent");
    if (answer.result !== "ACK" || !answer.pclog_data) {
      throw new VeskError("nck", "the agent could not make the PC log");
    }
    return answer.pclog_data;
  }
}

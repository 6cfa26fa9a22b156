// Types of vesk.js, the Korvel Vesk Guard agent for a bank's web page.

/** This library's version. */
export const VERSION: string;

/** The agent's ports, in the order it takes them. */
export const PORTS: readonly number[];

/** The name of the Trusted Types policy that makes the agent's script URLs. */
export const TRUSTED_TYPES_POLICY: "vesk";

/** Why a call failed. */
export type VeskErrorCode =
  | "timeout" // no answer in time
  | "unreachable" // no agent, an untrusted certificate, or the browser refused the local request
  | "blocked" // this page's Content-Security-Policy or Trusted Types refused the agent's script
  | "refused" // the agent answered with nothing: this site is not in the bank's policy
  | "nck" // the agent answered NCK
  | "forged" // the stamp does not verify
  | "not-detected" // a call before detect() found the agent
  | "invalid" // a parameter was missing or malformed; nothing was sent
  | "aborted"; // the caller's AbortSignal ended the call

/** What one port gave detect(). */
export interface PortAttempt {
  port: number;
  code: VeskErrorCode;
  message: string;
}

export class VeskError extends Error {
  constructor(code: VeskErrorCode, message: string, attempts?: PortAttempt[]);
  readonly name: "VeskError";
  code: VeskErrorCode;
  /** detect() only: what each port gave. */
  attempts: PortAttempt[] | undefined;
}

export interface CallOptions {
  /** Ends the call with "aborted". */
  signal?: AbortSignal;
}

export interface VeskOptions {
  /** The time limit of each call, default 3000. */
  timeoutMs?: number;
  /** The agent's address, default "127.0.0.1". */
  host?: string;
  /** Where to look for the agent, default PORTS. */
  ports?: number[];
}

export interface SessionOptions extends CallOptions {
  /** How often "alive" is sent, default 5000. */
  aliveIntervalMs?: number;
  /** Called when a keep-alive call fails, with how many failed in a row. */
  onKeepAliveFailure?: (error: VeskError, failures: number) => void;
}

export interface PcLogRequest {
  /** The bank's transaction text, 1 to 256 characters. */
  uniq: string;
  /** The public address the bank sees, IPv4 or IPv6. */
  ipaddr: string;
  /** The bank's customer code. */
  svr: string;
  /** A time stamp of digits; default: now, in seconds. */
  utime?: string;
  /** 1 (AES-128, default) or 2 (AES-256). */
  alg?: 1 | 2;
  /** 1 to leave the key without the certificate's protection. */
  norsa?: 0 | 1;
}

export interface KeepAliveFailure {
  error: VeskError;
  failures: number;
}

interface VeskSessionEventMap {
  keepalivefailure: CustomEvent<KeepAliveFailure>;
}

/** A running protected session: "alive" on a timer until stop(). */
export class VeskSession extends EventTarget {
  /** Keep-alive calls that failed in a row. */
  failures: number;
  stop(): void;
  addEventListener<K extends keyof VeskSessionEventMap>(
    type: K,
    listener: (this: VeskSession, event: VeskSessionEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
}

/** The agent, as this page sees it. */
export class Vesk {
  constructor(options?: VeskOptions);
  timeoutMs: number;
  host: string;
  ports: number[];
  /** The port detect() found, or null. */
  port: number | null;
  /** "hello" on every port at once; the first agent's answer wins. */
  detect(options?: CallOptions): Promise<{ port: number; updateNeeded: boolean }>;
  /** The agent's stamp for a fresh nonce, verified. */
  verify(options?: CallOptions): Promise<{ salt: number; random: string }>;
  startSession(options?: SessionOptions): Promise<VeskSession>;
  alive(options?: CallOptions): Promise<void>;
  /** The certificate must be issued by the agent's authority, else getPcLog() fails with "nck". */
  setCertificate(pem: string, stepOrOptions?: 1 | 2 | (CallOptions & { step?: 1 | 2 })): Promise<void>;
  getPcLog(request: PcLogRequest, options?: CallOptions): Promise<string>;
}

/** The Base64 body of a PEM certificate, checked for its shape. */
export function certificateBody(pem: unknown): string;
export function saltTable(seed: number): string;
export function saltDecode(text: string, seed: number): string | null;
export function saltEncode(bytes: string, seed: number): string;
export function verifyStamp(data: string, nonce: string): { salt: number; random: string };

// The transport to the backend's functions: one request routine shared by every service (the
// point of sale, the desk agent), its settings, its error kinds and the device token. A refusal of
// the backend (an HTTP status outside 200-299) is a PosError; any other failure (no network,
// time-out, an answer we cannot use) means the device counts as offline.
import { APP_VERSION, BACKEND_KEY, BACKEND_URL } from '../config';
import type { Bilingual } from '../i18n';
import { kv_delete, kv_delete_if, kv_get } from './store';

/** The publishable key sent as `apikey`. */
export const BACKEND_API_KEY = BACKEND_KEY;
export const REQUEST_TIMEOUT_MS = 20_000;

export type Json = Record<string, unknown>;

export class PosError extends Error {
  readonly status: number;
  readonly code: string;
  /**
   * The device token the refused request carried (null: sent without one); undefined when the
   * error was not made by a request. Not enumerable: a logged or serialised error shows no token.
   */
  declare readonly token: string | null | undefined;
  constructor(status: number, code: string, token?: string | null) {
    super(code);
    this.name = 'PosError';
    this.status = status;
    this.code = code;
    Object.defineProperty(this, 'token', { value: token, enumerable: false });
  }
}

/** No answer within the time-out. */
export class PosTimeout extends Error {
  constructor(ms: number) {
    super(`no answer within ${ms} ms`);
    this.name = 'TimeoutError';
  }
}

/** A 2xx answer that lacks what the program needs; it carries its own bilingual text. */
export class BadAnswer extends Error {
  readonly text: Bilingual;
  constructor(text: Bilingual) {
    super(text.en);
    this.name = 'BadAnswer';
    this.text = text;
  }
}

export function is_pos_error(e: unknown): e is PosError {
  return e instanceof PosError;
}

// ---- settings ------------------------------------------------------------------------------

interface ClientSettings {
  base_url: string;
  api_key: string;
  timeout_ms: number;
  fetch: typeof fetch | null;
}

const defaults = (): ClientSettings => ({
  base_url: BACKEND_URL,
  api_key: BACKEND_API_KEY,
  timeout_ms: REQUEST_TIMEOUT_MS,
  fetch: null,
});

let settings: ClientSettings = defaults();

/** Tests and tools point the client elsewhere or shorten its time-out; unset fields stay. */
export function configure_backend(next: Partial<ClientSettings>): void {
  settings = { ...settings, ...next };
  settings.base_url = settings.base_url.replace(/\/+$/, '');
}

export function reset_backend(): void {
  settings = defaults();
}

/** The address of the function at `path` (such as "/functions/v1/pos") with the settings in use. */
export function function_endpoint(path: string): string {
  return settings.base_url + path;
}

// ---- one call ------------------------------------------------------------------------------

/** The code a refusal carries when its `error` field is not a text (an object, a number…). */
export const UNKNOWN_CODE = 'unknown';

/**
 * A refusal's code: the answer's `error` text; the status as text when there is none; a field of
 * another kind gives UNKNOWN_CODE (an object would read "[object Object]").
 */
export function refusal_code(status: number, error: unknown): string {
  if (error === undefined || error === null || error === '') return String(status);
  return typeof error === 'string' ? error : UNKNOWN_CODE;
}

function parse_body(text: string): Json {
  try {
    const value: unknown = JSON.parse(text);
    // only an object has fields; anything else reads like a body that is not JSON
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {};
  } catch {
    return {};
  }
}

export interface CallOptions {
  /** Fields written after the request's own, replacing same-named ones; default: the version. */
  last?: Json;
  /** This call's time-out instead of the client's. */
  timeout_ms?: number;
}

/** The request with `last` written after its other fields (a spread would keep a key's old place). */
function body_with_last(request: Json, last: Json): Json {
  const body: Json = {};
  for (const [key, value] of Object.entries(request)) if (!(key in last)) body[key] = value;
  return Object.assign(body, last);
}

/**
 * Posts one request (with `version` added last, or the fields of `options.last`) to the function
 * at `path` and gives the answer's JSON object. Rejects with a PosError for a status outside
 * 200-299, a PosTimeout after the time-out, and the platform's network error when the backend
 * cannot be reached.
 */
export async function call_function(
  path: string,
  request: Json,
  token?: string | null,
  options: CallOptions = {},
): Promise<Json> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', apikey: settings.api_key };
  if (token) headers['x-pos-token'] = token;
  const body = JSON.stringify(body_with_last(request, options.last ?? { version: APP_VERSION }));
  const timeout_ms = options.timeout_ms ?? settings.timeout_ms;
  const send = settings.fetch ?? globalThis.fetch;
  const controller = new AbortController();
  let timed_out = false;
  const timer = setTimeout(() => {
    timed_out = true;
    controller.abort();
  }, timeout_ms);
  try {
    const answer = await send(function_endpoint(path), {
      method: 'POST',
      headers,
      body,
      signal: controller.signal,
    });
    const parsed = parse_body(await answer.text());
    if (answer.status < 200 || answer.status > 299) {
      throw new PosError(answer.status, refusal_code(answer.status, parsed.error), token ?? null);
    }
    return parsed;
  } catch (e) {
    if (timed_out && !(e instanceof PosError)) throw new PosTimeout(timeout_ms);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

// ---- the device token -------------------------------------------------------------------

export async function read_device_token(): Promise<string | null> {
  const token = await kv_get('token');
  return typeof token === 'string' && token !== '' ? token : null;
}

/**
 * Forgets the device token after the backend refused it (HTTP 401), but only while the stored
 * token is still `sent`, the one the refused request carried: an answer to a request sent before
 * a quick re-pairing must not delete the new token. Compared and deleted in one transaction.
 * With `sent` undefined (a refusal not tied to a request) the stored token goes whatever it is.
 * Resolves with whether a token was deleted.
 */
export async function forget_device_token(sent: string | null | undefined): Promise<boolean> {
  if (sent === undefined) {
    await kv_delete('token');
    return true;
  }
  if (sent === null) return false;
  return kv_delete_if('token', sent);
}

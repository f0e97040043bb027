// The client of the backend's point-of-sale function: one request routine, the actions, and the
// device token. A refusal of the backend (an HTTP status outside 200-299) is a PosError; any other
// failure (no network, time-out, an answer we cannot use) means the device counts as offline.
import { APP_VERSION, BACKEND_KEY, BACKEND_URL } from '../shared/config';
import type { Bilingual } from '../shared/i18n';
import type { Catalog, Check, KitchenTicket, OnlineOrder } from './records';
import { catalog_problem, read_check } from './records';
import { kv_get, kv_put } from './store';

export const POS_PATH = '/functions/v1/pos';
/** The built-in endpoint; `pos_endpoint()` gives the one in use (tests may point elsewhere). */
export const POS_ENDPOINT = BACKEND_URL + POS_PATH;
/** The publishable key sent as `apikey`. */
export const BACKEND_API_KEY = BACKEND_KEY;
export const REQUEST_TIMEOUT_MS = 20_000;

export type Json = Record<string, unknown>;
export interface PosRequest {
  action: string;
  [field: string]: unknown;
}

export class PosError extends Error {
  readonly status: number;
  readonly code: string;
  constructor(status: number, code: string) {
    super(code);
    this.name = 'PosError';
    this.status = status;
    this.code = code;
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

export const BAD_PAIR_ANSWER: Bilingual = {
  ar: 'السيرفر ما رجّعش رمز الجهاز، جرّب تاني',
  en: 'The server sent no device token, try again',
};
export const BAD_CATALOG_ANSWER: Bilingual = {
  ar: 'الكتالوج اللي وصل ناقص، شغالين بالقديم',
  en: 'The catalogue received is incomplete, keeping the previous one',
};
export const BAD_PUSH_ANSWER: Bilingual = {
  ar: 'رد السيرفر على الرفع ناقص، هنحاول تاني',
  en: 'The server’s upload answer is incomplete, will retry',
};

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
export function configure_pos_client(next: Partial<ClientSettings>): void {
  settings = { ...settings, ...next };
  settings.base_url = settings.base_url.replace(/\/+$/, '');
}

export function reset_pos_client(): void {
  settings = defaults();
}

export function pos_endpoint(): string {
  return settings.base_url + POS_PATH;
}

// ---- one call ------------------------------------------------------------------------------

function parse_body(text: string): Json {
  try {
    const value: unknown = JSON.parse(text);
    // only an object has fields; anything else reads like a body that is not JSON
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {};
  } catch {
    return {};
  }
}

/**
 * Posts one request (with `version` added last) and gives the answer's JSON object. Rejects with
 * a PosError for a status outside 200-299, a PosTimeout after the time-out, and the platform's
 * network error when the backend cannot be reached.
 */
export async function call_pos(request: PosRequest, token?: string | null): Promise<Json> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', apikey: settings.api_key };
  if (token) headers['x-pos-token'] = token;
  const body = JSON.stringify({ ...request, version: APP_VERSION });
  const timeout_ms = settings.timeout_ms;
  const send = settings.fetch ?? globalThis.fetch;
  const controller = new AbortController();
  let timed_out = false;
  const timer = setTimeout(() => {
    timed_out = true;
    controller.abort();
  }, timeout_ms);
  try {
    const answer = await send(pos_endpoint(), { method: 'POST', headers, body, signal: controller.signal });
    const parsed = parse_body(await answer.text());
    if (answer.status < 200 || answer.status > 299) {
      const code = parsed.error;
      throw new PosError(
        answer.status,
        code === undefined || code === null ? String(answer.status) : String(code),
      );
    }
    return parsed;
  } catch (e) {
    if (timed_out && !(e instanceof PosError)) throw new PosTimeout(timeout_ms);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

// ---- the token and the actions -------------------------------------------------------------

export async function read_device_token(): Promise<string | null> {
  const token = await kv_get('token');
  return typeof token === 'string' && token !== '' ? token : null;
}

/** Pairs with the code as typed; stores the token only when the answer carries one. */
export async function pair_device(code: string): Promise<Json & { token: string }> {
  const answer = await call_pos({ action: 'pair', code });
  const token = answer.token;
  if (typeof token !== 'string' || token.trim() === '') throw new BadAnswer(BAD_PAIR_ANSWER);
  await kv_put('token', token);
  return answer as Json & { token: string };
}

/**
 * Loads the catalogue and stores it whole; null without a token. An answer without the parts the
 * screens need is refused and the previous catalogue stays.
 */
export async function fetch_catalog(): Promise<Catalog | null> {
  const token = await read_device_token();
  if (!token) return null;
  const answer = await call_pos({ action: 'catalog' }, token);
  if (catalog_problem(answer) !== null) throw new BadAnswer(BAD_CATALOG_ANSWER);
  await kv_put('catalog', answer);
  return answer as Catalog;
}

function list_of<T>(answer: Json, field: string): T[] {
  const list = answer[field];
  return Array.isArray(list) ? (list as T[]) : [];
}

export async function fetch_orders(since: string): Promise<OnlineOrder[]> {
  const token = await read_device_token();
  if (!token) return [];
  return list_of<OnlineOrder>(await call_pos({ action: 'orders', since }, token), 'orders');
}

export async function fetch_checks(): Promise<Check[]> {
  const token = await read_device_token();
  if (!token) return [];
  const raw = list_of<unknown>(await call_pos({ action: 'checks' }, token), 'checks');
  return raw
    .filter((c): c is Check => typeof c === 'object' && c !== null && typeof (c as Check).id === 'string')
    .map(read_check);
}

export async function fetch_kitchen_tickets(): Promise<KitchenTicket[]> {
  const token = await read_device_token();
  if (!token) return [];
  return list_of<KitchenTicket>(await call_pos({ action: 'kitchen' }, token), 'tickets');
}

export async function set_ticket_status(id: string, status: string): Promise<void> {
  const token = await read_device_token();
  if (!token) return;
  await call_pos({ action: 'ticket_status', id, status }, token);
}

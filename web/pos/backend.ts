// The client of the backend's point-of-sale function: its actions over the shared transport
// (shared/data/backend), which also gives the settings, the error kinds and the device token.
import { BACKEND_URL } from '../shared/config';
import type { Bilingual } from '../shared/i18n';
import { catalog_problem, type Catalog } from '../shared/data/catalog';
import {
  BadAnswer,
  call_function,
  configure_backend,
  function_endpoint,
  read_device_token,
  reset_backend,
  type Json,
} from '../shared/data/backend';
import { kv_put } from '../shared/data/store';
import type { Check, KitchenTicket, OnlineOrder } from './records';
import { read_check } from './records';

export {
  BACKEND_API_KEY,
  BadAnswer,
  forget_device_token,
  is_pos_error,
  PosError,
  PosTimeout,
  read_device_token,
  REQUEST_TIMEOUT_MS,
  type Json,
} from '../shared/data/backend';

export const POS_PATH = '/functions/v1/pos';
/** The built-in endpoint; `pos_endpoint()` gives the one in use (tests may point elsewhere). */
export const POS_ENDPOINT = BACKEND_URL + POS_PATH;

export interface PosRequest {
  action: string;
  [field: string]: unknown;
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

/** The transport's settings, under the names the point of sale's callers know. */
export const configure_pos_client = configure_backend;
export const reset_pos_client = reset_backend;

export function pos_endpoint(): string {
  return function_endpoint(POS_PATH);
}

/** One request to the point-of-sale function; see `call_function`. */
export function call_pos(request: PosRequest, token?: string | null): Promise<Json> {
  return call_function(POS_PATH, request, token);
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

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION, BACKEND_KEY } from '../shared/config';
import {
  BadAnswer,
  call_pos,
  configure_pos_client,
  fetch_catalog,
  fetch_checks,
  fetch_kitchen_tickets,
  fetch_orders,
  pair_device,
  PosError,
  PosTimeout,
  read_device_token,
  reset_pos_client,
  set_ticket_status,
} from './backend';
import { kv_get, kv_put, reset_db_for_tests } from '../shared/data/store';

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: string;
}

let sent: Sent[];
let reply: (req: Sent) => Response | Promise<Response>;

function stub_fetch(url: string | URL | Request, init?: RequestInit): Promise<Response> {
  const req = {
    url: String(url),
    headers: { ...(init?.headers as Record<string, string>) },
    body: String(init?.body),
  };
  sent.push(req);
  return new Promise((resolve, reject) => {
    init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    Promise.resolve(reply(req)).then(resolve, reject);
  });
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
const catalog = {
  tenant: { id: 't1', name: 'Koshary' },
  device: { id: 'ab12cd', name: 'Till 1' },
  staff: [],
  products: [],
  variants: [],
};

beforeEach(() => {
  reset_db_for_tests(new IDBFactory());
  sent = [];
  reply = () => json(200, {});
  configure_pos_client({ base_url: 'http://backend.test/', fetch: stub_fetch as typeof fetch });
});
afterEach(() => {
  reset_pos_client();
  vi.useRealTimers();
});

describe('call_pos', () => {
  it('posts JSON with apikey, the token only when given, and version last', async () => {
    await call_pos({ action: 'orders', since: 'S', version: '0.0.1' }, 'tok');
    await call_pos({ action: 'pair', code: 'AB-CD' });
    expect(sent[0].url).toBe('http://backend.test/functions/v1/pos');
    expect(sent[0].headers).toEqual({
      'Content-Type': 'application/json',
      apikey: BACKEND_KEY,
      'x-pos-token': 'tok',
    });
    expect(sent[0].body).toBe(`{"action":"orders","since":"S","version":"${APP_VERSION}"}`);
    expect(sent[1].headers).not.toHaveProperty('x-pos-token');
    expect(JSON.parse(sent[1].body)).toEqual({ action: 'pair', code: 'AB-CD', version: APP_VERSION });
  });

  it.each([
    ['a JSON error field', 500, '{"error":"db_down"}', 'db_down'],
    ['no error field', 403, '{"x":1}', '403'],
    ['a body that is not JSON', 502, '<html>bad gateway</html>', '502'],
    ['an error field that is an object', 500, '{"error":{"message":"boom"}}', 'unknown'],
    ['an error field that is a list', 400, '{"error":["a"]}', 'unknown'],
    ['an error field that is a number', 400, '{"error":7}', 'unknown'],
    ['an empty error field', 409, '{"error":""}', '409'],
    ['a null error field', 500, '{"error":null}', '500'],
  ])('a status outside 2xx with %s is a PosError', async (_name, status, body, code) => {
    reply = () => new Response(body, { status });
    const failure = await call_pos({ action: 'catalog' }, 't').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(PosError);
    expect(failure).toMatchObject({ status, code, message: code });
  });

  it('a 2xx body that is not a JSON object reads as an empty object', async () => {
    for (const body of ['not json', '[1,2]', 'null', '']) {
      reply = () => new Response(body, { status: 200 });
      expect(await call_pos({ action: 'x' })).toEqual({});
    }
  });

  it('an unreachable backend fails with the network error, not a PosError', async () => {
    const network = new TypeError('fetch failed');
    reply = () => Promise.reject(network);
    await expect(call_pos({ action: 'x' })).rejects.toBe(network);
  });

  it('gives up after 20 s with a time-out', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    reply = () => new Promise<Response>(() => {});
    const failure = call_pos({ action: 'x' }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const e = await failure;
    expect(e).toBeInstanceOf(PosTimeout);
    expect(e).not.toBeInstanceOf(PosError);
  });

  it('the time-out can be shortened', async () => {
    configure_pos_client({ timeout_ms: 5 });
    reply = () => new Promise<Response>(() => {});
    await expect(call_pos({ action: 'x' })).rejects.toBeInstanceOf(PosTimeout);
  });
});

describe('pairing', () => {
  it('stores the token of a good answer and returns the whole answer', async () => {
    reply = () => json(200, { token: 'tok-1', tenant: 'x' });
    expect(await pair_device('AB-CD')).toEqual({ token: 'tok-1', tenant: 'x' });
    expect(await read_device_token()).toBe('tok-1');
  });

  it.each([
    ['no token', json(200, { ok: true })],
    ['an empty token', json(200, { token: '' })],
    ['a token that is not text', json(200, { token: 42 })],
    ['a body that is not JSON', new Response('ok', { status: 200 })],
  ])('%s is a failure and stores nothing', async (_name, answer) => {
    reply = () => answer;
    const e = await pair_device('AB-CD').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(BadAnswer);
    expect((e as BadAnswer).text.ar).not.toBe('');
    expect(await kv_get('token')).toBeUndefined();
  });

  it('a refused code stores nothing', async () => {
    reply = () => json(400, { error: 'bad_code' });
    await expect(pair_device('ZZ')).rejects.toMatchObject({ status: 400, code: 'bad_code' });
    expect(await kv_get('token')).toBeUndefined();
  });
});

describe('catalogue', () => {
  it('is null without a token and sends nothing', async () => {
    expect(await fetch_catalog()).toBeNull();
    expect(sent).toHaveLength(0);
  });

  it('stores a good answer whole', async () => {
    await kv_put('token', 'tok');
    reply = () => json(200, { ...catalog, extra: [1] });
    expect(await fetch_catalog()).toEqual({ ...catalog, extra: [1] });
    expect(await kv_get('catalog')).toEqual({ ...catalog, extra: [1] });
    expect(sent[0].headers['x-pos-token']).toBe('tok');
  });

  it.each([
    ['a body that is not JSON', () => new Response('<html>', { status: 200 })],
    ['an answer without products', () => json(200, { ...catalog, products: undefined })],
    ['an empty object', () => json(200, {})],
  ])('keeps the previous catalogue on %s and reports it', async (_name, answer) => {
    await kv_put('token', 'tok');
    await kv_put('catalog', catalog);
    reply = answer;
    await expect(fetch_catalog()).rejects.toBeInstanceOf(BadAnswer);
    expect(await kv_get('catalog')).toEqual(catalog);
  });
});

describe('reading actions', () => {
  it('answer empty lists and send nothing without a token', async () => {
    expect(await fetch_orders('S')).toEqual([]);
    expect(await fetch_checks()).toEqual([]);
    expect(await fetch_kitchen_tickets()).toEqual([]);
    await set_ticket_status('t', 'ready');
    expect(sent).toHaveLength(0);
  });

  it('return their list field, or [] when it is absent or not a list', async () => {
    await kv_put('token', 'tok');
    reply = (req) => {
      const action = JSON.parse(req.body).action;
      if (action === 'orders') return json(200, { orders: [{ id: 'o1' }] });
      if (action === 'checks') return json(200, { checks: [{ id: 'c1', status: 'open' }] });
      return json(200, { tickets: 'nope' });
    };
    expect(await fetch_orders('2026-01-01T00:00:00.000Z')).toEqual([{ id: 'o1' }]);
    expect(JSON.parse(sent[0].body)).toEqual({
      action: 'orders',
      since: '2026-01-01T00:00:00.000Z',
      version: APP_VERSION,
    });
    expect(await fetch_checks()).toEqual([{ id: 'c1', status: 'open', note: '', staff_name: '', items: [] }]);
    expect(await fetch_kitchen_tickets()).toEqual([]);
    reply = () => json(200, {});
    expect(await fetch_orders('S')).toEqual([]);
    expect(await fetch_checks()).toEqual([]);
  });

  it('set_ticket_status sends id and status with the token', async () => {
    await kv_put('token', 'tok');
    await set_ticket_status('t9', 'served');
    expect(JSON.parse(sent[0].body)).toEqual({
      action: 'ticket_status',
      id: 't9',
      status: 'served',
      version: APP_VERSION,
    });
    expect(sent[0].headers['x-pos-token']).toBe('tok');
  });
});

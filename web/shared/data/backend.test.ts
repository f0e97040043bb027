import { afterEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION } from '../config';
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import {
  call_function,
  configure_backend,
  forget_device_token,
  PosError,
  PosTimeout,
  reset_backend,
} from './backend';
import { kv_get, kv_put, use_database } from './store';

afterEach(() => reset_backend());

// Any function of the backend goes through the one transport: same headers, time-out and errors.
describe('call_function', () => {
  it('posts to the path given, with the key, the token and the version', async () => {
    const fetch = vi.fn(async () => new Response('{"ok":true}', { status: 200 }));
    configure_backend({ base_url: 'http://backend.test/', api_key: 'k', fetch });
    expect(await call_function('/functions/v1/desk-agent', { action: 'step' }, 'tok')).toEqual({ ok: true });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://backend.test/functions/v1/desk-agent');
    expect(init.headers).toMatchObject({ apikey: 'k', 'x-pos-token': 'tok' });
    expect(JSON.parse(String(init.body))).toEqual({ action: 'step', version: APP_VERSION });
  });

  it('gives the same error kinds for every path', async () => {
    configure_backend({ fetch: async () => new Response('{"error":"unpaired"}', { status: 401 }) });
    await expect(call_function('/functions/v1/desk-agent', {})).rejects.toEqual(
      new PosError(401, 'unpaired'),
    );
    configure_backend({
      timeout_ms: 5,
      fetch: (_url, init) =>
        new Promise((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(new Error('aborted'))),
        ),
    });
    await expect(call_function('/functions/v1/desk-agent', {})).rejects.toBeInstanceOf(PosTimeout);
  });

  it('writes the fields of `last` after the request’s own, in place of the version', async () => {
    const fetch = vi.fn(async () => new Response('{}', { status: 200 }));
    configure_backend({ fetch });
    await call_function('/f', { lang: 'x', action: 'a', version: 'old' }, null, {
      last: { lang: 'ar', voice: false },
    });
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(String(init.body)).toBe('{"action":"a","version":"old","lang":"ar","voice":false}');
    await call_function('/f', { version: 'old', action: 'a' });
    const [, again] = fetch.mock.calls[1] as unknown as [string, RequestInit];
    expect(String(again.body)).toBe(`{"action":"a","version":${JSON.stringify(APP_VERSION)}}`);
  });

  it('a time-out of its own for one call', async () => {
    configure_backend({
      timeout_ms: 60_000,
      fetch: (_url, init) =>
        new Promise((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(new Error('aborted'))),
        ),
    });
    await expect(call_function('/f', {}, null, { timeout_ms: 5 })).rejects.toBeInstanceOf(PosTimeout);
  });
});

describe('the token of a refused request', () => {
  it('travels with the error, but not into its serialised form', async () => {
    configure_backend({ fetch: async () => new Response('{}', { status: 401 }) });
    const error = (await call_function('/functions/v1/pos', {}, 'tok-1').catch(
      (e: unknown) => e,
    )) as PosError;
    expect(error.token).toBe('tok-1');
    expect(JSON.stringify(error)).not.toContain('tok-1');
    expect(Object.keys(error)).not.toContain('token');
    const without = (await call_function('/functions/v1/pos', {}).catch((e: unknown) => e)) as PosError;
    expect(without.token).toBeNull();
  });

  it.each([
    ['still stored: it goes', 'old', 'old', true, undefined],
    ['replaced by a new pairing: the new one stays', 'new', 'old', false, 'new'],
    ['already gone', undefined, 'old', false, undefined],
    ['sent without a token: nothing goes', 'new', null, false, 'new'],
    ['not tied to a request: the stored one goes', 'new', undefined, true, undefined],
  ])('forget_device_token, %s', async (_, stored, sent, deleted, left) => {
    use_database(new IDBFactory());
    if (stored !== undefined) await kv_put('token', stored);
    expect(await forget_device_token(sent)).toBe(deleted);
    expect(await kv_get('token')).toBe(left);
  });
});

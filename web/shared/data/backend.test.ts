import { afterEach, describe, expect, it, vi } from 'vitest';
import { APP_VERSION } from '../config';
import { call_function, configure_backend, PosError, PosTimeout, reset_backend } from './backend';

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

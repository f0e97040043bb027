import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { configure_backend, PosTimeout, reset_backend } from '../shared/data/backend';
import { kv_put, use_database } from '../shared/data/store';
import { apply_lang } from '../shared/i18n';
import {
  AGENT_TIMEOUT_MS,
  AgentError,
  call_agent,
  call_voice,
  set_voice_flag,
  VOICE_TIMEOUT_MS,
} from './client';

type Sent = { url: string; init: RequestInit };

function answering(make: () => Response | Promise<Response>) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    sent.push({ url: String(url), init: init ?? {} });
    return make();
  });
  configure_backend({
    base_url: 'http://backend.test',
    api_key: 'key',
    fetch: fetch as typeof globalThis.fetch,
  });
  return sent;
}

beforeEach(async () => {
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
});

afterEach(() => {
  reset_backend();
  set_voice_flag(false);
  apply_lang('ar');
  vi.useRealTimers();
});

describe('call_agent', () => {
  it('without a device token: "unpaired", nothing sent', async () => {
    use_database(new IDBFactory());
    const sent = answering(() => new Response('{}'));
    const e = await call_agent({ action: 'start' }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(AgentError);
    expect(e).toMatchObject({ code: 'unpaired', message: 'unpaired' });
    expect(sent).toHaveLength(0);
  });

  it('posts to the agent function with key and token, `lang` and `voice` last, no version', async () => {
    const sent = answering(() => new Response('{"ok":true}'));
    apply_lang('en');
    set_voice_flag(true);
    expect(await call_agent({ action: 'step', lang: 'fr', voice: 'loud', run_id: 'r' })).toEqual({
      ok: true,
    });
    const [{ url, init }] = sent;
    expect(url).toBe('http://backend.test/functions/v1/desk-agent');
    expect(init.method).toBe('POST');
    expect(init.headers).toMatchObject({
      'Content-Type': 'application/json',
      apikey: 'key',
      'x-pos-token': 'tok',
    });
    const body = JSON.parse(String(init.body));
    expect(Object.keys(body)).toEqual(['action', 'run_id', 'lang', 'voice']);
    expect(body).toEqual({ action: 'step', run_id: 'r', lang: 'en', voice: true });
  });

  it.each([
    ['500 {error: busy}', 500, '{"error":"busy"}', 'busy'],
    ['400 {error: step_limit}', 400, '{"error":"step_limit"}', 'step_limit'],
    ['502 with an HTML page', 502, '<html><body>Bad gateway</body></html>', '502'],
    ['401 without a body', 401, '', '401'],
  ])('%s: AgentError %s', async (_, status, body, code) => {
    answering(() => new Response(body, { status }));
    const e = await call_agent({ action: 'step' }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(AgentError);
    expect(e).toMatchObject({ code, message: code, status });
  });

  it.each([
    ['an HTML page', '<html>gateway</html>'],
    ['a JSON list', '[1,2]'],
    ['JSON null', 'null'],
  ])('200 with %s answers {}', async (_, body) => {
    answering(() => new Response(body, { status: 200 }));
    expect(await call_agent({ action: 'step' })).toEqual({});
  });

  it('a dropped connection and the 240 s time-out come through as they are, told apart', async () => {
    answering(() => Promise.reject(new TypeError('Failed to fetch')));
    const dropped = await call_agent({ action: 'step' }).catch((x: unknown) => x);
    expect(dropped).toBeInstanceOf(TypeError);
    expect(dropped).not.toBeInstanceOf(AgentError);

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const sent: Sent[] = [];
    configure_backend({
      fetch: (url, init) => {
        sent.push({ url: String(url), init: init ?? {} });
        return new Promise((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        );
      },
    });
    let outcome: unknown = 'pending';
    const call = call_agent({ action: 'step' }).catch((x: unknown) => (outcome = x));
    // the token is read first; vi.waitFor would move the faked clock
    while (sent.length === 0) await new Promise((r) => setImmediate(r));
    await vi.advanceTimersByTimeAsync(AGENT_TIMEOUT_MS - 1);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    await call;
    expect(outcome).toBeInstanceOf(PosTimeout);
    expect(outcome).not.toBeInstanceOf(AgentError);
  });
});

describe('call_voice', () => {
  it('posts to the agent function with `lang` last and no `voice` field', async () => {
    const sent = answering(() => new Response('{"text":"hi"}'));
    apply_lang('en');
    set_voice_flag(true);
    expect(await call_voice({ action: 'stt', audio: 'AA', voice: true, lang: 'fr' })).toEqual({ text: 'hi' });
    const [{ url, init }] = sent;
    expect(url).toBe('http://backend.test/functions/v1/desk-agent');
    expect(init.headers).toMatchObject({ apikey: 'key', 'x-pos-token': 'tok' });
    expect(JSON.parse(String(init.body))).toEqual({ action: 'stt', audio: 'AA', lang: 'en' });
  });

  it.each([
    ['no token', null, 'unpaired', 0],
    ['a refusal', new Response('{"error":"too_long"}', { status: 400 }), 'too_long', 400],
  ])('%s fails as an AgentError', async (_name, response, code, status) => {
    if (response === null) use_database(new IDBFactory());
    const sent = answering(() => response ?? new Response('{}'));
    const e = await call_voice({ action: 'tts', text: 'x' }).catch((x: unknown) => x);
    expect(e).toMatchObject({ code, status });
    expect(sent).toHaveLength(response === null ? 0 : 1);
  });

  it('times out after 60 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const sent: Sent[] = [];
    configure_backend({
      fetch: (url, init) => {
        sent.push({ url: String(url), init: init ?? {} });
        return new Promise((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        );
      },
    });
    let outcome: unknown = 'pending';
    const call = call_voice({ action: 'stt' }).catch((x: unknown) => (outcome = x));
    while (sent.length === 0) await new Promise((r) => setImmediate(r));
    expect(VOICE_TIMEOUT_MS).toBe(60_000);
    await vi.advanceTimersByTimeAsync(VOICE_TIMEOUT_MS - 1);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    await call;
    expect(outcome).toBeInstanceOf(PosTimeout);
  });
});

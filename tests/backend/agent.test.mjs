import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { inflateSync } from 'node:zlib';
import { create_backend, AGENT_PATH } from './app.mjs';
import { crc32, encode_wav, jpeg_size, read_wav, tone_seconds } from './media.mjs';
import {
  GREETING_LINE,
  LookFailure,
  click_point,
  look_on_x,
  parse_monitors,
  parse_xwininfo,
  primary_monitor,
} from './default_agent.mjs';
import { call, control as call_control } from './call.mjs';
import { spawn_backend } from './spawn.mjs';

const KEY = 'test-key';
let backend;
let base;
let token;
let look; // the default script's eyes, replaced per test

const agent = (body, { tok = token, key = KEY, headers = {}, signal } = {}) =>
  call(base, AGENT_PATH, body, { tok, key, headers, signal });
const control = (method, path, body) => call_control(base, method, path, body);

const script = (s) => control('POST', '/__test/agent/script', s);
const settings = (s) => control('POST', '/__test/agent/settings', s);
const log = async (query = '') => (await control('GET', `/__test/agent/log${query}`)).json.requests;
const state = async () => (await control('GET', '/__test/agent/state')).json;

async function wait_until(fn, what) {
  const end = Date.now() + 5000;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// ---- conversation pieces -----------------------------------------------------------------

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const text = (t) => ({ type: 'text', text: t });
const image = (data = b64([1, 2, 3])) => ({
  type: 'image',
  source: { type: 'base64', media_type: 'image/jpeg', data },
});
const first = (...extra) => ({
  role: 'user',
  content: [text('the task'), text('Current screen:'), image(), ...extra],
});
const use = (id, name = 'left_click', toolset_name = 'computer') => ({
  type: 'tool_use',
  id,
  name,
  input: {},
  ...(toolset_name ? { toolset_name } : {}),
});
const said = (...content) => ({ role: 'assistant', content });
const result = (id, content = [text('OK')], extra = { toolset_name: 'computer' }) => ({
  type: 'tool_result',
  tool_use_id: id,
  ...extra,
  content,
});
const results = (...content) => ({ role: 'user', content });

// A JPEG's opening up to its frame header, as the capture writes it (SOI, APP0 "JFIF", SOF0).
function jpeg_head(width, height) {
  const app0 = [0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 2, 0, 0, 1, 0, 1, 0, 0];
  const sof = [0xff, 0xc0, 0, 17, 8, height >> 8, height & 255, width >> 8, width & 255, 3];
  return Buffer.from([0xff, 0xd8, ...app0, ...sof, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1, 0xff, 0xda, 0, 2]);
}

async function start_run(run_id = 'run-1', extra = {}) {
  const r = await agent({ action: 'start', run_id, task: 'the task', ...extra, lang: 'ar', voice: false });
  assert.deepEqual([r.status, r.json], [200, { ok: true }]);
  return run_id;
}

const step = (messages, run_id = 'run-1', lang = 'ar') =>
  agent({ action: 'step', run_id, messages, lang, voice: false });

before(async () => {
  backend = create_backend({ key: KEY, agent: { look: (a) => look(a), display: ':test' } });
  base = (await backend.listen(0)).url;
});

after(() => backend.close());

beforeEach(async () => {
  await control('POST', '/__test/reset');
  token = (await control('POST', '/__test/token')).json.token;
  look = async () => {
    throw new LookFailure('no_window');
  };
});

// ---- the function's doors ------------------------------------------------------------------

describe('headers and errors', () => {
  const cases = [
    ['no apikey', { action: 'start', run_id: 'r', task: '' }, { key: null }, 401, 'bad_apikey'],
    ['wrong apikey', { action: 'poll' }, { key: 'nope' }, 401, 'bad_apikey'],
    ['no token', { action: 'start', run_id: 'r', task: '' }, { tok: null }, 401, 'unauthorized'],
    ['unknown token', { action: 'tts', text: 'x' }, { tok: 'pos_nobody' }, 401, 'unauthorized'],
    ['body not JSON', '{nope', {}, 400, 'bad_json'],
    ['body a list', '[]', {}, 400, 'bad_json'],
    ['no action', { run_id: 'r' }, {}, 400, 'unknown_action'],
    ['unknown action', { action: 'catalog' }, {}, 400, 'unknown_action'],
    [
      'finish of a run never started',
      { action: 'finish', run_id: 'x', status: 'stopped' },
      {},
      400,
      'unknown_run',
    ],
    [
      'step of a run never started',
      { action: 'step', run_id: 'x', messages: [first()] },
      {},
      400,
      'unknown_run',
    ],
    ['image of a run never started', { action: 'image', run_id: 'x', prompt: 'p' }, {}, 400, 'unknown_run'],
    ['step without a run id', { action: 'step', messages: [first()] }, {}, 400, 'unknown_run'],
    ['start without a run id', { action: 'start', task: 't' }, {}, 400, 'bad_request'],
    ['start without a task', { action: 'start', run_id: 'r' }, {}, 400, 'bad_request'],
    [
      'start with a numeric remote id',
      { action: 'start', run_id: 'r', task: '', remote_task_id: 7 },
      {},
      400,
      'bad_request',
    ],
  ];
  for (const [name, body, opts, status, code] of cases) {
    test(name, async () => {
      const r = await agent(body, opts);
      assert.deepEqual([r.status, r.json], [status, { error: code }]);
      assert.equal((await log()).at(-1).status, status);
    });
  }

  test("another device's run is unknown to this one", async () => {
    await start_run('mine');
    const other = (await control('POST', '/__test/token')).json.token;
    const r = await agent({ action: 'finish', run_id: 'mine', status: 'failed' }, { tok: other });
    assert.deepEqual(r.json, { error: 'unknown_run' });
  });

  test('only POST reaches the function; CORS as for the point of sale', async () => {
    assert.equal((await fetch(base + AGENT_PATH)).status, 405);
    const pre = await fetch(base + AGENT_PATH, {
      method: 'OPTIONS',
      headers: { origin: 'tavrin://app', 'access-control-request-method': 'POST' },
    });
    assert.equal(pre.status, 204);
    assert.match(pre.headers.get('access-control-allow-headers'), /x-pos-token/);
    const r = await agent({ action: 'nothing' }, { headers: { origin: 'tavrin://app' } });
    assert.equal(r.headers.get('access-control-allow-origin'), 'tavrin://app');
    const evil = await agent({ action: 'tts', text: 'x' }, { headers: { origin: 'https://evil.example' } });
    assert.equal(evil.headers.get('access-control-allow-origin'), null);
  });
});

describe('runs', () => {
  test('start and finish answer {ok: true}; the run is kept with its remote task and end', async () => {
    await start_run('r1', { remote_task_id: 'wa-1' });
    const r = await agent({ action: 'finish', run_id: 'r1', status: 'stopped', lang: 'en', voice: true });
    assert.deepEqual([r.status, r.json], [200, { ok: true }]);
    const [run] = (await state()).runs;
    assert.equal(run.remote_task_id, 'wa-1');
    assert.equal(run.finished.status, 'stopped');
  });

  test('finish takes only "stopped" or "failed"', async () => {
    await start_run();
    for (const status of ['done', undefined, 1]) {
      const r = await agent({ action: 'finish', run_id: 'run-1', status });
      assert.deepEqual([r.status, r.json], [400, { error: 'bad_status' }]);
    }
  });
});

// ---- step --------------------------------------------------------------------------------

describe('scripted steps', () => {
  test('turns come in order with ids and toolsets filled, then the default script', async () => {
    await start_run();
    await script({
      step: [
        {
          content: [
            text('looking'),
            { type: 'tool_use', name: 'screenshot', input: {} },
            { type: 'tool_use', id: 'mine', name: 'ask_user', input: { question: 'q?' } },
            { type: 'tool_use', name: 'make_image', input: {} },
            { type: 'tool_use', name: 'wait', input: {}, toolset_name: null },
            { type: 'tool_use', name: 'other', input: {}, toolset_name: 'web' },
          ],
        },
        { content: [text('done')], stop_requested: true },
      ],
    });
    const a = (await step([first()])).json;
    const [, shot, ask, img, wait, other] = a.content;
    assert.match(shot.id, /^toolu_[0-9a-f]{24}$/);
    assert.equal(shot.toolset_name, 'computer');
    assert.deepEqual(ask, { type: 'tool_use', id: 'mine', name: 'ask_user', input: { question: 'q?' } });
    assert.ok(img.id && !('toolset_name' in img));
    assert.ok(!('toolset_name' in wait));
    assert.equal(other.toolset_name, 'web');
    assert.equal(a.stop_reason, 'tool_use');
    assert.equal(a.stop_requested, false);
    const msgs = [
      first(),
      said(...a.content),
      results(
        result(shot.id, [image()]),
        result('mine', 'yes', {}),
        result(img.id, [text('Saved at x')], {}),
        result(wait.id, 'Not executed', { is_error: true }),
        result(other.id, 'Unknown tool other', { is_error: true }),
      ),
    ];
    const b = (await step(msgs)).json;
    assert.deepEqual(b, { content: [text('done')], stop_reason: 'end_turn', stop_requested: true });
    const c = await step([...msgs, said(...b.content), results(text('more'))]);
    assert.equal(c.status, 200);
    const sources = (await log('?action=step')).map((e) => [e.source, e.turn, e.step]);
    assert.deepEqual(sources, [
      ['script', 0, 1],
      ['script', 1, 2],
      ['default', undefined, 3],
    ]);
  });

  const answers = [
    ['an error with its status', { error: 'busy', status: 503 }, 503, { error: 'busy' }],
    ['an error without status', { error: 'overloaded' }, 500, { error: 'overloaded' }],
    ['JSON without content', {}, 200, {}],
    ['raw JSON exactly', { raw: [1, { content: 'x' }] }, 200, [1, { content: 'x' }]],
    [
      'a wrong-kind field kept',
      { content: 'nope', stop_reason: 7 },
      200,
      { content: 'nope', stop_reason: 7 },
    ],
  ];
  for (const [name, turn, status, json] of answers) {
    test(`a turn of ${name}`, async () => {
      await start_run();
      await script({ step: [turn] });
      const r = await step([first()]);
      assert.deepEqual([r.status, r.json], [status, json]);
    });
  }

  for (const [turn, status, body] of [
    [{ non_json: true }, 200, '<html><body>Bad gateway</body></html>'],
    [{ non_json: 'upstream hiccup', status: 502 }, 502, 'upstream hiccup'],
  ]) {
    test(`a page that is not JSON (${status})`, async () => {
      await start_run();
      await script({ step: [turn] });
      const r = await step([first()]);
      assert.deepEqual([r.status, r.text, r.json], [status, body, null]);
      assert.match(r.headers.get('content-type'), /text\/html/);
    });
  }

  test('a dropped turn closes the connection; the log says status 0', async () => {
    await start_run();
    await script({ step: [{ drop: true }] });
    await assert.rejects(step([first()]), TypeError);
    assert.equal((await log('?action=step'))[0].status, 0);
  });

  test('a delayed turn answers after its delay', async () => {
    await start_run();
    await script({ step: [{ content: [text('late')], delay_ms: 300 }] });
    const t0 = Date.now();
    const r = await step([first()]);
    assert.ok(Date.now() - t0 >= 290, `answered after ${Date.now() - t0} ms`);
    assert.equal(r.json.content[0].text, 'late');
  });

  test('step_limit: past the limit the step is refused without taking a turn; per run', async () => {
    await start_run('a');
    await start_run('b');
    await script({
      step_limit: 2,
      step: [{ content: [text('1')] }, { content: [text('2')] }, { content: [text('3')] }],
    });
    assert.equal((await step([first()], 'a')).json.content[0].text, '1');
    assert.equal((await step([first()], 'a')).json.content[0].text, '2');
    assert.deepEqual((await step([first()], 'a')).json, { error: 'step_limit' });
    assert.equal((await step([first()], 'b')).json.content[0].text, '3');
    await control('POST', '/__test/reset');
    assert.equal((await state()).settings.step_limit, 40);
  });

  test('the default limit is 40 steps', async () => {
    await start_run();
    await script({ step: Array.from({ length: 41 }, () => ({ content: [text('again')] })) });
    const statuses = [];
    for (let i = 0; i < 41; i += 1) statuses.push((await step([first()])).status);
    assert.deepEqual(statuses, [...Array(40).fill(200), 400]);
  });
});

describe('the conversation checks', () => {
  const ok_cases = [
    ['the first message alone', [first()]],
    [
      'a first message with a document and a text attachment',
      [
        first(text('Attached file 1: a.pdf'), {
          type: 'document',
          source: { type: 'base64', media_type: 'application/pdf', data: b64([37, 80]) },
        }),
      ],
    ],
    [
      'tool uses answered in order',
      [
        first(),
        said(text('x'), use('a'), use('b')),
        results(result('a'), result('b', [text('OK'), image()])),
      ],
    ],
    ['results in another order', [first(), said(use('a'), use('b')), results(result('b'), result('a'))]],
    ['after pause_turn no results', [first(), said(use('a')), said(use('b')), results(result('b'))]],
    ['the last message an assistant one', [first(), said(use('a'))]],
    [
      'an error result with a text',
      [
        first(),
        said(use('a')),
        results(result('a', 'Error: x', { toolset_name: 'computer', is_error: true })),
      ],
    ],
    [
      'an ask_user result without toolset',
      [first(), said(use('q', 'ask_user', null)), results(result('q', 'yes', {}))],
    ],
    [
      'removed screenshots',
      [first(), said(use('a')), results(result('a', [text('(older screenshot removed to save space)')]))],
    ],
    [
      'thinking kept as sent',
      [first(), said({ type: 'thinking', thinking: 'hm' }, use('a')), results(result('a'))],
    ],
  ];
  for (const [name, messages] of ok_cases) {
    test(`accepted: ${name}`, async () => {
      await start_run();
      await script({ step: [{ content: [text('fine')] }] });
      const r = await step(messages);
      assert.equal(r.status, 200, JSON.stringify((await log()).at(-1).detail));
    });
  }

  const bad_cases = [
    ['no messages', undefined],
    ['an empty list', []],
    ['the first message the assistant’s', [said(text('hi'))]],
    ['content not a list', [{ role: 'user', content: 'hi' }]],
    ['an unknown role', [first(), { role: 'system', content: [] }]],
    ['a tool use left unanswered', [first(), said(use('a'), use('b')), results(result('a'))]],
    ['a tool use answered twice', [first(), said(use('a')), results(result('a'), result('a'))]],
    ['a result for no tool use', [first(), said(use('a')), results(result('a'), result('zz'))]],
    ['a result in the first message', [first(result('a'))]],
    ['a result two messages late', [first(), said(use('a')), results(result('a')), results(result('a'))]],
    [
      'the same tool id twice',
      [first(), said(use('a')), results(result('a')), said(use('a')), results(result('a'))],
    ],
    ['a tool use without id', [first(), said({ type: 'tool_use', name: 'x', input: {} })]],
    ['a computer result without its toolset', [first(), said(use('a')), results(result('a', 'OK', {}))]],
    [
      'an ask_user result with a toolset',
      [first(), said(use('q', 'ask_user', null)), results(result('q', 'y'))],
    ],
    [
      'is_error false',
      [first(), said(use('a')), results(result('a', 'x', { toolset_name: 'computer', is_error: false }))],
    ],
    ['a result content neither text nor list', [first(), said(use('a')), results(result('a', 5))]],
    [
      'a document inside a result',
      [
        first(),
        said(use('a')),
        results(
          result('a', [
            { type: 'document', source: { type: 'base64', media_type: 'application/pdf', data: 'AA==' } },
          ]),
        ),
      ],
    ],
    [
      'a document not a PDF',
      [first({ type: 'document', source: { type: 'base64', media_type: 'text/plain', data: 'AA==' } })],
    ],
    ['an image without base64 source', [first({ type: 'image', source: { type: 'url', url: 'x' } })]],
    ['an image with empty data', [first(image(''))]],
    ['a text block without text', [first({ type: 'text', text: 5 })]],
    ['a tool use in a user message', [first(use('a'))]],
    ['an unknown block', [first({ type: 'audio' })]],
  ];
  for (const [name, messages] of bad_cases) {
    test(`bad_messages: ${name}`, async () => {
      await start_run();
      await script({ step: [{ content: [text('never')] }] });
      const r = await step(messages);
      assert.deepEqual([r.status, r.json], [400, { error: 'bad_messages' }]);
      const entry = (await log()).at(-1);
      assert.equal(typeof entry.detail, 'string');
      assert.equal((await state()).script.step, 1, 'the turn is still there');
    });
  }
});

// ---- holds -------------------------------------------------------------------------------

describe('hold and release', () => {
  test('a held turn waits for its release; the release can replace it', async () => {
    await start_run();
    await script({
      step: [
        { content: [text('held')], hold: 'h' },
        { content: [text('second')], hold: 'h2' },
      ],
    });
    const pending = step([first()]);
    await wait_until(async () => (await state()).held.some((h) => h.name === 'h'), 'the hold');
    const entry = (await log()).at(-1);
    assert.deepEqual([entry.status, entry.hold, entry.held], [null, 'h', true]);
    assert.deepEqual((await control('POST', '/__test/agent/release', { name: 'h' })).json, {
      ok: true,
      released: 1,
      early: false,
    });
    assert.equal((await pending).json.content[0].text, 'held');

    const second = step([first()]);
    await wait_until(async () => (await state()).held.length === 1, 'the second hold');
    const turn = { content: [{ type: 'tool_use', name: 'left_click', input: { coordinate: [10, 20] } }] };
    await control('POST', '/__test/agent/release', { name: 'h2', turn });
    const r = (await second).json;
    assert.deepEqual(r.content[0].input, { coordinate: [10, 20] });
    assert.equal(r.content[0].toolset_name, 'computer');
    assert.equal(r.stop_reason, 'tool_use');
    assert.equal((await state()).held.length, 0);
  });

  test('a release that comes first lets the hold pass at once', async () => {
    await start_run();
    await script({ step: [{ content: [text('held')], hold: 'early' }] });
    const rel = await control('POST', '/__test/agent/release', { name: 'early', turn: { error: 'busy' } });
    assert.deepEqual(rel.json, { ok: true, released: 0, early: true });
    assert.deepEqual((await step([first()])).json, { error: 'busy' });
    assert.deepEqual((await state()).early_releases, []);
  });

  test('a reset ends the held requests', async () => {
    await start_run();
    await script({ step: [{ content: [text('held')], hold: 'gone' }] });
    const pending = step([first()]);
    await wait_until(async () => (await state()).held.length === 1, 'the hold');
    await control('POST', '/__test/reset');
    await assert.rejects(pending, TypeError);
    assert.equal((await state()).held.length, 0);
  });

  test('an aborted held request leaves the held list', async () => {
    await start_run();
    await script({ step: [{ content: [text('held')], hold: 'bye' }] });
    const ctl = new AbortController();
    const pending = agent({ action: 'step', run_id: 'run-1', messages: [first()] }, { signal: ctl.signal });
    await wait_until(async () => (await state()).held.length === 1, 'the hold');
    ctl.abort();
    await assert.rejects(pending);
    await wait_until(async () => (await state()).held.length === 0, 'the hold to go');
    assert.equal((await log()).at(-1).aborted, true);
  });

  test('a bad release is refused', async () => {
    const r = await control('POST', '/__test/agent/release', { turn: {} });
    assert.deepEqual([r.status, r.json.error], [400, 'bad_release']);
  });
});

// ---- image -------------------------------------------------------------------------------

describe('image', () => {
  test('the default is a small PNG that decodes', async () => {
    await start_run();
    const r = await agent({ action: 'image', run_id: 'run-1', prompt: 'a logo', reference: null });
    assert.equal(r.status, 200);
    assert.deepEqual([r.json.ext, r.json.mime], ['png', 'image/png']);
    const png = Buffer.from(r.json.data, 'base64');
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const chunks = [];
    for (let at = 8; at < png.length;) {
      const len = png.readUInt32BE(at);
      const type = png.toString('latin1', at + 4, at + 8);
      const data = png.subarray(at + 8, at + 8 + len);
      assert.equal(png.readUInt32BE(at + 8 + len), crc32(png.subarray(at + 4, at + 8 + len)), type);
      chunks.push([type, data]);
      at += 12 + len;
    }
    assert.deepEqual(
      chunks.map(([t]) => t),
      ['IHDR', 'IDAT', 'IEND'],
    );
    const ihdr = chunks[0][1];
    const [w, h] = [ihdr.readUInt32BE(0), ihdr.readUInt32BE(4)];
    assert.equal(inflateSync(chunks[1][1]).length, h * (1 + w * 3));
    const other = await agent({ action: 'image', run_id: 'run-1', prompt: 'another' });
    assert.notEqual(other.json.data, r.json.data);
  });

  test('scripted answers come in order, errors included', async () => {
    await start_run();
    const data = b64([1, 2, 3, 4]);
    await script({
      image: [
        { data, ext: 'jpg', mime: 'image/jpeg' },
        { error: 'refused_prompt', status: 400 },
        { error: 'x', status: 200 },
      ],
    });
    const ask = () => agent({ action: 'image', run_id: 'run-1', prompt: 'p' });
    assert.deepEqual((await ask()).json, { data, ext: 'jpg', mime: 'image/jpeg' });
    assert.deepEqual(await ask().then((r) => [r.status, r.json]), [400, { error: 'refused_prompt' }]);
    assert.deepEqual(await ask().then((r) => [r.status, r.json]), [200, { error: 'x' }]);
    assert.equal((await ask()).json.mime, 'image/png');
  });

  test('an image answer can be held and replaced', async () => {
    await start_run();
    await script({ image: [{ error: 'never', hold: 'img' }] });
    const pending = agent({ action: 'image', run_id: 'run-1', prompt: 'p' });
    await wait_until(async () => (await state()).held.some((h) => h.action === 'image'), 'the hold');
    await control('POST', '/__test/agent/release', { name: 'img', turn: { data: 'AAEC', ext: 'webp' } });
    assert.deepEqual((await pending).json, { data: 'AAEC', ext: 'webp' });
    const entry = (await log('?action=image'))[0];
    assert.deepEqual(entry.reply.data, {
      bytes: 3,
      sha256: createHash('sha256')
        .update(Buffer.from([0, 1, 2]))
        .digest('hex'),
    });
  });
});

// ---- remote tasks ----------------------------------------------------------------------------

describe('remote tasks', () => {
  test('poll without a task answers {task: null} after the hold', async () => {
    await settings({ poll_hold_ms: 150 });
    const t0 = Date.now();
    const r = await agent({ action: 'poll', lang: 'ar', voice: false });
    assert.deepEqual(r.json, { task: null });
    assert.ok(Date.now() - t0 >= 140);
  });

  test('a queued task is answered at once, one per poll', async () => {
    await settings({ poll_hold_ms: 100 });
    const q = await control('POST', '/__test/agent/remote', {
      tasks: [{ id: 'wa-1', task: 'اطبع' }, { task: 'two' }],
    });
    assert.equal(q.json.queued[1].id, 'remote-2');
    assert.deepEqual((await agent({ action: 'poll' })).json, { task: { id: 'wa-1', task: 'اطبع' } });
    assert.deepEqual((await agent({ action: 'poll' })).json, { task: { id: 'remote-2', task: 'two' } });
    assert.deepEqual((await agent({ action: 'poll' })).json, { task: null });
  });

  test('a task queued while a poll waits ends the wait', async () => {
    await settings({ poll_hold_ms: 20000 });
    const t0 = Date.now();
    const pending = agent({ action: 'poll' });
    await wait_until(async () => (await state()).polls_waiting === 1, 'the poll');
    await control('POST', '/__test/agent/remote', { id: 'late', task: 'now' });
    assert.deepEqual((await pending).json, { task: { id: 'late', task: 'now' } });
    assert.ok(Date.now() - t0 < 5000);
  });

  test('a poll whose client left takes no task with it', async () => {
    await settings({ poll_hold_ms: 20000 });
    const ctl = new AbortController();
    const gone = agent({ action: 'poll' }, { signal: ctl.signal });
    await wait_until(async () => (await state()).polls_waiting === 1, 'the poll');
    ctl.abort();
    await assert.rejects(gone);
    await wait_until(async () => (await state()).polls_waiting === 0, 'the poll to go');
    await control('POST', '/__test/agent/remote', { id: 'kept', task: 'x' });
    assert.deepEqual((await agent({ action: 'poll' })).json, { task: { id: 'kept', task: 'x' } });
  });

  test('remote_ask and remote_done are recorded; remote_answer gives what a test set', async () => {
    const shot = b64([9, 9, 9]);
    assert.deepEqual((await agent({ action: 'remote_ask', task_id: 't1', question: 'ok?' })).json, {
      ok: true,
    });
    const done = { action: 'remote_done', task_id: 't1', status: 'done', shot, note: '' };
    assert.deepEqual((await agent(done)).json, { ok: true });
    const entries = await log();
    assert.deepEqual(entries[0].body, { action: 'remote_ask', task_id: 't1', question: 'ok?' });
    const digest = createHash('sha256')
      .update(Buffer.from([9, 9, 9]))
      .digest('hex');
    assert.deepEqual(entries[1].body.shot, { bytes: 3, sha256: digest });

    const ans = (task_id) => agent({ action: 'remote_answer', task_id }).then((r) => r.json);
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    await control('POST', '/__test/agent/remote-answer', {
      answers: [{ task_id: 't2', stop: true, answer: '' }, { answer: 'نعم' }],
    });
    assert.deepEqual(await ans('t1'), { answer: 'نعم' });
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    assert.deepEqual(await ans('t2'), { stop: true, answer: '' });
  });

  test('a hold of 0 answers at once; each poll has its time in the log', async () => {
    await settings({ poll_hold_ms: 0 });
    const t0 = Date.now();
    for (let i = 0; i < 3; i++) assert.deepEqual((await agent({ action: 'poll' })).json, { task: null });
    assert.ok(Date.now() - t0 < 1000);
    const polls = await log('?action=poll');
    assert.equal(polls.length, 3);
    for (const p of polls) {
      assert.ok(Date.parse(p.at) > 0 && Date.parse(p.answered_at) >= Date.parse(p.at));
      assert.ok(p.held_ms >= 0 && p.held_ms < 1000);
    }
  });

  test('an answer set for the n-th remote_answer of a question, or a stop', async () => {
    const ans = (task_id) => agent({ action: 'remote_answer', task_id }).then((r) => r.json);
    await agent({ action: 'remote_ask', task_id: 't1', question: 'q1' });
    await control('POST', '/__test/agent/remote-answer', {
      answers: [
        { task_id: 't1', answer: 'ok', after: 3 },
        { task_id: 't2', stop: true, after: 2 },
      ],
    });
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    assert.deepEqual(await ans('t1'), { answer: 'ok' });
    assert.deepEqual(await ans('t2'), { stop: false, answer: '' });
    assert.deepEqual(await ans('t2'), { stop: true });
    const nth = (await log('?action=remote_answer')).map((e) => e.nth);
    assert.deepEqual(nth, [1, 2, 3, 1, 2]);
    const bad = await control('POST', '/__test/agent/remote-answer', { task_id: 't1', after: 0 });
    assert.equal(bad.status, 400);
  });

  test("a new remote_ask drops the answer still held for its task's earlier question", async () => {
    const ans = (task_id) => agent({ action: 'remote_answer', task_id }).then((r) => r.json);
    // queued before the first question: it waits for it
    await control('POST', '/__test/agent/remote-answer', { task_id: 't1', answer: 'first', after: 2 });
    await agent({ action: 'remote_ask', task_id: 't1', question: 'q1' });
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    await control('POST', '/__test/agent/remote-answer', { task_id: 't9', answer: 'other task' });
    await agent({ action: 'remote_ask', task_id: 't1', question: 'q2' });
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    assert.deepEqual(await ans('t1'), { stop: false, answer: '' });
    assert.equal((await state()).remote_answers, 1); // t9's stays
    await control('POST', '/__test/agent/remote-answer', { task_id: 't1', answer: 'second' });
    assert.deepEqual(await ans('t1'), { answer: 'second' });
  });

  test('remote_done is logged with its JPEG: size, pixels and digest; the bytes with ?full=1', async () => {
    const jpeg = Buffer.concat([jpeg_head(1280, 720), Buffer.alloc(50, 3)]);
    await agent({
      action: 'remote_done',
      task_id: 'a',
      status: 'done',
      shot: jpeg.toString('base64'),
      note: '',
    });
    await agent({ action: 'remote_done', task_id: 'b', status: 'stopped', shot: '', note: '' });
    const [a, b] = await log('?action=remote_done');
    assert.deepEqual(a.shot, {
      bytes: jpeg.length,
      width: 1280,
      height: 720,
      sha256: createHash('sha256').update(jpeg).digest('hex'),
    });
    assert.equal(a.task_id, 'a');
    assert.equal(b.shot, null);
    const full = await log('?action=remote_done&full=1');
    assert.equal(full[0].body.shot, jpeg.toString('base64'));
  });

  test('GET /__test/agent/remote lists the tasks taken and not yet reported', async () => {
    await settings({ poll_hold_ms: 0 });
    await control('POST', '/__test/agent/remote', {
      tasks: [
        { id: 'w1', task: 'one' },
        { id: 'w2', task: 'two' },
      ],
    });
    const taken = async () => (await control('GET', '/__test/agent/remote')).json.taken;
    assert.deepEqual(await taken(), []);
    await agent({ action: 'poll' });
    await agent({ action: 'poll' });
    assert.deepEqual(
      (await taken()).map((t) => [t.id, t.task, typeof t.taken_at]),
      [
        ['w1', 'one', 'string'],
        ['w2', 'two', 'string'],
      ],
    );
    await agent({ action: 'remote_done', task_id: 'w1', status: 'failed', shot: '', note: 'x' });
    assert.deepEqual(
      (await taken()).map((t) => t.id),
      ['w2'],
    );
    assert.equal((await state()).remote_taken, 1);
    await control('POST', '/__test/reset', {});
    assert.deepEqual(await taken(), []);
  });
});

// ---- speech ------------------------------------------------------------------------------

function wav_of(samples, patch = () => {}) {
  const buf = encode_wav(new Int16Array(samples));
  patch(buf);
  return buf.toString('base64');
}

describe('stt', () => {
  const stt = (audio, seconds, mime = 'audio/wav') =>
    agent({ action: 'stt', audio, mime, seconds, lang: 'ar' });

  test('a good WAV gets the queued texts in order, then an empty text', async () => {
    await control('POST', '/__test/agent/stt', { texts: ['يا تافرين افتح الوردية', 'two'] });
    assert.deepEqual((await stt(wav_of(16000), 1)).json, { text: 'يا تافرين افتح الوردية' });
    assert.deepEqual((await stt(wav_of(16001), 2)).json, { text: 'two' });
    assert.deepEqual((await stt(wav_of(8000), 1)).json, { text: '' });
    assert.equal((await log()).at(-1).samples, 8000);
  });

  const set16 = (at, v) => (b) => b.writeUInt16LE(v, at);
  const set32 = (at, v) => (b) => b.writeUInt32LE(v, at);
  const bad = [
    ['44.1 kHz', wav_of(1000, set32(24, 44100)), 1],
    ['stereo', wav_of(1000, set16(22, 2)), 1],
    ['8-bit', wav_of(1000, set16(34, 8)), 1],
    ['float', wav_of(1000, set16(20, 3)), 1],
    ['a wrong byte rate', wav_of(1000, set32(28, 16000)), 1],
    ['a wrong block align', wav_of(1000, set16(32, 4)), 1],
    ['a data length past the file', wav_of(1000, set32(40, 4000)), 1],
    ['a wrong RIFF length', wav_of(1000, set32(4, 0)), 1],
    ['not RIFF', wav_of(1000, (b) => b.write('RIFX', 0, 'latin1')), 1],
    ['a header only half there', Buffer.from('RIFF').toString('base64'), 1],
    ['seconds rounded down', wav_of(16001), 1],
    ['seconds as a text', wav_of(16000), '1'],
    ['no seconds', wav_of(16000), undefined],
    ['not base64', 'not base64!', 1],
    ['no audio', undefined, 1],
  ];
  for (const [name, audio, seconds] of bad) {
    test(`bad_audio: ${name}`, async () => {
      const r = await stt(audio, seconds);
      assert.deepEqual([r.status, r.json], [400, { error: 'bad_audio' }]);
    });
  }

  test('bad_audio: a type other than audio/wav', async () => {
    const r = await stt(wav_of(16000), 1, 'audio/webm');
    assert.deepEqual(r.json, { error: 'bad_audio' });
  });
});

describe('tts', () => {
  const tts = (t, gender = 'female') => agent({ action: 'tts', text: t, gender, lang: 'ar' });
  const lengths = [
    ['empty', '', 400],
    ['one character', 'a', 200],
    ['1200 characters', 'ب'.repeat(1200), 200],
    ['1201 characters', 'ب'.repeat(1201), 400],
    ['600 emoji (1200 UTF-16 units)', '🙂'.repeat(600), 200],
    ['601 emoji', '🙂'.repeat(601), 400],
    ['not a text', 12, 400],
  ];
  for (const [name, t, status] of lengths) {
    test(`tts of ${name}: ${status}`, async () => {
      const r = await tts(t);
      assert.equal(r.status, status);
      if (status === 400) return assert.deepEqual(r.json, { error: 'bad_text' });
      assert.equal(r.json.mime, 'audio/wav');
      const wav = read_wav(Buffer.from(r.json.audio, 'base64'));
      assert.equal(wav.error, undefined);
      assert.equal(wav.samples, Math.round(tone_seconds(t.length) * 16000));
    });
  }

  test('the tone lasts 60 ms a character, so a long reply plays as long as speech would', async () => {
    const samples = async (t) => read_wav(Buffer.from((await tts(t, 'male')).json.audio, 'base64')).samples;
    const cases = [
      [1, 0.06],
      [80, 4.8],
      [667, 40.02],
      [1200, 72],
    ];
    for (const [chars, seconds] of cases) {
      assert.equal(await samples('x'.repeat(chars)), Math.round(seconds * 16000), `${chars} characters`);
    }
  });

  test('the log keeps each text and gender', async () => {
    await tts('أهلا', 'male');
    await agent({ action: 'tts', text: 'hi', lang: 'en' });
    const entries = (await log('?action=tts')).slice(-2);
    assert.deepEqual(
      entries.map((e) => [e.text, e.gender]),
      [
        ['أهلا', 'male'],
        ['hi', null],
      ],
    );
  });
});

describe('stt and tts holds and delays', () => {
  const stt = (samples) => agent({ action: 'stt', audio: wav_of(samples), mime: 'audio/wav', seconds: 1 });
  const tts = (t) => agent({ action: 'tts', text: t, gender: 'female' });
  const last_stt = async () => (await log('?action=stt')).at(-1);

  test('the log keeps each WAV’s duration and peak', async () => {
    const loud = new Int16Array(8000).fill(100);
    loud[10] = -16384;
    const audio = encode_wav(loud).toString('base64');
    await agent({ action: 'stt', audio, mime: 'audio/wav', seconds: 1 });
    assert.deepEqual([(await last_stt()).duration_s, (await last_stt()).peak], [0.5, 0.5]);
    await stt(16000);
    assert.deepEqual([(await last_stt()).duration_s, (await last_stt()).peak], [1, 0]);
  });

  const voices = [
    [
      'stt',
      (plan) => control('POST', '/__test/agent/stt', { texts: [{ text: 'held text', ...plan }] }),
      () => stt(16000),
    ],
    ['tts', (plan) => control('POST', '/__test/agent/tts', { plans: [plan] }), () => tts('held speech')],
  ];
  for (const [action, queue, send] of voices) {
    test(`a held ${action} answers on its release, as it was made`, async () => {
      assert.equal((await queue({ hold: `${action}-h` })).status, 200);
      const pending = send();
      await wait_until(async () => (await state()).held.some((h) => h.name === `${action}-h`), 'the hold');
      const released = await control('POST', '/__test/agent/release', { name: `${action}-h` });
      assert.equal(released.json.released, 1);
      const r = await pending;
      assert.equal(r.status, 200);
      if (action === 'stt') assert.deepEqual(r.json, { text: 'held text' });
      else assert.equal(read_wav(Buffer.from(r.json.audio, 'base64')).samples, 11 * 960);
    });

    test(`a delayed ${action} answers after its delay; the next one at once`, async () => {
      await queue({ delay_ms: 300 });
      let t0 = Date.now();
      assert.equal((await send()).status, 200);
      assert.ok(Date.now() - t0 >= 290, `${Date.now() - t0} ms`);
      t0 = Date.now();
      await send();
      assert.ok(Date.now() - t0 < 290, `${Date.now() - t0} ms`);
    });
  }

  test('a bad plan is refused', async () => {
    const bad = [
      ['/__test/agent/stt', { texts: [{ text: 'x', hold: '' }] }],
      ['/__test/agent/stt', { texts: [{ hold: 'h' }] }],
      ['/__test/agent/tts', { plans: [{ delay_ms: -1 }] }],
    ];
    for (const [path, body] of bad) {
      assert.equal((await control('POST', path, body)).status, 400, JSON.stringify(body));
    }
  });
});

// ---- body limit, faults, log -----------------------------------------------------------------

describe('body limit', () => {
  test('past the limit: 413 too_large reaches the client', async () => {
    await settings({ body_limit: 2000 });
    const r = await agent({ action: 'poll', pad: 'x'.repeat(5000) });
    assert.deepEqual([r.status, r.json], [413, { error: 'too_large' }]);
    assert.equal((await log()).at(-1).status, 413);
    await settings({ poll_hold_ms: 0 });
    assert.equal((await agent({ action: 'poll', pad: 'x'.repeat(1000) })).status, 200);
  });

  test('the default limit is 32 MiB and a reset brings it back', async () => {
    await settings({ body_limit: 10 });
    await control('POST', '/__test/reset');
    assert.equal((await state()).settings.body_limit, 32 * 1024 * 1024);
  });

  test('bad settings are refused', async () => {
    for (const s of [{ body_limit: 0 }, { step_limit: -1 }, { poll_hold_ms: 'x' }, { step_limit: 1.5 }]) {
      const r = await settings(s);
      assert.deepEqual([r.status, r.json.error], [400, 'bad_settings']);
    }
  });
});

describe('faults', () => {
  test('a fault naming an agent action applies to it, kinds and times as for the point of sale', async () => {
    await start_run();
    await control('POST', '/__test/fault', {
      kind: 'status',
      status: 503,
      error: 'busy',
      action: 'step',
      times: 1,
    });
    assert.deepEqual(await step([first()]).then((r) => [r.status, r.json]), [503, { error: 'busy' }]);
    assert.equal((await step([first()])).status, 200);
    await control('POST', '/__test/fault', { kind: 'non_json', status: 502, action: ['image'], times: 1 });
    const page = await agent({ action: 'image', run_id: 'run-1', prompt: 'p' });
    assert.deepEqual([page.status, page.json], [502, null]);
    await control('POST', '/__test/fault', { kind: 'drop', action: 'tts', times: 1 });
    await assert.rejects(agent({ action: 'tts', text: 'x' }), TypeError);
    const faults = (await log()).map((e) => [e.action, e.fault, e.status]);
    assert.deepEqual(faults.slice(1), [
      ['step', 'status', 503],
      ['step', null, 200],
      ['image', 'non_json', 502],
      ['tts', 'drop', 0],
    ]);
  });

  test('a fault without action leaves the agent alone', async () => {
    await control('POST', '/__test/fault', { kind: 'status', status: 500 });
    await start_run();
    assert.equal((await state()).runs.length, 1);
  });

  test('process: true carries the action out, then refuses', async () => {
    await control('POST', '/__test/fault', { kind: 'status', status: 500, process: true, action: 'start' });
    const r = await agent({ action: 'start', run_id: 'kept', task: 't' });
    assert.equal(r.status, 500);
    assert.equal((await state()).runs[0].run_id, 'kept');
  });

  test('a delay fault answers late', async () => {
    await control('POST', '/__test/fault', { kind: 'delay', ms: 5000, action: 'remote_done' });
    await assert.rejects(
      agent({ action: 'remote_done', task_id: 't', status: 'done' }, { signal: AbortSignal.timeout(150) }),
      /abort|timeout/i,
    );
  });
});

describe('the log', () => {
  test('never the token; bodies with base64 summarised unless ?full=1; images counted per step', async () => {
    await start_run();
    const shot = b64(Buffer.alloc(300, 7));
    const msgs = [
      first(),
      said(use('a')),
      results(result('a', [image(shot)])),
      said(use('b'), use('c')),
      results(
        result('b', [text('(older screenshot removed to save space)')]),
        result('c', [text('OK'), image(shot)]),
      ),
    ];
    await step(msgs);
    await agent({ action: 'stt', audio: wav_of(16000), mime: 'audio/wav', seconds: 1 }, { tok: null });
    const res = await fetch(`${base}/__test/agent/log`);
    const raw = await res.text();
    assert.ok(!raw.includes(token), 'the token never shows');
    const [, s, unpaired] = JSON.parse(raw).requests;
    assert.equal(s.token, true);
    assert.equal(unpaired.token, false);
    assert.equal(unpaired.status, 401);
    assert.deepEqual(s.images, { tool_results: 2, total: 3, removed: 1 });
    const sha = createHash('sha256').update(Buffer.alloc(300, 7)).digest('hex');
    assert.deepEqual(s.body.messages[2].content[0].content[0].source.data, { bytes: 300, sha256: sha });
    assert.equal(s.body.messages[2].content[0].content[0].source.media_type, 'image/jpeg');
    assert.deepEqual(Object.keys(s.body).slice(-2), ['lang', 'voice']);
    assert.ok(s.bytes > 400);
    assert.equal(typeof unpaired.body.audio.sha256, 'string');
    const full = await log('?full=1&action=step');
    assert.equal(full.length, 1);
    assert.equal(full[0].body.messages[2].content[0].content[0].source.data, shot);
    assert.ok(!JSON.stringify(full).includes(token));
  });

  test('a reset clears the log, the runs, the script and the queues', async () => {
    await start_run();
    await script({ step: [{ content: [] }], image: [{ data: 'AA==' }] });
    await control('POST', '/__test/agent/stt', { text: 'x' });
    await control('POST', '/__test/agent/remote', { task: 'x' });
    await control('POST', '/__test/agent/remote-answer', { answer: 'x' });
    await control('POST', '/__test/reset');
    const s = await state();
    assert.deepEqual(
      [s.runs, s.script, s.stt_texts, s.remote_tasks, s.remote_answers, (await log()).length],
      [[], { step: 0, image: 0 }, 0, 0, 0, 0],
    );
  });

  test('a malformed script is refused with what is wrong', async () => {
    for (const s of [
      { step: {} },
      { step: [1] },
      { step: [{ hold: '' }] },
      { image: [{ delay_ms: -1 }] },
      { step: [{ status: 42 }] },
    ]) {
      const r = await script(s);
      assert.deepEqual([r.status, r.json.error, typeof r.json.message], [400, 'bad_script', 'string']);
    }
  });
});

// ---- the default script ------------------------------------------------------------------------

describe('the default script', () => {
  const monitor = { name: 'screen', primary: true, x: 0, y: 0, width: 1920, height: 1080 };
  const shot_msg = (id, width = 1280, height = 720) =>
    results(result(id, [image(jpeg_head(width, height).toString('base64'))]));

  async function opening(lang = 'ar') {
    const r = (await step([first()], 'run-1', lang)).json;
    assert.equal(r.stop_reason, 'tool_use');
    const [t, u] = r.content;
    assert.equal(t.type, 'text');
    assert.deepEqual([u.name, u.toolset_name, u.input], ['screenshot', 'computer', {}]);
    return r;
  }

  test('looks, clicks at the middle of the assistant window, types, and says it is done', async () => {
    const seen = [];
    look = async (a) => {
      seen.push(a);
      return { window: { x: 480, y: 270, width: 960, height: 540 }, monitor };
    };
    await start_run();
    const hello = await opening();
    assert.match(hello.content[0].text, /هبص على الشاشة/);
    const msgs = [first(), said(...hello.content), shot_msg(hello.content[1].id)];
    const act = (await step(msgs)).json;
    assert.deepEqual(seen, [{ display: ':test' }]);
    const uses = act.content.filter((b) => b.type === 'tool_use');
    assert.deepEqual(
      uses.map((u) => [u.name, u.input, u.toolset_name]),
      [
        ['left_click', { coordinate: [640, 360] }, 'computer'],
        ['key', { text: 'ctrl+end' }, 'computer'],
        ['type', { text: GREETING_LINE }, 'computer'],
      ],
    );
    assert.equal(GREETING_LINE, ' — مرحبا من مساعد تافرين');
    const done_msgs = [...msgs, said(...act.content), results(...uses.map((u) => result(u.id)), image())];
    const end = (await step(done_msgs)).json;
    assert.equal(end.stop_reason, 'end_turn');
    assert.equal(end.content.length, 1);
    assert.match(end.content[0].text, /خلصت/);
  });

  test('speaks English when the request says so, and tells a failed action', async () => {
    look = async () => ({ window: { x: 0, y: 0, width: 1920, height: 1080 }, monitor });
    await start_run();
    const hello = await opening('en');
    assert.match(hello.content[0].text, /look at the screen/);
    const msgs = [first(), said(...hello.content), shot_msg(hello.content[1].id)];
    const act = (await step(msgs, 'run-1', 'en')).json;
    const uses = act.content.filter((b) => b.type === 'tool_use');
    assert.deepEqual(uses[0].input, { coordinate: [640, 360] });
    const failed = results(
      result(uses[0].id, [text('Error: stopped by user')], { toolset_name: 'computer', is_error: true }),
      ...uses.slice(1).map((u) => result(u.id, 'Not executed', { toolset_name: 'computer', is_error: true })),
    );
    const end = (await step([...msgs, said(...act.content), failed], 'run-1', 'en')).json;
    assert.equal(end.content[0].text, 'I tried, but one of the actions failed: Error: stopped by user');
  });

  test('on a monitor that is not at the origin the point is the monitor’s own', async () => {
    const right = { name: 'HDMI-1', primary: true, x: 1920, y: 0, width: 2560, height: 1440 };
    look = async () => ({ window: { x: 1920 + 1000, y: 400, width: 560, height: 640 }, monitor: right });
    await start_run();
    const hello = await opening();
    const act = (await step([first(), said(...hello.content), shot_msg(hello.content[1].id, 1280, 720)]))
      .json;
    // centre (3200, 720) on the monitor: (1280, 720) of 2560 × 1440, half of it in the shot
    assert.deepEqual(act.content[1].input.coordinate, [640, 360]);
  });

  const only_looks = [
    ['no window', async () => Promise.reject(new LookFailure('no_window')), [1280, 720], /ملقيتش شباك/],
    ['no display', async () => Promise.reject(new LookFailure('no_display')), [1280, 720], /DISPLAY/],
    ['the lookup breaking', async () => Promise.reject(new Error('boom')), [1280, 720], /ملقيتش/],
    [
      'a shot of another size',
      async () => ({ window: { x: 0, y: 0, width: 10, height: 10 }, monitor }),
      [1000, 1000],
      /مش على مقاس/,
    ],
    [
      'a window off the monitor',
      async () => ({ window: { x: 2000, y: 0, width: 100, height: 100 }, monitor }),
      [1280, 720],
      /برّه/,
    ],
    [
      'a screenshot that is no JPEG',
      async () => ({ window: { x: 0, y: 0, width: 10, height: 10 }, monitor }),
      null,
      /مقاس صورة الشاشة/,
    ],
  ];
  for (const [name, fake, size, says] of only_looks) {
    test(`only looks and says so: ${name}`, async () => {
      look = fake;
      await start_run();
      const hello = await opening();
      const id = hello.content[1].id;
      const shot = size ? shot_msg(id, ...size) : results(result(id, [image(b64([1, 2, 3]))]));
      const r = (await step([first(), said(...hello.content), shot])).json;
      assert.equal(r.stop_reason, 'end_turn');
      assert.equal(r.content.filter((b) => b.type === 'tool_use').length, 0);
      assert.match(r.content[0].text, /^بصّيت على الشاشة بس/);
      assert.match(r.content[0].text, says);
    });
  }

  test('after a scripted run the default starts over with a look', async () => {
    await start_run();
    await script({ step: [{ content: [text('x'), { type: 'tool_use', name: 'wait', input: {} }] }] });
    const a = (await step([first()])).json;
    const r = (await step([first(), said(...a.content), results(result(a.content[1].id))])).json;
    assert.equal(r.content[1].name, 'screenshot');
  });
});

describe('the eyes', () => {
  test('monitors from xrandr --listmonitors: the primary, else the first', () => {
    const two =
      'Monitors: 2\n 0: +HDMI-1 1920/510x1080/287+0+0  HDMI-1\n 1: +*eDP-1 1366/344x768/194+1920-12  eDP-1\n';
    const list = parse_monitors(two);
    assert.deepEqual(primary_monitor(list), {
      name: 'eDP-1',
      primary: true,
      width: 1366,
      height: 768,
      x: 1920,
      y: -12,
    });
    const xvfb = 'Monitors: 1\n 0: +screen 1920/508x1080/286+0+0  screen\n';
    assert.deepEqual(primary_monitor(parse_monitors(xvfb)), {
      name: 'screen',
      primary: false,
      width: 1920,
      height: 1080,
      x: 0,
      y: 0,
    });
    assert.equal(primary_monitor(parse_monitors('Monitors: 0\n')), null);
  });

  test('a window box from xwininfo', () => {
    const out = [
      'xwininfo: Window id: 0x400003 "مساعد تافرين"',
      '  Absolute upper-left X:  301',
      '  Absolute upper-left Y:  -22',
      '  Relative upper-left X:  1',
      '  Width: 600',
      '  Height: 400',
    ].join('\n');
    assert.deepEqual(parse_xwininfo(out), { x: 301, y: -22, width: 600, height: 400 });
    assert.equal(parse_xwininfo('X Error of failed request'), null);
  });

  test('the click point rounds and stays on the monitor', () => {
    const m = { x: 0, y: 0, width: 1920, height: 1080 };
    assert.deepEqual(
      click_point({ x: 301, y: 222, width: 600, height: 400 }, m, { width: 1280, height: 720 }),
      [401, 281],
    );
    assert.deepEqual(
      click_point(
        { x: 0, y: 0, width: 1280, height: 1024 },
        { ...m, width: 1280, height: 1024 },
        { width: 1280, height: 1024 },
      ),
      [640, 512],
    );
    assert.throws(
      () => click_point({ x: -500, y: 0, width: 400, height: 10 }, m, { width: 1280, height: 720 }),
      LookFailure,
    );
  });

  test('without a display nothing is run', async () => {
    await assert.rejects(
      look_on_x({ display: '' }),
      (e) => e instanceof LookFailure && e.reason === 'no_display',
    );
  });

  test('the JPEG size comes from its frame header', () => {
    assert.deepEqual(jpeg_size(jpeg_head(1280, 720)), { width: 1280, height: 720 });
    // progressive frame (SOF2) after a fill byte and a DHT that must not be taken for a frame
    const dht = [0xff, 0xc4, 0, 3, 0];
    const sof2 = [0xff, 0xff, 0xc2, 0, 11, 8, 0, 10, 0, 20, 1, 1, 0x11, 0];
    assert.deepEqual(jpeg_size(Buffer.from([0xff, 0xd8, ...dht, ...sof2])), { width: 20, height: 10 });
    assert.equal(jpeg_size(Buffer.from([0x89, 0x50, 0x4e, 0x47])), null);
    assert.equal(jpeg_size(Buffer.from([0xff, 0xd8, 0xff, 0xda, 0, 2])), null);
    assert.equal(jpeg_size(jpeg_head(1280, 720).subarray(0, 24)), null);
  });
});

// ---- the helpers tests use ---------------------------------------------------------------------

test('spawn_backend gives the agent controls', async () => {
  const b = await spawn_backend({ key: KEY });
  try {
    const tok = await b.new_token();
    const call = (body) =>
      fetch(b.agent_url, {
        method: 'POST',
        headers: { apikey: KEY, 'x-pos-token': tok },
        body: JSON.stringify(body),
      }).then((r) => r.json());
    await b.set_agent_settings({ poll_hold_ms: 0 });
    await b.set_agent_script({ step: [{ content: [text('held')], hold: 'x' }] });
    await call({ action: 'start', run_id: 'r', task: 't' });
    const pending = call({ action: 'step', run_id: 'r', messages: [first()] });
    await b.wait_agent_hold('x');
    await b.release_agent('x', { content: [text('instead')] });
    assert.equal((await pending).content[0].text, 'instead');
    await b.queue_remote_tasks([{ id: 'w', task: 'go' }]);
    assert.deepEqual(await call({ action: 'poll' }), { task: { id: 'w', task: 'go' } });
    await b.queue_remote_answers([{ stop: true, answer: '' }]);
    assert.deepEqual(await call({ action: 'remote_answer', task_id: 'w' }), { stop: true, answer: '' });
    await b.queue_stt(['hello']);
    const wav = wav_of(16000);
    assert.deepEqual(await call({ action: 'stt', audio: wav, mime: 'audio/wav', seconds: 1 }), {
      text: 'hello',
    });
    const steps = await b.agent_log({ action: 'step' });
    assert.equal(steps.length, 1);
    assert.equal(steps[0].hold, 'x');
    const full = await b.agent_log({ full: true, action: 'stt' });
    assert.equal(full[0].body.audio, wav);
    assert.equal((await b.agent_state()).runs.length, 1);
  } finally {
    await b.stop();
  }
});

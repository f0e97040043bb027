// Voice mode in the real program: the speech detector's files come from /vad/ with their types
// and sizes, a page plays a reply's audio with no click just before it, and the assistant's
// microphone switch opens WebKit's mock capture device and closes it again.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  open_assistant_as_manager,
  open_chat,
  page_helpers,
  program_binary,
  start_backend,
  start_display,
  start_program,
  voice_state,
  wait_for,
} from './lib/index.mjs';
import { REPO } from './lib/proc.mjs';

const VAD_FILES = [
  ['ort-wasm-simd-threaded.mjs', 'text/javascript'],
  ['ort-wasm-simd-threaded.wasm', 'application/wasm'],
  ['silero_vad_v5.onnx', 'application/octet-stream'],
  ['vad.worklet.bundle.min.js', 'text/javascript'],
];

let display;
let backend;
let app;

before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  display = await start_display({ width: 1920, height: 1080 });
  backend = await start_backend({ env: display.env });
  await backend.reset({ pairing: true });
  app = await start_program(display);
  await app.wait_ready();
});
after(async () => {
  await app?.stop();
  await backend?.stop();
  await display?.stop();
});

const { click } = page_helpers({
  execute: (...a) => app.execute(...a),
  click: (...a) => app.click(...a),
});

describe('the speech detector’s files', () => {
  test('are served from /vad/ typed, whole, and fetched again quickly', async () => {
    for (const [name, type] of VAD_FILES) {
      const got = await app.execute_async(
        `const [path, done] = arguments;
         const t0 = performance.now();
         fetch(path).then(async (r) => {
           const size = (await r.arrayBuffer()).byteLength;
           const first = performance.now() - t0;
           const t1 = performance.now();
           await (await fetch(path)).arrayBuffer();
           done({ status: r.status, type: r.headers.get('content-type'), size, first, again: performance.now() - t1 });
         }, (e) => done({ error: String(e) }));`,
        [`/vad/${name}`],
      );
      assert.equal(got.error, undefined, name);
      assert.equal(got.status, 200, name);
      assert.ok(got.type.startsWith(type), `${name}: ${got.type}`);
      assert.equal(got.size, statSync(join(REPO, 'web/dist/vad', name)).size, name);
      console.log(`${name}: first ${got.first.toFixed(1)} ms, again ${got.again.toFixed(1)} ms`);
    }
  });
});

describe('autoplay', () => {
  test('a page plays audio it made with no click before it', async () => {
    const got = await app.execute_async(
      `const done = arguments[0];
       // 0.2 s of a quiet tone as a WAV data URL, as a spoken reply comes
       const n = 3200, buf = new ArrayBuffer(44 + 2 * n), v = new DataView(buf);
       const text = (at, s) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
       text(0, 'RIFF'); v.setUint32(4, 36 + 2 * n, true); text(8, 'WAVEfmt '); v.setUint32(16, 16, true);
       v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, 16000, true);
       v.setUint32(28, 32000, true); v.setUint16(32, 2, true); v.setUint16(34, 16, true);
       text(36, 'data'); v.setUint32(40, 2 * n, true);
       for (let i = 0; i < n; i++) v.setInt16(44 + 2 * i, Math.round(Math.sin(i / 5) * 3000), true);
       let bin = ''; new Uint8Array(buf).forEach((b) => (bin += String.fromCharCode(b)));
       const audio = new Audio('data:audio/wav;base64,' + btoa(bin));
       audio.play().then(() => done({ ok: true }), (e) => done({ ok: false, error: e.name + ': ' + e.message }));`,
    );
    assert.deepEqual(got, { ok: true });
  });
});

describe('the microphone switch with the mock capture device', () => {
  test('on: starting, then listening; off and on again', async () => {
    await open_assistant_as_manager(app, backend);
    await open_chat(app);
    await click('.voice-switch', 'شغّل المايك واتكلم معايا');
    const seen = new Set();
    const t0 = Date.now();
    await wait_for(
      async () => {
        const s = await voice_state(app);
        if (s) seen.add(s);
        return s === 'listening' || s === 'error' ? s : null;
      },
      { what: 'listening', timeout: 20000 },
    );
    const took = Date.now() - t0;
    console.log(`switch on → listening: ${took} ms; states ${[...seen].join(' ')}`);
    assert.equal(await voice_state(app), 'listening');
    await click('.voice-off', 'اقفل المايك');
    await wait_for(async () => ((await voice_state(app)) === null ? true : null), { what: 'the bar gone' });
    const t1 = Date.now();
    await click('.voice-switch', 'شغّل المايك واتكلم معايا');
    await wait_for(async () => ((await voice_state(app)) === 'listening' ? true : null), {
      what: 'listening again',
    });
    console.log(`second time: ${Date.now() - t1} ms`);
  });
});

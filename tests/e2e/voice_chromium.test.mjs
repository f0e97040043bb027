// The voice controller with the real detector in Chromium, the microphone fed from a spoken
// fixture: one utterance goes to `stt` with about its length, and a reply of two pieces is
// requested at once and played in order.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { open_browser, speech_wav, SPOKEN_REQUEST } from './lib/index.mjs';
import { REPO } from './lib/proc.mjs';

let dir;
let session;
let speech_s;

async function build_page(out) {
  const require = createRequire(join(REPO, 'web/package.json'));
  const { build } = await import(require.resolve('vite'));
  await build({
    root: join(REPO, 'web/assistant/voice/probe'),
    configFile: false,
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true },
  });
  const vad = dirname(require.resolve('@ricky0123/vad-web'));
  const ort = dirname(require.resolve('onnxruntime-web/wasm'));
  mkdirSync(join(out, 'vad'), { recursive: true });
  for (const [from, name] of [
    [ort, 'ort-wasm-simd-threaded.mjs'],
    [ort, 'ort-wasm-simd-threaded.wasm'],
    [vad, 'silero_vad_v5.onnx'],
    [vad, 'vad.worklet.bundle.min.js'],
  ]) {
    copyFileSync(join(from, name), join(out, 'vad', name));
  }
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tavrin-voice-'));
  // 1.5 s of silence, the spoken request, 4.5 s of silence
  const fixture = speech_wav(dir, 'fixture', SPOKEN_REQUEST);
  speech_s = fixture.speech_s;
  const root = join(dir, 'page');
  await build_page(root);
  session = await open_browser({
    root,
    launch: {
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
        `--use-file-for-fake-audio-capture=${fixture.path}%noloop`,
        '--autoplay-policy=no-user-gesture-required',
      ],
    },
  });
});
after(async () => {
  await session?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const voice = (expr) => session.page.evaluate(`(() => { const v = window.__voice; return ${expr}; })()`);

describe('the real detector', () => {
  test('one utterance of about the speech’s length goes to stt, its text to the panel', async () => {
    await session.page.evaluate(() => {
      const v = window.__voice;
      v.controller.set_enabled(true);
      v.controller.setOn(true);
    });
    await session.page.waitForFunction(() => window.__voice.texts.length > 0, null, { timeout: 30_000 });
    // what follows the speech is silence: no second utterance
    await new Promise((r) => setTimeout(r, 2000));
    const stt = await voice(`v.sent.filter((r) => r.action === 'stt')`);
    assert.equal(stt.length, 1, JSON.stringify(stt.map((r) => r.seconds)));
    const samples = (Buffer.from(stt[0].audio, 'base64').length - 44) / 2;
    const heard = samples / 16000;
    // the speech with 300 ms before it and up to 600 ms of quiet after it
    assert.ok(heard > speech_s - 0.5 && heard < speech_s + 1.5, `heard ${heard} s of ${speech_s} s`);
    assert.equal(stt[0].seconds, Math.ceil(heard));
    console.log(`speech ${speech_s.toFixed(2)} s, heard ${heard.toFixed(2)} s`);
    assert.deepEqual(await voice('v.texts'), ['يا تافرين افتح الآلة الحاسبة']);
    const states = await voice('v.states.map((s) => s.state)');
    for (const s of ['starting', 'listening', 'hearing', 'thinking'])
      assert.ok(states.includes(s), states.join(' '));
    assert.deepEqual(session.errors, []);
  });

  test('two pieces are requested together and played in order, 300 ms apart', async () => {
    const before = await voice('v.sent.length');
    await session.page.evaluate(() =>
      window.__voice.controller.speak('first piece of the reply, then second piece of the same reply'),
    );
    await session.page.waitForFunction(() => window.__voice.played.filter((p) => p.ended).length >= 2, null, {
      timeout: 20_000,
    });
    const tts = (await voice('v.sent')).slice(before);
    assert.deepEqual(
      tts.map((r) => r.text),
      ['first piece of the reply,', 'then second piece of the same reply'],
    );
    assert.ok(tts[1].at - tts[0].at < 50, 'requested together');
    const played = await voice('v.played');
    const answers = await voice('v.answers');
    assert.deepEqual(
      played.map((p) => p.src),
      tts.map((r) => `data:audio/wav;base64,${answers[r.text]}`),
    );
    assert.ok(played[1].at - played[0].ended >= 290, `gap ${played[1].at - played[0].ended} ms`);
    await session.page.waitForFunction(() => window.__voice.controller.get_snapshot().busy === false);
  });
});

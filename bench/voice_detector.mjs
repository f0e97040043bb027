// The speech detector's model per 32 ms frame and its load, in the program's engine (a bench page
// in WebKitGTK's MiniBrowser through WebKitWebDriver) beside Chromium, same page and run: ten
// passes of the spoken fixture the voice tests use, medians and p99 of 32-frame batches (ms).
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  REPO,
  SPOKEN_REQUEST,
  open_browser,
  serve_folder,
  speech_wav,
  start_display,
  start_program,
} from '../tests/e2e/lib/index.mjs';

const PASSES = Number(process.env.PASSES ?? 10);
const MINIBROWSER = process.env.MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const dir = mkdtempSync(join(tmpdir(), 'tavrin-voice-bench-'));
const print = (engine, r) => {
  if (r.error) throw new Error(`${engine}: ${r.error}`);
  console.log(`${engine}_model_load_ms ${r.load_ms.toFixed(0)}`);
  console.log(`${engine}_first_frame_ms ${r.first_ms.toFixed(1)}`);
  console.log(`${engine}_frame_median_ms ${r.median_ms.toFixed(3)}`);
  console.log(`${engine}_frame_p99_ms ${r.p99_ms.toFixed(3)}`);
  console.log(
    `${engine}_frames ${r.frames} x ${PASSES} (speech in ${r.speech_frames}; ${r.batches} batches)`,
  );
};
try {
  const page = fileURLToPath(new URL('./voice_page/', import.meta.url));
  const require = createRequire(join(REPO, 'web/package.json'));
  const ort = dirname(require.resolve('onnxruntime-web/wasm'));
  const vad = dirname(require.resolve('@ricky0123/vad-web'));
  for (const [from, name] of [
    [page, 'index.html'],
    [page, 'bench.mjs'],
    [ort, 'ort.wasm.min.mjs'],
    [ort, 'ort-wasm-simd-threaded.mjs'],
    [ort, 'ort-wasm-simd-threaded.wasm'],
    [vad, 'silero_vad_v5.onnx'],
  ])
    copyFileSync(join(from, name), join(dir, name));
  speech_wav(dir, 'fixture', SPOKEN_REQUEST);

  const RUN = `const [passes, done] = arguments;
    const go = () => window.__bench ? window.__bench.run(passes).then(done, (e) => done({ error: String(e) })) : setTimeout(go, 50);
    go();`;

  if (existsSync(MINIBROWSER)) {
    const server = await serve_folder(dir);
    const display = await start_display();
    try {
      const browser = await start_program(display, { binary: MINIBROWSER, script_timeout: 300000 });
      try {
        await browser.navigate(`${server.url}/index.html`);
        print('webkit', await browser.execute_async(RUN, [PASSES]));
      } finally {
        await browser.stop();
      }
    } finally {
      await display.stop();
      await server.close();
    }
  } else console.log(`# ${MINIBROWSER} missing: no WebKit figures`);

  const session = await open_browser({ root: dir, path: '/index.html', launch: { args: ['--no-sandbox'] } });
  try {
    await session.page.waitForFunction(() => window.__bench);
    print('chromium', await session.page.evaluate((passes) => window.__bench.run(passes), PASSES));
  } finally {
    await session.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

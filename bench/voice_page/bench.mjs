// The speech detector's model as the program runs it (onnxruntime-web's WebAssembly, one thread),
// timed in the page: the model's load (fetch, compile, session) and each 32 ms frame of a spoken
// fixture, in batches of 32 frames (WebKit's clock ticks in whole milliseconds). The node side
// reads window.__bench.
import * as ort from './ort.wasm.min.mjs';

const FRAME = 512; // 32 ms at 16 kHz
const CONTEXT = 64; // the tail of the frame before, as vad-web gives it
const BATCH = 32;

ort.env.wasm.wasmPaths = new URL('./', location.href).href;
ort.env.wasm.numThreads = 1;
ort.env.logLevel = 'error';

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const p99 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.99))];

async function samples() {
  const wav = await (await fetch('./fixture.wav')).arrayBuffer();
  const pcm = new Int16Array(wav, 44);
  return Float32Array.from(pcm, (s) => s / 32768);
}

async function run(passes) {
  const t0 = performance.now();
  const model = await (await fetch('./silero_vad_v5.onnx')).arrayBuffer();
  const session = await ort.InferenceSession.create(model);
  const load_ms = performance.now() - t0;
  const audio = await samples();
  const sr = new ort.Tensor('int64', [16000n]);
  const frames = Math.floor(audio.length / FRAME);
  const batches = [];
  let first_ms = null;
  let speech = 0;
  for (let pass = 0; pass < passes; pass++) {
    let state = new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]);
    let context = new Float32Array(CONTEXT);
    let t = performance.now();
    for (let f = 0; f < frames; f++) {
      const input = new Float32Array(CONTEXT + FRAME);
      input.set(context, 0);
      const frame = audio.subarray(f * FRAME, (f + 1) * FRAME);
      input.set(frame, CONTEXT);
      context = frame.slice(-CONTEXT);
      const out = await session.run({
        input: new ort.Tensor('float32', input, [1, input.length]),
        state,
        sr,
      });
      state = out.stateN;
      if (pass === 0 && out.output.data[0] > 0.5) speech++;
      if (first_ms === null) {
        first_ms = performance.now() - t;
        t = performance.now();
        continue;
      }
      if ((f + 1) % BATCH === 0) {
        batches.push((performance.now() - t) / BATCH);
        t = performance.now();
      }
    }
  }
  return {
    load_ms,
    first_ms,
    frames,
    speech_frames: speech,
    batches: batches.length,
    median_ms: median(batches),
    p99_ms: p99(batches),
  };
}

window.__bench = { run };

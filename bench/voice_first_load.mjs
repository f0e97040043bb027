// Bridge round trips while a page of the real program loads the speech detector's runtime and
// model for the first time, beside round trips with nothing loading, in the same run (ms; idle
// trips in batches of 20, as the page's clock ticks in whole milliseconds). A trip that starts with
// the load answers after it: the reply comes to the page behind the file's data on the same
// connection, whatever the GTK thread does (that the serving itself holds the thread is
// embedded_bench's `first_request_ms`).
//   node bench/voice_first_load.mjs            (TAVRIN_BIN picks another build, e.g. an older one)
import { existsSync } from 'node:fs';
import { start_display, start_program, program_binary } from '../tests/e2e/lib/index.mjs';

if (!existsSync(program_binary())) {
  console.error(`${program_binary()} is missing: run \`make build\` first`);
  process.exit(2);
}

const FILES = ['/vad/ort-wasm-simd-threaded.wasm', '/vad/silero_vad_v5.onnx'];

const display = await start_display();
try {
  const app = await start_program(display);
  try {
    await app.wait_ready();
    const got = await app.execute_async(
      `const [files, done] = arguments;
      const ipc = window.__TAVRIN_IPC__;
      const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
      const trip = async () => { const t = performance.now(); await ipc.invoke('desk_reset', {}); return performance.now() - t; };
      (async () => {
        for (let i = 0; i < 20; i++) await trip();
        const idle = [];
        for (let b = 0; b < 25; b++) {
          const t = performance.now();
          for (let i = 0; i < 20; i++) await ipc.invoke('desk_reset', {});
          idle.push((performance.now() - t) / 20);
        }
        const loads = [];
        for (const path of files) {
          const trips = [];
          let loading = true;
          const t0 = performance.now();
          const load = fetch(path).then((r) => r.arrayBuffer()).then((b) => { loading = false; return b.byteLength; });
          while (loading) trips.push(await trip());
          const bytes = await load;
          loads.push({ path, bytes, load_ms: performance.now() - t0, trips: trips.length,
                       median_ms: median(trips), max_ms: Math.max(...trips) });
        }
        return { idle_ms: median(idle), loads };
      })().then(done, (e) => done({ error: String(e) }));`,
      [FILES],
    );
    if (got.error) throw new Error(got.error);
    console.log(`bridge_round_trip_idle_ms ${got.idle_ms.toFixed(3)}`);
    for (const l of got.loads) {
      const name = l.path.endsWith('.wasm') ? 'runtime' : 'model';
      console.log(`${name}_file ${l.path} (${l.bytes} bytes)`);
      console.log(`${name}_first_load_ms ${l.load_ms.toFixed(1)}`);
      console.log(`${name}_bridge_round_trips_during_load ${l.trips}`);
      console.log(`${name}_bridge_round_trip_during_load_median_ms ${l.median_ms.toFixed(1)}`);
      console.log(`${name}_bridge_round_trip_during_load_max_ms ${l.max_ms.toFixed(1)}`);
    }
  } finally {
    await app.stop();
  }
} finally {
  await display.stop();
}

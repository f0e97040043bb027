// The embedded files as a page of the real program sees them: fetch() of the build's bundle (its
// largest file) and of a tiny one, again and again after the first load, timed in the page (batches of 20: the
// page's clock ticks in whole milliseconds). Needs `make build` and WebKitWebDriver.
import { existsSync } from 'node:fs';
import { start_display, start_program, program_binary } from '../tests/e2e/lib/index.mjs';

if (!existsSync(program_binary())) {
  console.error(`${program_binary()} is missing: run \`make build\` first`);
  process.exit(2);
}

const BATCHES = 25;
const display = await start_display();
try {
  const app = await start_program(display);
  try {
    await app.wait_ready();
    const got = await app.execute_async(
      `const [batches, done] = arguments;
      const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
      const bundle = new URL(document.querySelector('script[type=module][src]').src).pathname;
      const time = async (path) => {
        const bytes = (await (await fetch(path)).arrayBuffer()).byteLength;
        const per = [];
        for (let b = 0; b < batches; b++) {
          const t = performance.now();
          for (let i = 0; i < 20; i++) await (await fetch(path)).arrayBuffer();
          per.push((performance.now() - t) / 20);
        }
        return { path, bytes, later_ms: median(per) };
      };
      (async () => done([await time(bundle), await time('/tavrin-mark.svg')]))()
        .catch((e) => done({ error: String(e) }));`,
      [BATCHES],
    );
    if (got.error) throw new Error(got.error);
    for (const [name, r] of [
      ['page_bundle', got[0]],
      ['page_tiny', got[1]],
    ]) {
      console.log(`${name}_file ${r.path}`);
      console.log(`${name}_bytes ${r.bytes}`);
      console.log(`${name}_fetch_later_ms ${r.later_ms.toFixed(3)}`);
    }
  } finally {
    await app.stop();
  }
} finally {
  await display.stop();
}

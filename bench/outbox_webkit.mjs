// The outbox drain in the program's own engine: 10,000 queued sales drained to the local backend by
// the synchroniser running inside the real program's page (WebKitGTK, its own IndexedDB), three ways:
// as it used to work (each push lists the whole outbox; acknowledged entries are read and deleted
// key by key), with only the first 100 and the count listed, and as it works now (also deleting by
// key ranges). The store and the synchroniser are built from web/ into one script
// (bench/outbox_page) and injected through WebDriver; they use a database of their own.
// Uses the local backend on port 54321: run it under the end-to-end lock.
// Usage: node bench/outbox_webkit.mjs [--backlog N] [--runs N]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { program_binary, start_backend, start_display, start_program } from '../tests/e2e/lib/index.mjs';

const { values } = parseArgs({
  options: { backlog: { type: 'string', default: '10000' }, runs: { type: 'string', default: '1' } },
});
const BACKLOG = Number(values.backlog);
const RUNS = Number(values.runs);
const REPO = new URL('..', import.meta.url).pathname;

if (!existsSync(program_binary())) {
  console.error(`${program_binary()} is missing: run \`make build\` first`);
  process.exit(2);
}

const out = mkdtempSync(join(tmpdir(), 'outbox-bench-'));
execFileSync('npx', ['vite', 'build', '--config', '../bench/outbox_page/vite.config.mts', '--outDir', out], {
  cwd: join(REPO, 'web'),
  stdio: ['ignore', 'ignore', 'inherit'],
});
const script = readFileSync(join(out, 'outbox.js'), 'utf8');
rmSync(out, { recursive: true, force: true });

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[s.length >> 1];
};

const display = await start_display();
let backend;
let app;
try {
  backend = await start_backend();
  app = await start_program(display, { script_timeout: 600_000 });
  await app.wait_ready();
  await app.execute(`${script}\nreturn typeof window.__outbox_bench;`);
  const WAYS = {
    before: 'before: whole outbox listed, deleted key by key',
    head: 'first 100 listed, deleted key by key',
    now: 'now: first 100 listed, deleted by ranges',
  };
  const rates = { before: [], head: [], now: [] };
  for (let r = 0; r < RUNS; r++) {
    for (const how of Object.keys(WAYS)) {
      await backend.reset();
      const { token } = await backend.new_token();
      const run = await app.execute_async(
        `const [how, n, backend, done] = arguments;
        window.__outbox_bench.drain(how, n, backend).then(done, (e) => done({ error: String(e) }));`,
        [how, BACKLOG, { url: backend.url, key: backend.key, token }],
      );
      if (run.error) throw new Error(`${how}: ${run.error}`);
      const { totals } = await backend.records();
      if (totals.by_type.sale !== BACKLOG)
        throw new Error(`${how}: the backend holds ${totals.by_type.sale} sales`);
      const rate = BACKLOG / run.seconds;
      rates[how].push(rate);
      const label = WAYS[how];
      console.log(
        `WebKit drain ${BACKLOG} entries, ${label}, in ${run.pushes} pushes: ${run.seconds.toFixed(2)} s,` +
          ` ${Math.round(rate)} entries/s, ${((run.seconds * 1000) / run.pushes).toFixed(1)} ms per push` +
          ` (first ten ${mean(run.per_push_ms.slice(0, 10)).toFixed(1)} ms, last ten ${mean(run.per_push_ms.slice(-10)).toFixed(1)} ms;` +
          ` per push: reading ${(run.phases.read / run.pushes).toFixed(1)} ms, backend ${(run.phases.call / run.pushes).toFixed(1)} ms,` +
          ` deleting and counting ${(run.phases.rest / run.pushes).toFixed(1)} ms)`,
      );
    }
  }
  if (RUNS > 1) {
    const medians = Object.entries(rates).map(([how, r]) => `${how} ${Math.round(median(r))}`);
    console.log(`WebKit drain, median of ${RUNS} runs, entries/s: ${medians.join(', ')}`);
  }
} finally {
  await app?.stop();
  await backend?.stop();
  await display.stop();
}

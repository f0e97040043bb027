// Figures of the native host under Xvfb + openbox + a session bus (software rendering):
//  1. start to load-finished: from the program process's start (its start time in /proc) to the
//     page's load event end (performance.timeOrigin + loadEventEnd), for cold starts, each with a
//     fresh HOME/XDG data folder, once with a WebDriver session and once without (the page read
//     through the inspector afterwards); also the driver's view (POST /session to a ready page);
//  2. memory after start: RSS (and PSS) of tavrin plus its WebKit web and network processes,
//     a few seconds after the page has loaded;
//  3. the bridge round trip of a trivial command (desk_reset), timed in the page, sequential calls;
//  4. a second start: process start to exit 0 while the first instance runs.
// Usage: node bench/native_host.mjs [--starts N] [--calls N]
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';
import {
  start_display,
  start_program,
  run_program,
  program_binary,
  descendant_pids,
  comm,
  rss_kib,
  sleep,
  spawn_program,
  free_port,
  inspect_window,
} from '../tests/e2e/lib/index.mjs';
import { median } from './stats.mjs';

const { values } = parseArgs({
  options: {
    starts: { type: 'string', default: '7' },
    calls: { type: 'string', default: '1000' },
    settle: { type: 'string', default: '3000' },
  },
});
const STARTS = Number(values.starts);
const CALLS = Number(values.calls);
const SETTLE_MS = Number(values.settle);

if (!existsSync(program_binary())) {
  console.error(`${program_binary()} is missing: run \`make build\` first`);
  process.exit(2);
}

// process start time in epoch ms, from /proc: its start in clock ticks since boot (USER_HZ = 100)
// placed on the wall clock through /proc/uptime (btime alone is whole seconds)
const CLK_TCK = 100;
async function process_start_ms(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const start_ticks = Number(fields[19]); // field 22 of stat
  const now = Date.now();
  const uptime_s = Number((await readFile('/proc/uptime', 'utf8')).split(' ')[0]);
  const boot_ms = now - uptime_s * 1000;
  return boot_ms + (start_ticks * 1000) / CLK_TCK;
}

async function pss_kib(pid) {
  try {
    const s = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+)/m.exec(s)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const LOAD_SCRIPT = `const nav = performance.getEntriesByType('navigation')[0];
  return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : null;`;

async function one_start(measure_memory) {
  const display = await start_display(); // fresh HOME and data folders: a cold start
  try {
    const t_session = Date.now();
    const app = await start_program(display);
    try {
      const started = await process_start_ms(app.pid);
      let loaded = null;
      for (let i = 0; i < 600 && !loaded; i++) {
        loaded = await app.execute(LOAD_SCRIPT).catch(() => null);
        if (!loaded) await sleep(25);
      }
      await app.wait_ready();
      const t_ready = Date.now();
      if (!loaded) throw new Error('the page never finished loading');
      const out = { start_to_load: loaded - started, session_to_ready: t_ready - t_session };
      if (measure_memory) {
        await sleep(SETTLE_MS);
        const procs = [app.pid, ...(await descendant_pids(app.pid))];
        out.memory = [];
        for (const pid of procs) {
          out.memory.push({ pid, name: await comm(pid), rss: await rss_kib(pid), pss: await pss_kib(pid) });
        }
        out.rtt = await bridge_round_trips(app);
        const t2 = [];
        for (let i = 0; i < 5; i++) {
          const t = Date.now();
          const r = await run_program(display);
          if (r.code !== 0) throw new Error(`second start exited ${r.code}: ${r.stderr}`);
          t2.push(Date.now() - t);
        }
        out.second_start = t2;
      }
      return out;
    } finally {
      await app.stop();
    }
  } finally {
    await display.stop();
  }
}

// the same start without a WebDriver session: --automation only for an inspectable page, which
// is reached through the inspector after it has loaded, so nothing waits on a driver meanwhile
async function one_undriven_start() {
  const display = await start_display();
  try {
    const port = await free_port();
    const proc = spawn_program(display, {
      args: ['--automation'],
      env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    let page;
    try {
      const started = await process_start_ms(proc.pid);
      page = await inspect_window(port, 'main', { timeout: 30000 });
      let loaded = null;
      for (let i = 0; i < 600 && !loaded; i++) {
        loaded = await page.evaluate(`(() => { ${LOAD_SCRIPT} })()`).catch(() => null);
        if (!loaded) await sleep(25);
      }
      if (!loaded) throw new Error('the page never finished loading');
      return loaded - started;
    } finally {
      page?.close();
      await proc.stop();
    }
  } finally {
    await display.stop();
  }
}

async function bridge_round_trips(app) {
  await app.wait_ready();
  return app.execute_async(
    `const [n, done] = arguments;
    // the page's clock ticks in whole milliseconds, so calls are timed in batches of 50
    (async () => {
      const ipc = window.__TAVRIN_IPC__;
      for (let i = 0; i < 50; i++) await ipc.invoke('desk_reset', {});
      const batch = 50;
      const per_call = [];
      const t0 = performance.now();
      for (let b = 0; b < n / batch; b++) {
        const t = performance.now();
        for (let i = 0; i < batch; i++) await ipc.invoke('desk_reset', {});
        per_call.push((performance.now() - t) / batch);
      }
      done({ per_call, mean: (performance.now() - t0) / n });
    })().catch((e) => done({ error: String(e) }));`,
    [CALLS],
  );
}

const undriven = [];
for (let i = 0; i < STARTS; i++) {
  undriven.push(await one_undriven_start());
  process.stderr.write(`start without a driver ${i + 1}/${STARTS}: ${Math.round(undriven.at(-1))} ms\n`);
}
const runs = [];
for (let i = 0; i < STARTS; i++) {
  runs.push(await one_start(i === STARTS - 1));
  process.stderr.write(`start ${i + 1}/${STARTS}: ${Math.round(runs.at(-1).start_to_load)} ms\n`);
}
const last = runs.at(-1);
if (!Array.isArray(last.rtt?.per_call)) throw new Error(`round trips failed: ${JSON.stringify(last.rtt)}`);

const f0 = (x) => String(Math.round(x));
const f2 = (x) => x.toFixed(3);
const mib = (k) => (k / 1024).toFixed(1);
const loads = runs.map((r) => r.start_to_load);
const sessions = runs.map((r) => r.session_to_ready);

const rows = [
  ['figure', 'value', 'detail'],
  [
    'start → page load finished (WebDriver)',
    `${f0(median(loads))} ms`,
    `median of ${STARTS} cold starts (min ${f0(Math.min(...loads))}, max ${f0(Math.max(...loads))}); process start time from /proc, 10 ms resolution`,
  ],
  [
    'the same without WebDriver',
    `${f0(median(undriven))} ms`,
    `median of ${STARTS} cold starts (min ${f0(Math.min(...undriven))}, max ${f0(Math.max(...undriven))}); --automation, page read through the inspector after its load`,
  ],
  [
    'session → page ready (driver)',
    `${f0(median(sessions))} ms`,
    'median; POST /session to document complete with the bridge, WebDriver overhead included',
  ],
];
const by_name = {};
for (const m of last.memory) {
  const k = m.name.startsWith('WebKitWebProces')
    ? 'WebKitWebProcess'
    : m.name.startsWith('WebKitNetworkPr')
      ? 'WebKitNetworkProcess'
      : m.name;
  by_name[k] = by_name[k] ?? { n: 0, rss: 0, pss: 0 };
  by_name[k].n += 1;
  by_name[k].rss += m.rss;
  by_name[k].pss += m.pss;
}
for (const [k, v] of Object.entries(by_name)) {
  rows.push([`RSS ${k}${v.n > 1 ? ` ×${v.n}` : ''}`, `${mib(v.rss)} MiB`, `PSS ${mib(v.pss)} MiB`]);
}
const rss_total = last.memory.reduce((a, m) => a + m.rss, 0);
const pss_total = last.memory.reduce((a, m) => a + m.pss, 0);
rows.push([
  'RSS total',
  `${mib(rss_total)} MiB`,
  `PSS ${mib(pss_total)} MiB; ${SETTLE_MS / 1000} s after the load, ${last.memory.length} processes`,
]);
rows.push([
  'bridge round trip (desk_reset)',
  `${f2(median(last.rtt.per_call))} ms`,
  `${CALLS} sequential calls from the page, timed in batches of 50 (the page clock ticks in ms): median of the batch means, max ${f2(Math.max(...last.rtt.per_call))}, mean ${f2(last.rtt.mean)}`,
]);
rows.push([
  'second start → exit 0',
  `${f0(median(last.second_start))} ms`,
  `median of ${last.second_start.length}, measured from the parent (spawn to exit)`,
]);

const width = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
const line = (r) => `| ${r.map((c, i) => c.padEnd(width[i])).join(' | ')} |`;
console.log(line(rows[0]));
console.log(`|${width.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of rows.slice(1)) console.log(line(r));

// The program beside the floor (bench/webview_floor.cpp: one bare GTK 3 + WebKitGTK window, one
// tiny page), started alternately on fresh displays (Xvfb + openbox + a session bus, fresh HOME):
//  1. start → load finished and start → first contentful paint: from the process's start time
//     (/proc) to the page's own clock (performance.timeOrigin + loadEventEnd / the
//     first-contentful-paint entry). The program is read through the inspector (--automation with
//     WEBKIT_INSPECTOR_HTTP_SERVER, after the fact, so nothing waits on a driver); the floor prints
//     its own. The inspector is attached once the start's work is over (see `wait_start_over`).
//  2. memory: a plain start of each (no --automation: no inspector, no developer extras), SETTLE ms
//     after its window is mapped: USS (private clean + dirty), PSS and RSS of the process and every
//     process below it (the WebKit web and network processes), summed. Also the floor with its page
//     drawn a second time (floor://page/redrawn.html), the least any page that changes costs, and
//     the floor painting on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), as the program does on a
//     machine without a GPU render node.
// With --before BIN, that program (an earlier build) is measured in the same way, alternately with
// the other two, so a change is seen beside its own before in one run.
// Usage: node bench/webview.mjs [--starts N] [--settle MS] [--before BIN]
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  start_display,
  spawn_program,
  program_binary,
  descendant_pids,
  comm,
  sleep,
  free_port,
  inspect_window,
} from '../tests/e2e/lib/index.mjs';
import { REPO, start_process, wait_for, run, cpu_ticks } from '../tests/e2e/lib/proc.mjs';
import { median } from './stats.mjs';

const { values } = parseArgs({
  options: {
    starts: { type: 'string', default: '7' },
    settle: { type: 'string', default: '4000' },
    before: { type: 'string' },
  },
});
const STARTS = Number(values.starts);
const SETTLE_MS = Number(values.settle);
const FLOOR = process.env.WEBVIEW_FLOOR ?? join(REPO, 'build/bench/webview_floor');
const BEFORE = values.before ?? null;
// what is measured beside the floor: the program, and the earlier build when given
const PROGRAMS = { program: program_binary(), ...(BEFORE ? { before: BEFORE } : {}) };

for (const [what, path] of [
  ['the program', program_binary()],
  ['the floor', FLOOR],
  ...(BEFORE ? [['the earlier build', BEFORE]] : []),
]) {
  if (!existsSync(path)) {
    console.error(`${what} (${path}) is missing: run \`make build\` first`);
    process.exit(2);
  }
}

const CLK_TCK = 100;
async function process_start_ms(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const start_ticks = Number(fields[19]);
  const now = Date.now();
  const uptime_s = Number((await readFile('/proc/uptime', 'utf8')).split(' ')[0]);
  return now - uptime_s * 1000 + (start_ticks * 1000) / CLK_TCK;
}

async function smaps(pid) {
  try {
    const s = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kib = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(s)?.[1] ?? 0);
    return {
      rss: kib('Rss'),
      pss: kib('Pss'),
      uss: kib('Private_Clean') + kib('Private_Dirty'),
      anon: kib('Anonymous'),
    };
  } catch {
    return { rss: 0, pss: 0, uss: 0, anon: 0 };
  }
}

async function memory_of(pid) {
  const out = [];
  for (const p of [pid, ...(await descendant_pids(pid))])
    out.push({ pid: p, name: await comm(p), ...(await smaps(p)) });
  return out;
}

const TIMES = `(() => { const n = performance.getEntriesByType('navigation')[0];
  const p = performance.getEntriesByName('first-contentful-paint')[0];
  if (!n || !(n.loadEventEnd > 0) || !p) return '';
  return JSON.stringify({ load: performance.timeOrigin + n.loadEventEnd, fcp: performance.timeOrigin + p.startTime }); })()`;

async function floor_times() {
  const display = await start_display();
  try {
    const p = start_process(FLOOR, [], { env: display.env, name: 'floor' });
    try {
      const started = await process_start_ms(p.pid);
      const line = await wait_for(
        () =>
          p
            .stdout()
            .split('\n')
            .find((l) => l.startsWith('{')) ?? null,
        {
          timeout: 30000,
          interval: 20,
          what: 'the floor page painted',
        },
      );
      const t = JSON.parse(line);
      return { load: t.load - started, fcp: t.fcp - started };
    } finally {
      await p.stop();
    }
  } finally {
    await display.stop();
  }
}

// The start's work is over when the program and its WebKit processes together use at most
// QUIET_TICKS of CPU time (10 ms each) in QUIET_MS, its web process running. An inspector attached
// before that delays the first paint by 60-90 ms in a third to a half of the starts (never in a
// start without one), which the floor does not pay; the page keeps its entries for the later read.
const QUIET_MS = 400;
const QUIET_TICKS = 2;
async function wait_start_over(pid) {
  const used = async () => {
    const pids = await descendant_pids(pid);
    if (!(await Promise.all(pids.map(comm))).includes('WebKitWebProces')) return null;
    let ticks = 0;
    for (const p of [pid, ...pids]) ticks += await cpu_ticks(p).catch(() => 0);
    return ticks;
  };
  let before = await used();
  await wait_for(
    async () => {
      await sleep(QUIET_MS);
      const now = await used();
      const quiet = before !== null && now !== null && now - before <= QUIET_TICKS;
      before = now;
      return quiet || null;
    },
    { timeout: 30000, interval: 0, what: 'the program quiet after its start' },
  );
}

async function program_times(binary) {
  const display = await start_display();
  try {
    const port = await free_port();
    const p = spawn_program(display, {
      binary,
      args: ['--automation'],
      env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    let page;
    try {
      const started = await process_start_ms(p.pid);
      await wait_start_over(p.pid);
      page = await inspect_window(port, 'main', { timeout: 30000 });
      const text = await wait_for(async () => (await page.evaluate(TIMES).catch(() => '')) || null, {
        timeout: 30000,
        interval: 25,
        what: 'the program page painted',
      });
      const t = JSON.parse(text);
      return { load: t.load - started, fcp: t.fcp - started };
    } finally {
      page?.close();
      await p.stop();
    }
  } finally {
    await display.stop();
  }
}

// The floor's page drawn a second time: a page that changes at all keeps more frame buffers.
const REDRAWN = 'floor://page/redrawn.html';

// The floor's references for memory: its arguments and what it has in its environment.
const FLOORS = {
  floor: { args: [], env: {} },
  redrawn: { args: [REDRAWN], env: {} },
  floor_cpu: { args: [], env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } },
};

// A plain start, measured SETTLE ms after its top-level window is mapped.
async function plain_memory(kind) {
  const display = await start_display();
  try {
    const floor = FLOORS[kind];
    const p = floor
      ? start_process(FLOOR, floor.args, {
          env: { ...display.env, ...floor.env },
          name: 'floor',
        })
      : spawn_program(display, { binary: PROGRAMS[kind] });
    try {
      const title = floor ? 'floor' : 'تافرين';
      await wait_for(
        async () => {
          const r = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], {
            env: display.env,
            timeout: 5000,
          });
          return r.code === 0 && r.stdout.trim() ? true : null;
        },
        { timeout: 30000, interval: 50, what: `the ${kind} window` },
      );
      await sleep(SETTLE_MS);
      return await memory_of(p.pid);
    } finally {
      await p.stop();
    }
  } finally {
    await display.stop();
  }
}

const KINDS = ['floor', ...Object.keys(PROGRAMS)];
const times = Object.fromEntries(KINDS.map((k) => [k, []]));
for (let i = 0; i < STARTS; i++) {
  for (const kind of KINDS)
    times[kind].push(kind === 'floor' ? await floor_times() : await program_times(PROGRAMS[kind]));
  process.stderr.write(
    `start ${i + 1}/${STARTS}: ` +
      KINDS.map(
        (k) => `${k} load ${Math.round(times[k].at(-1).load)} fcp ${Math.round(times[k].at(-1).fcp)}`,
      ).join(', ') +
      ' ms\n',
  );
}
const MEM_RUNS = Number(process.env.MEM_RUNS ?? 3);
const MEM_KINDS = [...KINDS, 'redrawn', 'floor_cpu'];
const mem = Object.fromEntries(MEM_KINDS.map((k) => [k, []]));
for (let i = 0; i < MEM_RUNS; i++) {
  for (const kind of MEM_KINDS) mem[kind].push(await plain_memory(kind));
}

const total = (list, k) => list.reduce((a, m) => a + m[k], 0);
const mib = (k) => (k / 1024).toFixed(1);
const f0 = (x) => String(Math.round(x));
const ratio = (a, b) => (a / b).toFixed(2);
const range = (xs) => `${f0(Math.min(...xs))}-${f0(Math.max(...xs))}`;

const measured = Object.keys(PROGRAMS);
const rows = [['figure', ...measured, 'floor', ...measured.map((k) => `${k} ratio (medians)`)]];
for (const [name, key] of [
  ['start → load finished', 'load'],
  ['start → first contentful paint', 'fcp'],
]) {
  const b = times.floor.map((t) => t[key]);
  const as = measured.map((k) => times[k].map((t) => t[key]));
  rows.push([
    `${name} (ms, median of ${STARTS}, range)`,
    ...as.map((a) => `${f0(median(a))} (${range(a)})`),
    `${f0(median(b))} (${range(b)})`,
    ...as.map((a) => ratio(median(a), median(b))),
  ]);
}
const cell = (a) => `${mib(median(a))} (${mib(Math.min(...a))}-${mib(Math.max(...a))})`;
const BESIDE = {
  floor: '',
  redrawn: ", beside the floor's page redrawn once",
  floor_cpu: ', beside the floor painting on the CPU',
};
for (const reference of ['floor', 'redrawn', 'floor_cpu']) {
  for (const key of ['uss', 'rss', 'pss', 'anon']) {
    const b = mem[reference].map((m) => total(m, key));
    const as = measured.map((k) => mem[k].map((m) => total(m, key)));
    rows.push([
      `memory ${key === 'anon' ? 'anonymous' : key.toUpperCase()}, all processes (MiB, median of ${MEM_RUNS})` +
        BESIDE[reference],
      ...as.map(cell),
      cell(b),
      ...as.map((a) => ratio(median(a), median(b))),
    ]);
  }
}
// per process of the last plain start, for the README's notes
for (const kind of [...measured, 'floor', 'redrawn', 'floor_cpu']) {
  for (const m of mem[kind].at(-1)) {
    rows.push([
      `  ${kind} ${m.name}`,
      `USS ${mib(m.uss)}, RSS ${mib(m.rss)}, anon ${mib(m.anon)}`,
      ...Array(rows[0].length - 2).fill(''),
    ]);
  }
}

const width = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
const line = (r) => `| ${r.map((c, i) => c.padEnd(width[i])).join(' | ')} |`;
console.log(line(rows[0]));
console.log(`|${width.map((w) => '-'.repeat(w + 2)).join('|')}|`);
for (const r of rows.slice(1)) console.log(line(r));

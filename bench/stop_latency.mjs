// Stop latency of the real program while a window operation waits: with the window manager paused
// (SIGSTOP), a desk_mode "chat" change waits on it (up to 1.5 s a step); Ctrl+Alt+Q is then sent
// through XTest by our own client (key_timer), which notes the wall clock just before the press.
// The page notes when "desk-stop" arrives (performance.timeOrigin + now()). The program stores the
// stop flag before it emits the event, so key → event bounds key → flag from above. Also the same
// key with nothing waiting, and desk_stop from the page while the change waits.
// Usage: node bench/stop_latency.mjs [--runs N]
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';
import {
  start_display,
  start_program,
  program_binary,
  start_process,
  wait_for,
} from '../tests/e2e/lib/index.mjs';
import { x_tool } from '../tests/e2e/lib/xtools.mjs';
import { median } from './stats.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '15' } } });
const RUNS = Number(values.runs);
const MAIN_TITLE = 'تافرين';

if (!existsSync(program_binary())) {
  console.error(`${program_binary()} is missing: run \`make build\` first`);
  process.exit(2);
}

const display = await start_display();
const keys = start_process(await x_tool('key_timer'), [], {
  env: display.env,
  name: 'key_timer',
  stdin: 'pipe',
});
let app;
let paused = false;
try {
  await wait_for(() => /ready/.test(keys.stdout()), { timeout: 10000, what: 'key_timer to connect' });
  let sent_lines = 0;
  const send_key = async (combo) => {
    keys.child.stdin.write(`${combo}\n`);
    const n = ++sent_lines;
    const line = await wait_for(
      () =>
        keys
          .stdout()
          .split('\n')
          .filter((l) => l.startsWith('sent ') || l.startsWith('failed'))[n - 1] ?? null,
      { timeout: 5000, interval: 1, what: 'the key to go out' },
    );
    if (!line.startsWith('sent ')) throw new Error(line);
    return Number(line.slice(5));
  };

  app = await start_program(display);
  const main_when = (pred, what) =>
    display.wait_window((w) => w.pid === app.pid && w.title === MAIN_TITLE && pred(w), {
      what,
      timeout: 20000,
    });
  const main = await main_when((w) => w.maximized, 'main maximised');
  await app.wait_ready();
  await app.execute(`
    window.__bench = { stops: [], mode: null };
    window.__TAVRIN_IPC__.listen('desk-stop', () => window.__bench.stops.push(performance.timeOrigin + performance.now()));
    return true;`);
  const stops_count = () => app.execute('return window.__bench.stops.length');
  const next_stop = (n) =>
    wait_for(async () => (await app.execute(`return window.__bench.stops[${n}] ?? null`)) ?? null, {
      timeout: 10000,
      interval: 2,
      what: '"desk-stop" in the page',
    });

  // the key with nothing waiting, for comparison
  const idle = [];
  for (let i = 0; i < RUNS; i++) {
    await app.invoke_ok('desk_reset', {});
    const n = await stops_count();
    const sent = await send_key('ctrl+alt+q');
    idle.push((await next_stop(n)) - sent);
  }

  const waiting = [];
  const page_stop = [];
  for (let i = 0; i < RUNS; i++) {
    await app.invoke_ok('desk_reset', {});
    const n = await stops_count();
    display.pause_window_manager();
    paused = true;
    await app.execute(`
      window.__bench.mode = 'pending';
      window.__TAVRIN_IPC__.invoke('desk_mode', { mode: 'chat' }).then(
        () => { window.__bench.mode = 'done'; }, (e) => { window.__bench.mode = 'failed: ' + e; });
      return true;`);
    // the frame hints go straight to the X server: once they show, the change waits on its next step
    await wait_for(async () => (await display.window_info(main.id))?.decorated === false, {
      timeout: 10000,
      what: 'desk_mode "chat" under way',
    });
    const sent = await send_key('ctrl+alt+q');
    const at = await next_stop(n);
    if ((await app.execute('return window.__bench.mode')) !== 'pending')
      throw new Error('desk_mode answered before the stop arrived: the figure would not be one of a wait');
    waiting.push(at - sent);
    const ms = await app.execute_async(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__TAVRIN_IPC__;
      ipc.invoke('desk_reset', {}).then(() => {
        const t = performance.now();
        return ipc.invoke('desk_stop', {}).then(() => done(window.__bench.mode === 'pending' ? performance.now() - t : -1));
      }).catch((e) => done(String(e)));`);
    if (typeof ms !== 'number' || ms < 0) throw new Error(`desk_stop while waiting: ${ms}`);
    page_stop.push(ms);
    display.resume_window_manager();
    paused = false;
    await wait_for(async () => (await app.execute('return window.__bench.mode')) !== 'pending', {
      timeout: 20000,
      what: 'desk_mode to answer',
    });
    const mode = await app.execute('return window.__bench.mode');
    if (mode !== 'done') throw new Error(`desk_mode ${mode}`);
    await app.invoke_ok('desk_mode', { mode: 'full' });
    await main_when((w) => w.maximized && w.decorated === true, 'main back in "full"');
    process.stderr.write(`run ${i + 1}/${RUNS}: ${waiting.at(-1).toFixed(2)} ms\n`);
  }

  const f = (x) => x.toFixed(2);
  const row = (what, xs) => `| ${what} | ${f(median(xs))} ms | ${f(Math.max(...xs))} ms | ${xs.length} |`;
  console.log('| what | median | worst | runs |');
  console.log('|---|---|---|---|');
  console.log(
    row('Ctrl+Alt+Q → "desk-stop" in the page while desk_mode waits on a paused window manager', waiting),
  );
  console.log(row('Ctrl+Alt+Q → "desk-stop" in the page, nothing waiting', idle));
  console.log(row('desk_stop from the page → its answer while desk_mode waits', page_stop));
} finally {
  if (paused) display.resume_window_manager();
  keys.child.stdin.end();
  await keys.stop({ grace: 500 });
  await app?.stop();
  await display.stop();
}

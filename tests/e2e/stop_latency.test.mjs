// The stop never waits behind a window operation: with the window manager paused, a desk_mode
// change waits (up to 1.5 s a step) for it; Ctrl+Alt+Q from another client and the page's
// desk_stop still take effect at once.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { start_display, start_program, program_binary, wait_for } from './lib/index.mjs';

const MAIN_TITLE = 'تافرين';
// the event's road from the key to the page: X, our filter, one script in the page
const STOP_BOUND_MS = 100;

let display;
before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  display = await start_display();
  assert.ok(display.window_manager_pid, 'the display runs its own window manager');
});
after(async () => {
  await display?.stop();
});

const pause_wm = () => process.kill(display.window_manager_pid, 'SIGSTOP');
const resume_wm = () => process.kill(display.window_manager_pid, 'SIGCONT');

describe('the stop while a window operation waits', () => {
  test('Ctrl+Alt+Q and desk_stop act at once while desk_mode waits on a paused window manager', async (t) => {
    const app = await start_program(display);
    let paused = false;
    try {
      await display.wait_window((w) => w.pid === app.pid && w.title === MAIN_TITLE && w.maximized, {
        what: 'main maximised',
      });
      await app.wait_ready();
      await app.invoke_ok('desk_reset', {});
      await app.execute(`
        window.__e2e = { stops: [], mode: 'not started' };
        window.__TAVRIN_IPC__.listen('desk-stop', () => {
          window.__e2e.stops.push({ at: Date.now(), mode: window.__e2e.mode });
        });
        return true;`);

      pause_wm();
      paused = true;
      // "chat" unmaximises first: with nobody to carry it out, that step alone waits 1.5 s
      const fired = await app.execute(`
        window.__e2e.mode = 'pending';
        window.__TAVRIN_IPC__.invoke('desk_mode', { mode: 'chat' }).then(
          () => { window.__e2e.mode = 'done'; },
          (e) => { window.__e2e.mode = 'failed: ' + e; });
        return Date.now();`);
      // well inside the first step's wait
      await wait_for(async () => Date.now() - fired > 300, { timeout: 2000, interval: 20, what: 'the wait' });

      const before_key = Date.now();
      await display.key('ctrl+alt+q');
      const stop = await wait_for(async () => await app.execute('return window.__e2e.stops[0] ?? null'), {
        timeout: 5000,
        interval: 5,
        what: 'desk-stop in the page',
      });
      assert.equal(stop.mode, 'pending', 'the event came while desk_mode still waited');
      assert.ok(stop.at - before_key < STOP_BOUND_MS, `desk-stop took ${stop.at - before_key} ms`);
      t.diagnostic(`key to desk-stop in the page: ${stop.at - before_key} ms (xdotool's start included)`);

      // the page's own stop and reset answer at once too, in order
      const answers = await app.execute_async(`
        const done = arguments[arguments.length - 1];
        const t0 = Date.now();
        const ipc = window.__TAVRIN_IPC__;
        Promise.all([ipc.invoke('desk_reset', {}), ipc.invoke('desk_stop', {})]).then(
          (r) => done({ ms: Date.now() - t0, values: r, mode: window.__e2e.mode }),
          (e) => done({ error: String(e) }));`);
      assert.deepEqual(answers.values, [null, null], JSON.stringify(answers));
      assert.equal(answers.mode, 'pending', 'answered while desk_mode still waited');
      assert.ok(answers.ms < STOP_BOUND_MS, `desk_reset + desk_stop took ${answers.ms} ms`);
      t.diagnostic(`desk_reset + desk_stop answered in ${answers.ms} ms`);

      resume_wm();
      paused = false;
      // everything goes on: the mode change finishes, the flag holds
      await wait_for(async () => (await app.execute('return window.__e2e.mode')) !== 'pending', {
        timeout: 20000,
        what: 'desk_mode to finish',
      });
      assert.equal(await app.execute('return window.__e2e.mode'), 'done');
      assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
        ok: false,
        error: 'stopped by user',
      });
      assert.equal(await app.execute('return window.__e2e.stops.length'), 1);
    } finally {
      if (paused) resume_wm();
      await app.stop();
    }
  });
});

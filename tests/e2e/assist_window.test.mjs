// The assistant window as the window manager sees it: shapes that change "always on top" answer as
// soon as the manager obeys, a page can drag its window twice in a row (and not once the press is
// over), closing the window ends a run's hold on "main", and the test-only refusal leaves the
// assistant to "main".
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { start_display, start_program, program_binary, wait_for } from './lib/index.mjs';

const MAIN_TITLE = 'تافرين';
const ASSIST_TITLE = 'مساعد تافرين';
const SCREEN = { width: 1920, height: 1080 };
const docked = (w, h) => ({ x: SCREEN.width - w - 18, y: SCREEN.height - h - 64, width: w, height: h });
const geometry = (w) => ({ x: w.x, y: w.y, width: w.width, height: w.height });
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let display;

before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  display = await start_display(SCREEN);
});
after(async () => {
  await display?.stop();
});

const is_main = (pid) => (w) => w.pid === pid && w.title === MAIN_TITLE;
const is_assist = (pid) => (w) => w.pid === pid && w.title === ASSIST_TITLE;
const main_when = (app, pred = () => true, what = 'main') =>
  display.wait_window((w) => is_main(app.pid)(w) && pred(w), { what });
const assist_when = (app, pred = () => true, what = 'assist') =>
  display.wait_window((w) => is_assist(app.pid)(w) && pred(w), { what });

async function handled(app) {
  await app.invoke_ok('plugin:event|emit', { event: 'e2e-handled', payload: null });
  await display.wm_sync();
}

/** desk_mode from the current page, timed there: {ok, ms, error}. */
const timed_mode = (app, mode) =>
  app.execute_async(
    `const [mode, done] = arguments;
     const t0 = performance.now();
     window.__TAVRIN_IPC__.invoke('desk_mode', { mode }).then(
       () => done({ ok: true, ms: performance.now() - t0 }),
       (e) => done({ ok: false, error: String(e), ms: performance.now() - t0 }));`,
    [mode],
  );

async function open_assist(app) {
  await main_when(app, (w) => w.maximized, 'main maximised');
  const w = await assist_when(app, (w) => same(geometry(w), docked(390, 580)) && w.mapped, 'assist docked');
  await app.use_window('assist');
  await app.wait_ready();
  return w;
}

describe('always on top changes answer when the window manager obeys', () => {
  test('"big" and "full" on "assist", "chat" and "bubble" on "main"', async (t) => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      await open_assist(app);
      // each pair flips the state: the second of each is the one away from the window's first
      const rounds = [
        { label: 'assist', modes: ['big', 'chat'], off: ['big'], timed: ['big'] },
        { label: 'assist', modes: ['full', 'bubble'], off: ['full'], timed: ['full'] },
        { label: 'main', modes: ['chat', 'full'], off: ['full'], timed: ['chat'] },
        { label: 'main', modes: ['bubble', 'full'], off: ['full'], timed: ['bubble'] },
      ];
      const times = {};
      for (const round of rounds) {
        await app.use_window(round.label);
        const is_it = round.label === 'main' ? is_main(app.pid) : is_assist(app.pid);
        for (let i = 0; i < 3; i++) {
          for (const mode of round.modes) {
            const r = await timed_mode(app, mode);
            assert.equal(r.ok, true, `${round.label} ${mode}: ${r.error}`);
            if (round.timed.includes(mode)) (times[`${round.label} ${mode}`] ??= []).push(r.ms);
            // the window manager's own record agrees once the command has answered
            await display.wm_sync();
            const w = await display.wait_window(is_it, { what: round.label });
            assert.equal(w.above, !round.off.includes(mode), `${round.label} ${mode}: _NET_WM_STATE_ABOVE`);
          }
        }
      }
      for (const [what, ms] of Object.entries(times)) {
        t.diagnostic(
          `${what}: median ${median(ms).toFixed(0)} ms (${ms.map((m) => m.toFixed(0)).join(', ')})`,
        );
        assert.ok(median(ms) < 800, `${what} takes ${median(ms)} ms`);
      }
    } finally {
      await app.stop();
    }
  });
});

describe('dragging the window from its page', () => {
  test('two drags in a row both move the bubble and the page sees each press', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      await open_assist(app);
      await app.invoke_ok('desk_mode', { mode: 'bubble' });
      let at = await assist_when(app, (w) => same(geometry(w), docked(76, 76)), 'assist as a bubble');
      // the page's own title bar: a press starts the window manager's move
      await app.execute(`window.__e2e_drag = { down: 0, up: 0, started: 0, errors: [] };
        document.addEventListener('mousedown', (e) => {
          if (e.button !== 0) return;
          window.__e2e_drag.down += 1;
          window.__TAVRIN_IPC__.invoke('plugin:window|start_dragging', {}).then(
            () => { window.__e2e_drag.started += 1; },
            (err) => window.__e2e_drag.errors.push(String(err)));
        }, true);
        document.addEventListener('mouseup', () => { window.__e2e_drag.up += 1; }, true);
        return true;`);
      const drag = () => app.execute('return window.__e2e_drag');
      const moves = [
        { dx: -300, dy: -200 },
        { dx: -200, dy: -150 },
      ];
      for (const [i, { dx, dy }] of moves.entries()) {
        const cx = at.x + 38;
        const cy = at.y + 38;
        await display.xdotool(['mousemove', String(cx), String(cy)]);
        await display.xdotool(['mousedown', '1']);
        await wait_for(async () => (await drag()).started === i + 1, {
          timeout: 10000,
          what: `press ${i + 1} to reach the page and start the move (${JSON.stringify(await drag())})`,
        });
        for (let s = 1; s <= 10; s++)
          await display.xdotool([
            'mousemove',
            String(Math.round(cx + (dx * s) / 10)),
            String(Math.round(cy + (dy * s) / 10)),
          ]);
        await display.xdotool(['mouseup', '1']);
        const want = { x: at.x + dx, y: at.y + dy, width: 76, height: 76 };
        at = await assist_when(
          app,
          (w) => same(geometry(w), want),
          `drag ${i + 1} to ${JSON.stringify(want)}`,
        );
        await handled(app);
        const seen = await drag();
        assert.deepEqual(seen.errors, []);
        assert.equal(seen.down, i + 1, 'each press reaches the page once');
        assert.ok(seen.up >= i + 1, `the page saw press ${i + 1} end (${seen.up} releases)`);
      }
    } finally {
      await display.xdotool(['mouseup', '1']).catch(() => {});
      await app.stop();
    }
  });
});

describe('a drag asked for once the press is over', () => {
  test('moves nothing, and the next click reaches the page', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      await open_assist(app);
      await app.invoke_ok('desk_mode', { mode: 'bubble' });
      const at = await assist_when(app, (w) => same(geometry(w), docked(76, 76)), 'assist as a bubble');
      await app.execute(`window.__e2e_downs = 0;
        document.addEventListener('mousedown', () => { window.__e2e_downs += 1; }, true);
        return true;`);
      const cx = at.x + 38;
      const cy = at.y + 38;
      await display.xdotool(['mousemove', String(cx), String(cy)]);
      // a quick flick: the button came up before the page's request arrived
      await app.invoke_ok('plugin:window|start_dragging', {});
      await display.wm_sync();
      for (let s = 1; s <= 10; s++)
        await display.xdotool(['mousemove', String(cx - 20 * s), String(cy - 10 * s)]);
      await handled(app);
      assert.deepEqual(geometry(await assist_when(app)), geometry(at), 'the window stays where it was');
      await display.xdotool(['mousemove', String(cx), String(cy), 'click', '1']);
      await wait_for(async () => (await app.execute('return window.__e2e_downs;')) === 1, {
        what: 'the click to reach the page',
      });
    } finally {
      await app.stop();
    }
  });
});

describe('closing the assistant window', () => {
  test('closed by the window manager while a run hid "main": "main" comes back and the action stops', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      await open_assist(app);
      await app.invoke_ok('desk_reset', {});
      await app.invoke_ok('cashier_hide', { hide: true });
      await main_when(app, (w) => w.minimized, 'main minimised by the run');
      await app.invoke_ok('desk_mode', { mode: 'big' });
      const big = await assist_when(app, (w) => w.decorated && w.width === 960, 'assist big, decorated');
      await display.close(big.id);
      await display.wait_no_window(is_assist(app.pid));
      await main_when(app, (w) => !w.minimized && w.mapped, 'main back');
      await app.use_window('main');
      assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
        ok: false,
        error: 'stopped by user',
      });
      // the flag went with the window: a later end of a run leaves a user's minimise alone
      await app.invoke_ok('desk_reset', {});
      const main = await main_when(app);
      await display.minimize(main.id);
      await main_when(app, (w) => w.minimized, 'main minimised by the user');
      await app.invoke_ok('cashier_hide', { hide: false });
      await handled(app);
      assert.equal((await main_when(app)).minimized, true, 'not restored');
    } finally {
      await app.stop();
    }
  });

  test('closed with no run under way: "main" is left as it is', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      const assist = await open_assist(app);
      const main = await main_when(app);
      await display.minimize(main.id);
      await main_when(app, (w) => w.minimized, 'main minimised by the user');
      await display.close(assist.id);
      await display.wait_no_window(is_assist(app.pid));
      await app.use_window('main');
      await handled(app);
      assert.equal((await main_when(app)).minimized, true, 'still minimised');
    } finally {
      await app.stop();
    }
  });
});

describe('the test-only refusal of the assistant window', () => {
  test('with TAVRIN_TEST_NO_ASSIST_WINDOW=1 under --automation no "assist" is built', async () => {
    const app = await start_program(display, {
      args: ['--assistant'],
      env: { TAVRIN_TEST_NO_ASSIST_WINDOW: '1' },
    });
    try {
      await main_when(app, (w) => w.maximized, 'main maximised');
      await app.use_window('main');
      await app.wait_ready();
      assert.deepEqual(await app.invoke('open_assistant', {}), {
        ok: false,
        error: 'assistant window refused (test)',
      });
      await handled(app);
      assert.deepEqual(
        (await display.windows({ pid: app.pid })).map((w) => w.title),
        [MAIN_TITLE],
      );
    } finally {
      await app.stop();
    }
  });
});

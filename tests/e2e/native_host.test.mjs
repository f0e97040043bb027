// The native host as a user's desktop sees it: build/tavrin under Xvfb + openbox + a session bus,
// driven through WebKitWebDriver. Window state and geometry are read from X, not from the pages.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  start_display,
  start_program,
  spawn_program,
  run_program,
  inspect_window,
  program_binary,
  free_port,
  wait_for,
  brief,
  temp_dir,
} from './lib/index.mjs';

const MAIN_TITLE = 'تافرين';
const ASSIST_TITLE = 'مساعد تافرين';
const SCREEN = { width: 1920, height: 1080 };
const BACKEND_URL = (process.env.TAVRIN_BACKEND_URL ?? 'http://127.0.0.1:54321').replace(/\/+$/, '');
// the bottom-right dock of the small shapes: right edge 18, bottom edge 64 inside the screen
const docked = (w, h) => ({ x: SCREEN.width - w - 18, y: SCREEN.height - h - 64, width: w, height: h });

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
const geometry = (w) => ({ x: w.x, y: w.y, width: w.width, height: w.height });

/** Waits for "main" of `app` to reach `pred` (X's view of it). */
const main_when = (app, pred = () => true, what = 'main') =>
  display.wait_window((w) => is_main(app.pid)(w) && pred(w), { what });
const assist_when = (app, pred = () => true, what = 'assist') =>
  display.wait_window((w) => is_assist(app.pid)(w) && pred(w), { what });

/**
 * Waits until the program and the window manager have handled everything asked of them so far: a
 * command through the program's bridge answered (its main loop went past the earlier events), then
 * a round trip through the window manager. A window or a state the program did not ask for is
 * known not to come from then on, so "nothing happened" is checked after this.
 */
async function handled(app) {
  await app.invoke_ok('plugin:event|emit', { event: 'e2e-handled', payload: null });
  await display.wm_sync();
}

/**
 * Registers a counting "desk-stop" listener in every page the driver sees, and one for the marks of
 * delivered(); returns the labels.
 */
async function listen_for_stops(app) {
  const labels = [];
  for (const { handle, label } of await app.labelled_windows()) {
    if (!label) continue;
    await app.switch_to(handle);
    await app.execute(`
      window.__e2e_stops = [];
      window.__e2e_unlisten = window.__TAVRIN_IPC__.listen('desk-stop', (payload) => {
        window.__e2e_stops.push(payload === undefined ? '<undefined>' : payload);
      });
      window.__e2e_marks = [];
      window.__TAVRIN_IPC__.listen('e2e-mark', (payload) => window.__e2e_marks.push(payload));
      return true;`);
    labels.push(label);
  }
  return labels;
}

/**
 * Emits a mark through the program and waits until every page has it: every event the program
 * emitted before (a second "desk-stop" of one press, say) has been delivered by then.
 */
let marks = 0;
async function delivered(app) {
  const mark = ++marks;
  const current = await app.window_handle();
  await app.invoke_ok('plugin:event|emit', { event: 'e2e-mark', payload: mark });
  for (const { handle, label } of await app.labelled_windows()) {
    if (!label) continue;
    await app.switch_to(handle);
    await wait_for(async () => (await app.execute('return window.__e2e_marks ?? []')).includes(mark), {
      timeout: 10000,
      what: `mark ${mark} in "${label}"`,
    });
  }
  await app.switch_to(current);
}

/** The "desk-stop" payloads each page has received: {label: [...]}. */
async function stops_seen(app) {
  const out = {};
  for (const { handle, label } of await app.labelled_windows()) {
    if (!label) continue;
    await app.switch_to(handle);
    out[label] = await app.execute('return window.__e2e_stops ?? null');
  }
  return out;
}

/** getUserMedia in a page reached through the inspector: {ok, tracks} or {ok: false, name}. */
const capture = (page, constraints) =>
  page.evaluate(`navigator.mediaDevices.getUserMedia(${JSON.stringify(constraints)}).then(
    (s) => {
      const tracks = s.getTracks().map((t) => ({ kind: t.kind, state: t.readyState }));
      s.getTracks().forEach((t) => t.stop());
      return { ok: true, tracks };
    },
    (e) => ({ ok: false, name: e.name }))`);

const LIVE_AUDIO = { ok: true, tracks: [{ kind: 'audio', state: 'live' }] };
const DEFAULT_DENIAL = { ok: false, name: 'NotAllowedError' };

describe('a first start', () => {
  let app;
  before(async () => {
    app = await start_program(display);
    await app.wait_ready();
  });
  after(async () => {
    await app?.stop();
  });

  test('"main" opens maximised and titled on the embedded page', async () => {
    const main = await main_when(app, (w) => w.maximized && w.mapped, 'main maximised');
    assert.equal(main.decorated, true);
    assert.deepEqual(main.min_size, { width: 900, height: 600 });
    assert.equal(await app.url(), 'tavrin://app/index.html');
    assert.equal(await app.execute('return window.__TAVRIN_IPC__.label'), 'main');
    // only one window at start
    assert.equal((await display.windows({ pid: app.pid })).length, 1);
  });

  test('the embedded files carry their type and the content security policy', async () => {
    const got = await app.execute_async(`const done = arguments[0];
      const head = (p) => fetch(p).then(
        (r) => ({ status: r.status, type: r.headers.get('content-type'),
                  csp: r.headers.get('content-security-policy'), cache: r.headers.get('cache-control') }),
        (e) => ({ error: String(e) }));
      const bundle = new URL(document.querySelector('script[type=module][src]').src).pathname;
      Promise.all([head('/index.html'), head('/tavrin-mark.svg'), head('/no-such-file.js'), head(bundle)])
        .then(done);`);
    const [index, icon, missing, bundle] = got;
    assert.equal(index.status, 200);
    assert.match(index.type, /^text\/html/);
    assert.equal(icon.status, 200);
    assert.match(icon.type, /^image\/svg\+xml/);
    assert.equal(missing.status, 404);
    // a build names its bundle by its content: kept for good; the page and public files are checked
    assert.equal(bundle.status, 200);
    assert.match(bundle.type, /^text\/javascript/);
    assert.equal(bundle.cache, 'public, max-age=31536000, immutable');
    assert.equal(index.cache, 'no-cache');
    assert.equal(icon.cache, 'no-cache');
    assert.equal(missing.cache, 'no-store');

    const directives = index.csp.split(/;\s*/).filter(Boolean);
    const names = directives.map((d) => d.split(/\s+/)[0]);
    assert.deepEqual(names, [
      'default-src',
      'script-src',
      'connect-src',
      'img-src',
      'style-src',
      'media-src',
    ]);
    const sources = Object.fromEntries(directives.map((d) => [d.split(/\s+/)[0], d.split(/\s+/).slice(1)]));
    assert.deepEqual(sources['default-src'], ["'self'"]);
    assert.deepEqual(sources['script-src'].slice(0, 2), ["'self'", "'wasm-unsafe-eval'"]);
    assert.ok(sources['connect-src'].includes("'self'"));
    assert.ok(
      sources['connect-src'].includes(BACKEND_URL),
      `connect-src ${sources['connect-src']} lacks ${BACKEND_URL}`,
    );
    assert.deepEqual(sources['img-src'], ["'self'", 'https:', 'data:', 'blob:']);
    assert.deepEqual(sources['style-src'], ["'self'", "'unsafe-inline'"]);
    assert.deepEqual(sources['media-src'], ["'self'", 'data:', 'blob:']);
    assert.equal(icon.csp, index.csp);
  });

  test('the policy is enforced: a fetch to another address is blocked, the backend is not', async () => {
    const other = `http://127.0.0.1:${await free_port()}/x`;
    const got = await app.execute_async(
      `const [other, backend, done] = arguments;
      const seen = [];
      const on = (e) => seen.push({ directive: e.effectiveDirective || e.violatedDirective, uri: e.blockedURI });
      document.addEventListener('securitypolicyviolation', on);
      const attempt = (u) => fetch(u).then(() => 'answered', () => 'failed');
      (async () => {
        const blocked = await attempt(other);
        const allowed = await attempt(backend + '/functions/v1/pos');
        await new Promise((r) => setTimeout(r, 300));
        document.removeEventListener('securitypolicyviolation', on);
        done({ blocked, allowed, seen });
      })();`,
      [other, BACKEND_URL],
    );
    assert.equal(got.blocked, 'failed');
    assert.equal(got.seen.length, 1, JSON.stringify(got.seen));
    assert.equal(got.seen[0].directive, 'connect-src');
    assert.ok(got.seen[0].uri.startsWith(other.replace(/\/x$/, '')), got.seen[0].uri);
  });

  test('the page cannot navigate away from the embedded interface', async () => {
    // The assignment schedules the navigation; it starts (and asks the program) within the first
    // round trip, so when a second command sent after that one is answered, it has been decided.
    await app.execute_async(`const done = arguments[0];
      const round_trip = () => window.__TAVRIN_IPC__.invoke('plugin:event|emit', { event: 'e2e-handled' });
      setTimeout(() => {
        location.href = "http://127.0.0.1:9/elsewhere";
        round_trip().then(round_trip).then(done, done);
      }, 0);`);
    const url = await app.url();
    if (url !== 'tavrin://app/index.html') await app.navigate('tavrin://app/index.html');
    assert.equal(url, 'tavrin://app/index.html');
    await app.wait_ready();
  });

  test('unknown commands and missing or ill-typed arguments never reach a body', async () => {
    const main = await main_when(app, (w) => w.maximized);
    const before_state = { ...geometry(main), maximized: main.maximized, minimized: main.minimized };
    const docs = join(display.home, 'Documents', 'Tavrin');
    const cases = [
      // [command, args, what the error must name]
      ['desk_stopp', {}, ['desk_stopp']],
      ['Desk_Stop', {}, ['Desk_Stop']],
      ['desk_mode', {}, ['mode', 'desk_mode']],
      ['desk_mode', { mode: 5 }, ['mode', 'desk_mode']],
      ['desk_mode', { Mode: 'bubble' }, ['mode', 'desk_mode']],
      ['cashier_hide', {}, ['hide', 'cashier_hide']],
      ['cashier_hide', { hide: 'true' }, ['hide', 'cashier_hide']],
      ['cashier_hide', { hide: 1 }, ['hide', 'cashier_hide']],
      ['desk_save_file', { sub: 'x', name: 'a.txt' }, ['data', 'desk_save_file']],
      ['desk_save_file', { sub: 'x', name: 7, data: 'aGk=' }, ['name', 'desk_save_file']],
      ['desk_reveal', { path: null }, ['path', 'desk_reveal']],
      ['desk_act', { input: {} }, ['name', 'desk_act']],
    ];
    for (const [cmd, args, names] of cases) {
      const r = await app.invoke(cmd, args);
      assert.equal(r.ok, false, `${cmd} ${JSON.stringify(args)} answered ${JSON.stringify(r)}`);
      assert.equal(typeof r.error, 'string', `${cmd}: the rejection is a plain text`);
      for (const n of names)
        assert.ok(r.error.includes(n), `${cmd} ${JSON.stringify(args)}: "${r.error}" lacks ${n}`);
      assert.notEqual(r.error, 'bad mode', `${cmd} ${JSON.stringify(args)} reached the body`);
    }
    await handled(app);
    const now = await main_when(app);
    assert.deepEqual({ ...geometry(now), maximized: now.maximized, minimized: now.minimized }, before_state);
    // the near-miss names of desk_stop did not set the stop flag
    assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
      ok: true,
      value: 'OK',
    });
    assert.equal(existsSync(docs) ? (await readdir(docs, { recursive: true })).length : 0, 0);
  });

  test('messages of the wrong shape posted straight to the handler are dropped; the next command answers', async () => {
    // [what, the message as the page builds it, what the answer's error must name]
    const cases = [
      ['numeric key', `JSON.stringify({ key: 0, cmd: 'desk_reset', args: {} })`, 'key'],
      ['null key', `JSON.stringify({ key: null, cmd: 'desk_reset' })`, 'key'],
      ['array key', `JSON.stringify({ key: ['k'], cmd: 'desk_reset' })`, 'key'],
      ['numeric cmd', `JSON.stringify({ key: 'k', cmd: 5 })`, 'cmd'],
      [
        'args 300,000 deep',
        `'{"key":"k","cmd":"desk_reset","args":' + '['.repeat(300000) + ']'.repeat(300000) + '}'`,
        'deep',
      ],
      [
        '49 MiB',
        `JSON.stringify({ key: 'k', cmd: 'desk_save_file', args: { data: 'A'.repeat(49 << 20) } })`,
        'large',
      ],
      ['not a text', `({ key: 0, cmd: 'desk_reset' })`, 'JSON'],
    ];
    for (const [what, build, names] of cases) {
      const got = await app.execute_async(`const done = arguments[0];
        let message;
        try { message = ${build}; } catch (e) { done({ built: false, error: String(e) }); return; }
        window.webkit.messageHandlers.tavrin.postMessage(message).then(
          (answer) => done({ answer: JSON.parse(answer) }),
          (e) => done({ rejected: String(e) }));`);
      assert.ok(got.answer, `${what}: ${JSON.stringify(got)}`);
      assert.equal(got.answer.ok, false, `${what}: ${JSON.stringify(got.answer)}`);
      assert.ok(got.answer.error.includes(names), `${what}: "${got.answer.error}" lacks ${names}`);
      assert.ok(app.alive(), `${what} stopped the program`);
      assert.deepEqual(await app.invoke('desk_reset', {}), { ok: true, value: null }, `after ${what}`);
    }
    assert.match(app.stderr(), /bridge: message dropped: message key is missing or not a text/);
  });

  test('desk_mode gives each shape its size, place and flags; other texts are "bad mode"', async () => {
    await main_when(app, (w) => w.maximized);
    const shapes = [
      {
        mode: 'bubble',
        want: (w) => !w.maximized && w.above && w.decorated === false,
        geometry: docked(76, 76),
        max: { width: 76, height: 76 },
      },
      {
        mode: 'chat',
        want: (w) => !w.maximized && w.above && w.decorated === false,
        geometry: docked(390, 580),
        max: { width: 390, height: 580 },
      },
      {
        mode: 'big',
        want: (w) => !w.maximized && !w.above && w.decorated === true,
        size: { width: 960, height: 760 },
        min: { width: 640, height: 480 },
        centred: true,
      },
      {
        mode: 'full',
        want: (w) => w.maximized && !w.above && w.decorated === true && w.focused,
        min: { width: 900, height: 600 },
      },
    ];
    for (const s of shapes) {
      assert.deepEqual(await app.invoke('desk_mode', { mode: s.mode }), { ok: true, value: null }, s.mode);
      const w = await main_when(
        app,
        (w) =>
          s.want(w) &&
          (!s.geometry || JSON.stringify(geometry(w)) === JSON.stringify(s.geometry)) &&
          (!s.size || (w.width === s.size.width && w.height === s.size.height)),
        `main in "${s.mode}"`,
      ).catch((e) => assert.fail(`${s.mode}: ${e.message}`));
      if (s.max) assert.deepEqual(w.max_size, s.max, `${s.mode}: not resizable`);
      if (s.min) assert.deepEqual(w.min_size, s.min, `${s.mode}: minimum size`);
      if (s.mode === 'bubble' || s.mode === 'chat') {
        // no 900x600 minimum left over from "full"
        assert.ok(
          !w.min_size || w.min_size.width <= s.geometry.width,
          `${s.mode}: ${JSON.stringify(w.min_size)}`,
        );
      }
      if (s.centred) {
        const cx = w.outer.x + w.outer.width / 2;
        const cy = w.outer.y + w.outer.height / 2;
        assert.ok(
          Math.abs(cx - SCREEN.width / 2) <= 2 && Math.abs(cy - SCREEN.height / 2) <= 2,
          JSON.stringify(brief(w)),
        );
      }
    }

    // from "chat", any other text changes nothing
    await app.invoke_ok('desk_mode', { mode: 'chat' });
    const chat = await main_when(
      app,
      (w) => JSON.stringify(geometry(w)) === JSON.stringify(docked(390, 580)),
    );
    for (const mode of ['Chat', '', 'BUBBLE', 'chat ', 'full\u0000']) {
      assert.deepEqual(
        await app.invoke('desk_mode', { mode }),
        { ok: false, error: 'bad mode' },
        JSON.stringify(mode),
      );
    }
    await handled(app);
    const after_bad = await main_when(app);
    assert.deepEqual(brief(after_bad), brief(chat));

    await app.invoke_ok('desk_mode', { mode: 'full' });
    await main_when(app, (w) => w.maximized && w.decorated === true, 'main back in "full"');
  });

  test('cashier_hide pairs restore only what the program minimised', async () => {
    const main = await main_when(app, (w) => !w.minimized && w.mapped);
    const call = async (hide) =>
      assert.deepEqual(await app.invoke('cashier_hide', { hide }), { ok: true, value: null });
    const minimised = () => main_when(app, (w) => w.minimized, 'main minimised');
    const shown = () => main_when(app, (w) => !w.minimized && w.mapped, 'main shown');
    const stays = async (pred, what) => {
      await handled(app);
      const w = await main_when(app);
      assert.ok(pred(w), `${what}: ${JSON.stringify(brief(w))}`);
    };

    // the program minimises; twice true, twice false: minimised once, restored once
    await call(true);
    await minimised();
    await call(true);
    await stays((w) => w.minimized, 'still minimised after a second true');
    await call(false);
    await shown();
    await display.minimize(main.id); // the user minimises it now
    await minimised();
    await call(false);
    await stays((w) => w.minimized, 'a second false restores nothing');

    // the user had minimised it before: the pair leaves it minimised
    await call(true);
    await call(false);
    await stays((w) => w.minimized, 'minimised by the user before the run');

    // the user restored it during the run: false clears the flag, the window stays up
    await display.activate(main.id);
    await shown();
    await call(true);
    await minimised();
    await display.activate(main.id);
    await shown();
    await call(false);
    await stays((w) => !w.minimized, 'restored by the user during the run');
    await display.minimize(main.id);
    await minimised();
    await call(false);
    await stays((w) => w.minimized, 'the flag was cleared by the earlier false');
    await display.activate(main.id);
    await shown();
  });

  test('a second start exits 0 and brings a minimised "main" back, focused', async () => {
    const main = await main_when(app, (w) => !w.minimized);
    await display.minimize(main.id);
    await main_when(app, (w) => w.minimized, 'main minimised');
    const second = await run_program(display);
    assert.equal(second.code, 0, second.stderr);
    await main_when(app, (w) => !w.minimized && w.mapped && w.focused, 'main unminimised and focused');
    // still one window: the second start made none
    assert.equal((await display.windows()).filter((w) => w.title === MAIN_TITLE).length, 1);
  });
});

describe('the assistant window', () => {
  // X's view first: switching WebDriver windows could itself move focus
  const check_assist = async (app, { main_minimised = false } = {}) => {
    const w = await assist_when(
      app,
      (w) => JSON.stringify(geometry(w)) === JSON.stringify(docked(390, 580)) && w.mapped,
      'assist docked bottom right',
    );
    assert.equal(w.above, true, 'always on top');
    assert.equal(w.decorated, false, 'no frame');
    assert.equal(w.maximized, false);
    assert.deepEqual(w.max_size, { width: 390, height: 580 }, 'not resizable');
    await wait_for(async () => (await display.window_info(w.id)).focused, {
      timeout: 10000,
      what: 'assist focused',
    });
    if (main_minimised) {
      await handled(app);
      assert.equal((await main_when(app)).minimized, true, '"main" left minimised');
    }
    const handle = await app.use_window('assist');
    assert.equal(await app.url(), 'tavrin://app/index.html');
    return { window: w, handle };
  };

  test('"--assistant" at the first start opens "main" and one "assist"', async () => {
    const app = await start_program(display, { args: ['--assistant', '--assistant'] });
    try {
      await main_when(app, (w) => w.maximized, 'main maximised');
      await check_assist(app);
      await handled(app);
      assert.equal((await display.windows({ pid: app.pid })).filter(is_assist(app.pid)).length, 1);
      // a second start with the switch raises the same window (the first instance has handled
      // the second's command line when the second exits)
      const again = await run_program(display, { args: ['--assistant'] });
      assert.equal(again.code, 0, again.stderr);
      await handled(app);
      assert.equal((await display.windows({ pid: app.pid })).filter(is_assist(app.pid)).length, 1);
    } finally {
      await app.stop();
    }
  });

  test('arguments that only resemble the switch open no assistant; a later "--assistant" start does', async () => {
    const app = await start_program(display, {
      args: ['--Assistant', '--assistant=1', '-assistant', 'assistant'],
    });
    try {
      const main = await main_when(app, (w) => w.maximized, 'main maximised');
      await app.wait_ready();
      await handled(app);
      assert.deepEqual(
        (await display.windows({ pid: app.pid })).map((w) => w.title),
        [MAIN_TITLE],
      );

      // second start with the switch while "main" is minimised: "assist" opens, "main" stays down
      await display.minimize(main.id);
      await main_when(app, (w) => w.minimized, 'main minimised');
      const second = await run_program(display, { args: ['--assistant'] });
      assert.equal(second.code, 0, second.stderr);
      await check_assist(app, { main_minimised: true });
    } finally {
      await app.stop();
    }
  });

  test('a second start after "main" was closed builds it again', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      const main = await main_when(app, (w) => w.maximized, 'main maximised');
      await check_assist(app); // the driver now works in "assist", which stays open
      await display.close(main.id);
      await display.wait_no_window(is_main(app.pid));
      await handled(app); // answered from "assist" after "main" went
      assert.ok(app.alive(), 'the program goes on with "assist" open');

      const second = await run_program(display);
      assert.equal(second.code, 0, second.stderr);
      const rebuilt = await main_when(app, (w) => w.maximized && w.mapped, 'main rebuilt, maximised');
      assert.deepEqual(rebuilt.min_size, { width: 900, height: 600 });
      assert.equal(rebuilt.decorated, true);
      await display.unmaximize(rebuilt.id);
      const restored = await main_when(app, (w) => !w.maximized, 'main unmaximised');
      assert.deepEqual({ width: restored.width, height: restored.height }, { width: 1280, height: 800 });

      // the rebuilt page is the embedded one
      await app.use_window('main');
      assert.equal(await app.url(), 'tavrin://app/index.html');
      await app.wait_ready();
    } finally {
      await app.stop();
    }
  });
});

describe('open_assistant and the framework commands of the pages', () => {
  test('"assist" is built once, later raised where it is, and its page can close it', async () => {
    const app = await start_program(display);
    try {
      await main_when(app, (w) => w.maximized);
      await app.use_window('main');
      // two overlapping calls: one window
      const both = await app.execute_async(`const done = arguments[0];
        const ipc = window.__TAVRIN_IPC__;
        const one = () => ipc.invoke('open_assistant', {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        Promise.all([one(), one()]).then(done);`);
      assert.deepEqual(both, [
        { ok: true, v: null },
        { ok: true, v: null },
      ]);
      const docked_chat = (w) => JSON.stringify(geometry(w)) === JSON.stringify(docked(390, 580));
      const assist = await assist_when(app, docked_chat, 'assist docked');
      await handled(app);
      assert.equal((await display.windows({ pid: app.pid })).filter(is_assist(app.pid)).length, 1);

      // reshaped and minimised by the user, it comes back as it was
      await app.use_window('assist');
      await app.invoke_ok('desk_mode', { mode: 'bubble' });
      const bubble = docked(76, 76);
      await assist_when(
        app,
        (w) => JSON.stringify(geometry(w)) === JSON.stringify(bubble),
        'assist as a bubble',
      );
      await display.minimize(assist.id);
      await assist_when(app, (w) => w.minimized, 'assist minimised');
      await app.use_window('main');
      await app.invoke_ok('open_assistant', {});
      const back = await assist_when(app, (w) => !w.minimized && w.focused, 'assist raised');
      assert.deepEqual(geometry(back), bubble);

      // an event a page emits reaches every page of every window
      for (const { handle, label } of await app.labelled_windows()) {
        if (!label) continue;
        await app.switch_to(handle);
        await app.execute(`window.__e2e_lang = [];
          window.__TAVRIN_IPC__.listen('tavrin-lang', (p) => window.__e2e_lang.push(p)); return true;`);
      }
      await app.use_window('main');
      await app.invoke_ok('plugin:event|emit', { event: 'tavrin-lang', payload: 'en' });
      for (const label of ['main', 'assist']) {
        await app.use_window(label);
        await wait_for(async () => (await app.execute('return window.__e2e_lang.length')) === 1, {
          timeout: 10000,
          what: `tavrin-lang in ${label}`,
        });
        assert.deepEqual(await app.execute('return window.__e2e_lang'), ['en'], label);
      }

      // the assistant's page closes its own window; the program and "main" go on
      // (fired without waiting for the answer: the page goes away with its window, racing the driver)
      await app.use_window('assist');
      await app.execute("window.__TAVRIN_IPC__.invoke('plugin:window|close', {}); return true;");
      await display.wait_no_window(is_assist(app.pid));
      assert.ok(app.alive());
      await main_when(app);
      // opened again it is built afresh, in its first shape
      await app.use_window('main');
      await app.invoke_ok('open_assistant', {});
      await assist_when(app, docked_chat, 'assist built again, docked');
    } finally {
      await app.stop();
    }
  });
});

describe('single instance and the minimised flag', () => {
  test('without a reachable session bus a second start still hands over and exits 0', async () => {
    const env = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(display.home, 'no-bus-here')}` };
    const app = await start_program(display, { env });
    try {
      const main = await main_when(app, (w) => w.maximized, 'main maximised');
      await display.minimize(main.id);
      await main_when(app, (w) => w.minimized, 'main minimised');
      const second = await run_program(display, { env });
      assert.equal(second.code, 0, second.stderr);
      await main_when(app, (w) => !w.minimized && w.focused, 'main brought back over the fallback');
      assert.equal((await display.windows()).filter((w) => w.title === MAIN_TITLE).length, 1);
    } finally {
      await app.stop();
    }
  });

  test('closing "main" while the program keeps it minimised forgets that it did', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      const main = await main_when(app, (w) => w.maximized, 'main maximised');
      await assist_when(app);
      await app.use_window('assist');
      await app.wait_ready();
      await app.invoke_ok('cashier_hide', { hide: true });
      await main_when(app, (w) => w.minimized, 'main minimised by the program');
      await display.close(main.id);
      await display.wait_no_window(is_main(app.pid));

      const second = await run_program(display);
      assert.equal(second.code, 0, second.stderr);
      const rebuilt = await main_when(app, (w) => w.maximized && !w.minimized, 'main rebuilt');
      await display.minimize(rebuilt.id); // the user minimises the new window
      await main_when(app, (w) => w.minimized, 'new main minimised by the user');
      await app.use_window('assist');
      assert.deepEqual(await app.invoke('cashier_hide', { hide: false }), { ok: true, value: null });
      await handled(app);
      assert.equal((await main_when(app)).minimized, true, 'a window the user minimised stays so');
    } finally {
      await app.stop();
    }
  });
});

describe('the microphone', () => {
  // While a WebDriver session runs, WebKit's automation answers capture requests itself, so the
  // web views' own permission handling is reached here without one: --automation (mock capture
  // devices, inspectable pages) with nothing driving it, the pages reached through the inspector.
  test('pages of "main", "assist" and a rebuilt "main" get a live audio track without a prompt', async () => {
    const port = await free_port();
    const proc = spawn_program(display, {
      args: ['--automation', '--assistant'],
      env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    const pages = [];
    try {
      const main = await display.wait_window(is_main(proc.pid));
      await display.wait_window(is_assist(proc.pid));
      for (const label of ['main', 'assist']) {
        const page = await inspect_window(port, label);
        pages.push(page);
        assert.deepEqual(await capture(page, { audio: true }), LIVE_AUDIO, label);
        // the camera keeps the web view's default handling (no handler: refused)
        assert.deepEqual(await capture(page, { video: true }), DEFAULT_DENIAL, `${label} camera`);
        assert.deepEqual(await capture(page, { audio: true, video: true }), DEFAULT_DENIAL, `${label} both`);
      }

      await display.close(main.id);
      await display.wait_no_window(is_main(proc.pid));
      const second = await run_program(display);
      assert.equal(second.code, 0, second.stderr);
      await display.wait_window((w) => is_main(proc.pid)(w) && w.maximized, { what: 'main rebuilt' });
      const rebuilt = await inspect_window(port, 'main');
      pages.push(rebuilt);
      assert.deepEqual(await capture(rebuilt, { audio: true }), LIVE_AUDIO, 'rebuilt main');
    } finally {
      for (const p of pages) p.close();
      await proc.stop();
    }
  });
});

describe('the stop shortcut', () => {
  test('Ctrl+Alt+Q from another client, in every lock state, stops once per press in every page', async () => {
    const app = await start_program(display, { args: ['--assistant'] });
    try {
      await main_when(app, (w) => w.maximized);
      await assist_when(app);
      await app.use_window('assist');
      await app.wait_ready();
      await app.use_window('main');
      await app.wait_ready();
      assert.deepEqual((await listen_for_stops(app)).sort(), ['assist', 'main']);

      const presses = [
        { caps: false, num: false },
        { caps: false, num: true },
        { caps: true, num: false },
        { caps: true, num: true },
      ];
      let n = 0;
      for (const locks of presses) {
        await app.use_window('main');
        await app.invoke_ok('desk_reset', {});
        assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
          ok: true,
          value: 'OK',
        });
        await display.set_locks(locks);
        await display.key('ctrl+alt+q');
        n += 1;
        await wait_for(
          async () => {
            const s = await stops_seen(app);
            return s.main?.length >= n && s.assist?.length >= n;
          },
          { timeout: 10000, what: `desk-stop #${n} in both pages (${JSON.stringify(locks)})` },
        );
        await delivered(app);
        const seen = await stops_seen(app);
        assert.deepEqual(
          seen,
          { main: Array(n).fill(null), assist: Array(n).fill(null) },
          JSON.stringify(locks),
        );
        // the flag is set before the event goes out
        await app.use_window('main');
        assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
          ok: false,
          error: 'stopped by user',
        });
      }

      // other combinations of the same key set nothing: the flag after the program has handled
      // them, the events once a later Ctrl+Alt+Q, sent after them, has arrived
      await display.set_locks({ caps: false, num: false });
      await app.use_window('main');
      await app.invoke_ok('desk_reset', {});
      for (const combo of ['ctrl+q', 'alt+q', 'ctrl+alt+shift+q', 'ctrl+alt+w']) await display.key(combo);
      await handled(app);
      assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
        ok: true,
        value: 'OK',
      });
      await display.key('ctrl+alt+q');
      n += 1;
      await wait_for(
        async () => {
          const s = await stops_seen(app);
          return s.main?.length >= n && s.assist?.length >= n;
        },
        { timeout: 10000, what: `desk-stop #${n} after the other combinations` },
      );
      await delivered(app);
      assert.deepEqual(await stops_seen(app), { main: Array(n).fill(null), assist: Array(n).fill(null) });

      // the function listen() returned removes that listener only
      await app.execute('window.__e2e_unlisten(); return true;');
      await display.key('ctrl+alt+q');
      await wait_for(async () => (await stops_seen(app)).assist?.length === n + 1, {
        timeout: 10000,
        what: 'desk-stop in "assist" after "main" stopped listening',
      });
      await delivered(app);
      assert.equal((await stops_seen(app)).main.length, n);
    } finally {
      await display.set_locks({ caps: false, num: false }).catch(() => {});
      await app.stop();
    }
  });

  test('Ctrl+Alt+Q stops at once while a desk_mode change waits on a paused window manager', async (t) => {
    const app = await start_program(display);
    let paused = false;
    try {
      const main = await main_when(app, (w) => w.maximized, 'main maximised');
      await app.wait_ready();
      await app.invoke_ok('desk_reset', {});
      await app.execute(`
        window.__e2e_stop_at = [];
        window.__TAVRIN_IPC__.listen('desk-stop', () => window.__e2e_stop_at.push(Date.now()));
        window.__e2e_mode = null;
        return true;`);

      // The window manager stops handling anything; "chat" from "full" then waits on it step by
      // step (unmaximise, keep above, size, place). The frame hints go straight to the X server:
      // once they show, the change is under way and its later steps are still waiting.
      display.pause_window_manager();
      paused = true;
      await app.execute(`
        window.__TAVRIN_IPC__.invoke('desk_mode', { mode: 'chat' }).then(
          (value) => { window.__e2e_mode = { ok: true, value, at: Date.now() }; },
          (error) => { window.__e2e_mode = { ok: false, error: String(error), at: Date.now() }; });
        return true;`);
      await wait_for(async () => (await display.window_info(main.id))?.decorated === false, {
        timeout: 10000,
        what: 'desk_mode "chat" to take the frame off (with the window manager paused)',
      });
      assert.equal(await app.execute('return window.__e2e_mode'), null, 'desk_mode is still waiting');

      const sent_at = Date.now();
      await display.key('ctrl+alt+q');
      const [stop_at] = await wait_for(
        async () => {
          const at = await app.execute('return window.__e2e_stop_at');
          return at.length > 0 ? at : null;
        },
        { timeout: 15000, what: '"desk-stop" in the page' },
      );
      const mode = await app.execute('return window.__e2e_mode');
      const waited = mode
        ? `after desk_mode answered (${mode.at - sent_at} ms)`
        : 'while desk_mode still waited';
      t.diagnostic(`"desk-stop" ${stop_at - sent_at} ms after the key, ${waited}`);
      assert.ok(
        stop_at - sent_at <= 100,
        `"desk-stop" reached the page ${stop_at - sent_at} ms after the key, ${waited}; want at most 100 ms`,
      );
      assert.equal(mode, null, `"desk-stop" came ${waited}`);

      // the page's own reset and stop answer at once too, in order, while the change still waits
      const answers = await app.execute_async(`
        const done = arguments[arguments.length - 1];
        const t0 = Date.now();
        const ipc = window.__TAVRIN_IPC__;
        Promise.all([ipc.invoke('desk_reset', {}), ipc.invoke('desk_stop', {})]).then(
          (values) => done({ ms: Date.now() - t0, values, mode: window.__e2e_mode }),
          (e) => done({ error: String(e) }));`);
      assert.deepEqual(answers.values, [null, null], JSON.stringify(answers));
      assert.equal(answers.mode, null, 'desk_reset and desk_stop answered while desk_mode still waited');
      assert.ok(answers.ms <= 100, `desk_reset + desk_stop took ${answers.ms} ms`);
      t.diagnostic(`desk_reset + desk_stop answered in ${answers.ms} ms`);
      display.resume_window_manager();
      paused = false;

      // with the window manager back, the change finishes and the program goes on as before
      const answered = await wait_for(() => app.execute('return window.__e2e_mode'), {
        timeout: 20000,
        what: 'desk_mode "chat" to answer after the window manager resumed',
      });
      assert.deepEqual({ ok: answered.ok, value: answered.value }, { ok: true, value: null });
      await handled(app);
      assert.equal((await app.execute('return window.__e2e_stop_at')).length, 1, 'one "desk-stop" per press');
      assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
        ok: false,
        error: 'stopped by user',
      });
      await app.invoke_ok('desk_reset', {});
      await app.invoke_ok('desk_mode', { mode: 'chat' });
      await main_when(
        app,
        (w) => JSON.stringify(geometry(w)) === JSON.stringify(docked(390, 580)) && w.above,
        'main in "chat" after the window manager resumed',
      );
      await app.invoke_ok('desk_mode', { mode: 'full' });
      await main_when(app, (w) => w.maximized && w.decorated === true, 'main back in "full"');
      assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
        ok: true,
        value: 'OK',
      });
    } finally {
      if (paused) display.resume_window_manager();
      await app.stop();
    }
  });

  test('a combination held by another client leaves one "stop shortcut: " line and a running program', async () => {
    const grab = await display.grab_key('ctrl+alt+q');
    let app;
    try {
      app = await start_program(display);
      await app.wait_ready();
      await main_when(app, (w) => w.maximized);
      const stop_lines = () =>
        app
          .stderr()
          .split('\n')
          .filter((l) => l.startsWith('stop shortcut: '));
      await wait_for(() => stop_lines().length > 0, { timeout: 10000, what: 'a "stop shortcut: " line' });
      assert.ok(app.alive());
      // the pages can still stop the agent
      assert.deepEqual(await app.invoke('desk_stop', {}), { ok: true, value: null });
      assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
        ok: false,
        error: 'stopped by user',
      });
      // counted once the program has answered later commands: a second line would be there by now
      const lines = stop_lines();
      assert.equal(lines.length, 1, app.stderr());
      assert.ok(lines[0].length > 'stop shortcut: '.length, 'the line carries the error');
    } finally {
      await app?.stop();
      await grab.release();
    }
  });
});

describe('the print view', () => {
  test('a document loads its inline styles and data: images, nothing from a network or a frame', async () => {
    // a server that would hand a remote frame its text and count every request
    const requests = [];
    const server = createServer((req, res) => {
      requests.push(req.url);
      res.writeHead(200, { 'content-type': req.url === '/frame' ? 'text/html' : 'text/plain' });
      res.end(req.url === '/frame' ? '<p>REMOTE FRAME TEXT</p>' : 'x');
    });
    const port = await free_port();
    await new Promise((r) => server.listen(port, '127.0.0.1', r));
    const prints = await temp_dir('native-print-');
    let app;
    try {
      app = await start_program(display, { env: { TAVRIN_PRINT_DIR: prints.dir } });
      await app.wait_ready();
      const remote = `http://127.0.0.1:${port}`;
      const pixel =
        'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
      const html =
        '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
        `<link rel="stylesheet" href="${remote}/style"><style>p { margin: 0 }</style></head><body>` +
        `<p>LOCAL BEFORE</p><img src="${remote}/image"><img src="${pixel}">` +
        `<iframe src="${remote}/frame"></iframe><object data="${remote}/object"></object>` +
        `<p style="font-weight: bold">LOCAL AFTER</p></body></html>`;
      assert.deepEqual(await app.invoke('plugin:print|document', { html, width_mm: 80 }), {
        ok: true,
        value: null,
      });
      // the answer may come as the file is still being written
      const text = await wait_for(
        async () => {
          const files = await readdir(prints.dir);
          if (files.length !== 1) return null;
          try {
            const t = execFileSync('pdftotext', [join(prints.dir, files[0]), '-'], {
              stdio: 'pipe',
            }).toString();
            return /LOCAL AFTER/.test(t) ? t : null;
          } catch {
            return null;
          }
        },
        { timeout: 15000, what: 'the printed PDF' },
      );
      assert.deepEqual(await readdir(prints.dir), ['print-0001.pdf']);
      assert.match(text, /LOCAL BEFORE/);
      assert.match(text, /LOCAL AFTER/);
      assert.doesNotMatch(text, /REMOTE FRAME TEXT/);
      assert.deepEqual(requests, [], 'the print view asked the network for nothing');
    } finally {
      await app?.stop();
      await new Promise((r) => server.close(r));
      await prints.remove();
    }
  });
});

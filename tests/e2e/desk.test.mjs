// The desk agent's native side in the real program: screenshots, clicks, typing, drags, wheel,
// keys, stop and saved files, as a page calls them, checked against X and the page's own events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { start_display, start_program, program_binary, run, temp_dir, wait_for } from './lib/index.mjs';

const SCREEN = { width: 1920, height: 1080 };
const SCALE = 2 / 3; // 1920 x 1080 -> 1280 x 720

let display, app, tmp;
let offset = null; // screen position of the page's (0, 0)

before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  display = await start_display(SCREEN);
  app = await start_program(display);
  await app.wait_ready();
  tmp = await temp_dir('tavrin-desk-');
  await display.wait_window((w) => w.pid === app.pid && w.maximized, {
    what: 'main maximised',
  });
});
after(async () => {
  await app?.invoke('desk_reset', {}).catch(() => {});
  await app?.stop();
  await display?.stop();
  await tmp?.remove();
});

const act = (name, input = {}) => app.invoke('desk_act', { name, input });
const ok = async (name, input) => {
  const r = await act(name, input);
  assert.deepEqual(r, { ok: true, value: 'OK' }, `${name}: ${JSON.stringify(r)}`);
};

/** Starts recording the page's trusted pointer, wheel and key events. */
async function record() {
  await app.execute(`
    window.__desk_events = [];
    if (!window.__desk_listening) {
      window.__desk_listening = true;
      for (const type of ['mousedown', 'mouseup', 'mousemove', 'click', 'wheel']) {
        document.addEventListener(type, (e) => {
          if (!e.isTrusted) return;
          window.__desk_events.push({ type, x: e.clientX, y: e.clientY, sx: e.screenX, sy: e.screenY,
            buttons: e.buttons, button: e.button, dx: e.deltaX ?? 0, dy: e.deltaY ?? 0,
            target: e.target?.id ?? '' });
        }, true);
      }
    }
    return true;`);
}
const events = () => app.execute('return window.__desk_events;');

/** Screenshot coordinates of a page point. */
const shot_of = (x, y) => [Math.round((offset.x + x) * SCALE), Math.round((offset.y + y) * SCALE)];

/** The centre of an element of the page, in page pixels. */
async function centre(css) {
  return app.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    [css],
  );
}

test('desk_screenshot shows the screen at 2/3 scale as a 1280 x 720 JPEG', async () => {
  const r = await app.invoke('desk_screenshot', {});
  assert.equal(r.ok, true, JSON.stringify(r).slice(0, 200));
  assert.equal(r.value.width, 1280);
  assert.equal(r.value.height, 720);
  const ours = join(tmp.dir, 'ours.jpg');
  const bytes = Buffer.from(r.value.data, 'base64');
  assert.equal(bytes.toString('base64'), r.value.data, 'standard padded base64');
  await writeFile(ours, bytes);
  const id = await run('identify', ['-format', '%m %w %h', ours]);
  assert.equal(id.stdout.trim(), 'JPEG 1280 720');

  const ref = join(tmp.dir, 'ref.png');
  await writeFile(ref, await display.screenshot());
  const cmp = await run('compare', ['-metric', 'RMSE', ours, '(', ref, '-resize', '1280x720!', ')', 'null:']);
  const rmse = Number(/\(([\d.e-]+)\)/.exec(cmp.stderr)?.[1]);
  assert.ok(rmse < 0.05, `screenshot differs from the screen: ${cmp.stderr}`);
});

test('a pointer move lands where the screenshot said', async () => {
  await record();
  // [600, 400] in the screenshot is (900, 600) on the screen.
  await ok('mouse_move', { coordinate: [600, 400] });
  const moves = await wait_for(async () => {
    const m = (await events()).filter((e) => e.type === 'mousemove');
    return m.length ? m : null;
  });
  const last = moves.at(-1);
  offset = { x: 900 - last.x, y: 600 - last.y };
  assert.ok(offset.x >= 0 && offset.y >= 0 && offset.y < 200, JSON.stringify(offset));
  const pos = await act('cursor_position');
  assert.deepEqual(pos, { ok: true, value: '[600, 400]' });
});

test('left_click at a button presses that button', async () => {
  const button = await app.execute(`
    const b = [...document.querySelectorAll('button')].find((b) => !b.disabled && b.offsetParent);
    b.id = b.id || 'desk-target';
    return b.id;`);
  await record();
  const c = await centre(`#${button}`);
  await ok('left_click', { coordinate: shot_of(c.x, c.y) });
  const clicks = (await events()).filter((e) => e.type === 'click');
  assert.equal(clicks.length, 1, JSON.stringify(clicks));
  assert.equal(clicks[0].target, button);
});

test('type, key ctrl+a and backspace act on a text field as typed by a person', async () => {
  // A plain text field over the program's screen (outside its React root).
  await app.execute(`
    document.getElementById('desk-text')?.remove();
    const t = document.createElement('textarea');
    t.id = 'desk-text';
    t.style.cssText = 'position:fixed;left:60px;top:160px;width:500px;height:160px;z-index:99999;font-size:20px';
    document.body.appendChild(t);
    return true;`);
  const c = await centre('#desk-text');
  await ok('left_click', { coordinate: shot_of(c.x, c.y) });
  const text = 'مرحبا Tavrin 2026 ✓ 😀\nسطر تاني';
  await ok('type', { text });
  assert.equal(await app.execute(`return document.getElementById('desk-text').value;`), text);

  await ok('key', { text: 'ctrl+a' });
  await ok('key', { text: 'backspace' });
  assert.equal(await app.execute(`return document.getElementById('desk-text').value;`), '');
  await app.execute(`document.getElementById('desk-text').remove(); return true;`);
});

test('left_click_drag presses, moves and releases along the way', async () => {
  await record();
  const from = shot_of(300, 500);
  const to = shot_of(700, 560);
  await ok('left_click_drag', { start_coordinate: from, coordinate: to });
  const ev = await events();
  const down = ev.find((e) => e.type === 'mousedown');
  const up = ev.findLast((e) => e.type === 'mouseup');
  assert.ok(down && up, JSON.stringify(ev.map((e) => e.type)));
  assert.ok(Math.abs(down.x - 300) <= 2 && Math.abs(down.y - 500) <= 2, JSON.stringify(down));
  assert.ok(Math.abs(up.x - 700) <= 2 && Math.abs(up.y - 560) <= 2, JSON.stringify(up));
  const held = ev.filter((e) => e.type === 'mousemove' && e.buttons === 1);
  assert.ok(held.length >= 5, `moves with the button held: ${held.length}`);
});

test('scroll sends wheel notches in the asked direction', async () => {
  await record();
  const at = shot_of(400, 400);
  await ok('scroll', {
    coordinate: at,
    scroll_direction: 'down',
    scroll_amount: 3,
  });
  await ok('scroll', {
    coordinate: at,
    scroll_direction: 'up',
    scroll_amount: 2,
  });
  await ok('scroll', {
    coordinate: at,
    scroll_direction: 'right',
    scroll_amount: 1,
  });
  const wheels = (await events()).filter((e) => e.type === 'wheel');
  const down = wheels.filter((e) => e.dy > 0).length;
  const up = wheels.filter((e) => e.dy < 0).length;
  const right = wheels.filter((e) => e.dx > 0).length;
  assert.deepEqual({ down, up, right }, { down: 3, up: 2, right: 1 }, JSON.stringify(wheels));
});

test('a stop during a 30 s wait answers "stopped by user" long before', async () => {
  const r = await app.execute_async(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__TAVRIN_IPC__;
    const t0 = performance.now();
    const waiting = ipc.invoke('desk_act', { name: 'wait', input: { duration: 30 } })
      .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }));
    setTimeout(() => ipc.invoke('desk_stop', {}), 300);
    waiting.then((r) => done({ ...r, ms: performance.now() - t0 }));`);
  assert.equal(r.ok, false);
  assert.equal(r.e, 'stopped by user');
  assert.ok(r.ms < 10000, `answered after ${r.ms} ms`);
  // Stopped: every action is refused until the reset.
  assert.deepEqual(await act('cursor_position'), {
    ok: false,
    error: 'stopped by user',
  });
  assert.deepEqual(await app.invoke('desk_reset', {}), {
    ok: true,
    value: null,
  });
  assert.equal((await act('cursor_position')).ok, true);
});

test('a stop lifts the left button that left_mouse_down holds', async () => {
  await ok('mouse_move', { coordinate: shot_of(500, 500) });
  await record();
  await ok('left_mouse_down');
  assert.deepEqual(await app.invoke('desk_stop', {}), {
    ok: true,
    value: null,
  });
  const up = await wait_for(async () => (await events()).find((e) => e.type === 'mouseup') ?? null, {
    timeout: 5000,
    what: 'the button to come up',
  });
  assert.equal(up.button, 0);
  await app.invoke('desk_reset', {});
});

test('desk_save_file writes under Documents/Tavrin/designs with the cleaned name', async () => {
  const r = await app.invoke('desk_save_file', {
    sub: 'designs',
    name: 'a/b:c?.png',
    data: 'AAAA',
  });
  const path = join(display.home, 'Documents', 'Tavrin', 'designs', 'a_b_c_.png');
  assert.deepEqual(r, { ok: true, value: path });
  assert.deepEqual([...(await readFile(path))], [0, 0, 0]);
  const again = await app.invoke('desk_save_file', {
    sub: 'designs',
    name: 'a/b:c?.png',
    data: 'AAAA',
  });
  assert.equal(again.value, join(display.home, 'Documents', 'Tavrin', 'designs', 'a_b_c_ (2).png'));
  const outside = join(display.home, 'Documents', 'note.txt');
  await writeFile(outside, 'x');
  assert.deepEqual(await app.invoke('desk_reveal', { path: outside }), {
    ok: false,
    error: 'outside Tavrin folder',
  });
});

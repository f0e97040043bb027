// The assistant panel driven as a manager drives it in the real program, for what the road in
// assistant.test.mjs leaves out: the bubble dragged twice with the real mouse, photos attached and
// what the model and the chat get of them (sizes and pixels), a design revealed from its link
// (through xdg-open, the session bus having no file manager), the window manager closing the large
// window mid-run, and screenshots of every shape in Arabic and English.
// Under Xvfb with openbox and a compositor, against the local backend.
// TAVRIN_E2E_SHOTS=<folder> keeps the screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  keep_shot,
  page_helpers,
  program_built,
  run,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';

const SCREEN = { width: 1920, height: 1080 };
const ASSIST_TITLE = 'مساعد تافرين';
const MAIN_TITLE = 'تافرين';
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;
const docked = (w, h) => ({ x: SCREEN.width - w - 18, y: SCREEN.height - h - 64, width: w, height: h });
const geometry = (w) => ({ x: w.x, y: w.y, width: w.width, height: w.height });
const at = (want) => (w) => JSON.stringify(geometry(w)) === JSON.stringify(want);
const SEND = '.assist-request button.primary';
const tool = (name, input = {}) => ({ type: 'tool_use', name, input });
const say = (text) => ({ type: 'text', text });

let display, backend, app, fixtures, stub;
let pick, count, click, type_into, press_until;

// ---- pictures, made and read with ImageMagick ----

const magick = (args, input) => execFileSync('convert', args, { input, maxBuffer: 256 * 1024 * 1024 });
const bytes_of = (data_url) => Buffer.from(data_url.slice(data_url.indexOf(',') + 1), 'base64');
function size_of(buf) {
  const [width, height] = execFileSync('identify', ['-format', '%w %h', '-'], { input: buf })
    .toString()
    .split(' ')
    .map(Number);
  return { width, height };
}
/** [r, g, b] of one pixel. */
const pixel = (buf, x, y) => [
  ...magick(['-', '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], buf),
];
const is_white = ([r, g, b]) => r >= 245 && g >= 245 && b >= 245;
const is_red = ([r, g, b]) => r >= 200 && g <= 60 && b <= 60;

/** Left half red, right half transparent. */
const half_clear_png = (path, w, h) =>
  magick([
    '-size',
    `${w}x${h}`,
    'xc:none',
    '-fill',
    'red',
    '-draw',
    `rectangle 0,0 ${w / 2 - 1},${h - 1}`,
    `PNG32:${path}`,
  ]);

/** Checks a picture of a half-transparent PNG: its size, red on the left, white on the right. */
function assert_on_white(buf, want, what) {
  assert.deepEqual(size_of(buf), want, `${what}: size`);
  const y = Math.floor(want.height / 2);
  assert.ok(is_red(pixel(buf, Math.floor(want.width / 4), y)), `${what}: red left`);
  const right = pixel(buf, Math.floor((want.width * 3) / 4), y);
  assert.ok(is_white(right), `${what}: white where transparent, got ${right}`);
}

// ---- the program ----

const assist = (pred, what) =>
  display.wait_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE && pred(w), { what });
const main_window = (pred, what) =>
  display.wait_window((w) => w.pid === app.pid && w.title === MAIN_TITLE && pred(w), { what });
const shot = (name, w) => keep_shot(app, display, SHOTS, name, w);

/** A round trip through the program, then through the window manager. */
async function handled() {
  await app.invoke_ok('plugin:event|emit', { event: 'e2e-handled', payload: null });
  await display.wm_sync();
}

async function sign_in(name, pin) {
  await click('.login .tile', { has: name });
  await app.send_keys(await pick('input[aria-label="PIN"]'), pin + '\uE007');
}

/** The log's entries of the run whose `start` carried `task`. */
async function run_log(task) {
  const log = await backend.agent_log({ full: true });
  const start = log.find((e) => e.action === 'start' && e.body?.task === task);
  assert.ok(start, `no start for ${task}`);
  return log.filter((e) => e.run_id === start.run_id);
}
const first_blocks = async (task) =>
  (await run_log(task)).find((e) => e.action === 'step').body.messages[0].content;

/** What the log of the current chat shows: each line's kind, text and thumbnail. */
const log_lines = () =>
  app.execute(`return [...document.querySelectorAll('.assist-log > *')].map((e) => ({
    cls: e.className, text: e.textContent.trim(), thumb: e.querySelector('img.assist-thumb')?.src ?? null }));`);

/** Once its pictures are drawn and its window has its size, the log shows its end. */
const end_in_sight = () =>
  wait_for(
    () =>
      app.execute(`const b = document.querySelector('.assist-log');
        return [...b.querySelectorAll('img')].every((i) => i.complete) &&
          b.scrollHeight - b.scrollTop - b.clientHeight < 24;`),
    { what: 'the end of the log in sight' },
  );

const is_file = (line) => line.cls.includes('media me');

/** Attaches files through the panel's file input, as the picker would hand them in. */
async function attach(...paths) {
  const before = await count('.assist-chip');
  await app.send_keys(await pick('[data-testid=assist-files]'), paths.join('\n'));
  await wait_for(
    async () =>
      (await count('.assist-chip')) === before + paths.length && (await count('.assist-chip.loading')) === 0,
    { timeout: 60_000, what: `${paths.length} chips read` },
  );
}

async function send(task) {
  await type_into('.assist-field', task);
  await click(SEND);
}

/** The run has ended: the request box is back. */
const idle = () => pick(SEND, undefined, 30_000);

const uploads = () => readdirSync(join(display.home, 'Documents', 'Tavrin', 'uploads')).sort();

before(async () => {
  if (!program_built()) return;
  display = await start_display({ ...SCREEN, compositor: true });
  backend = await start_backend({ env: display.env });
  await backend.reset({ pairing: true });

  // xdg-open, first on the program's PATH, writes down what it was asked to open
  stub = await temp_dir('tavrin-e2e-open-');
  writeFileSync(join(stub.dir, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$1" >> "$(dirname "$0")/opened"\n');
  chmodSync(join(stub.dir, 'xdg-open'), 0o755);
  fixtures = await temp_dir('tavrin-e2e-pictures-');
  const f = (name) => join(fixtures.dir, name);
  magick(['-size', '200x150', 'xc:#3366cc', `BMP3:${f('blue.bmp')}`]);
  half_clear_png(f('logo.png'), 120, 80);
  magick(['-size', '4000x3000', 'gradient:#2a6-#fc3', '-quality', '90', f('photo.jpg')]);
  half_clear_png(f('banner.png'), 2000, 1000);
  half_clear_png(f('design.png'), 640, 480);

  app = await start_program(display, { env: { PATH: `${stub.dir}:${display.env.PATH}` } });
  await app.wait_ready();
  ({ pick, count, click, type_into, press_until } = page_helpers(app));

  // a reveal falls to xdg-open only when nobody on the session bus shows files
  const bus = await run(
    'dbus-send',
    [
      '--session',
      '--print-reply',
      '--dest=org.freedesktop.DBus',
      '/',
      'org.freedesktop.DBus.ListActivatableNames',
    ],
    { env: display.env },
  );
  assert.equal(bus.code, 0, bus.stderr);
  assert.ok(!bus.stdout.includes('org.freedesktop.FileManager1'), 'no file manager on the test bus');

  await pick('#pair-code');
  await type_into('#pair-code', backend.printed_code());
  await click('button', 'اربط الجهاز');
  await click('.big-tile', { has: ASSIST_TITLE });
  const docked_chat = await assist(at(docked(390, 580)), 'assist docked');
  await app.use_window('assist');
  await pick('h1', ASSIST_TITLE);
  await shot('ar-sign-in', docked_chat);
  await sign_in('منى', '1234');
  const bubble = await assist(at(docked(76, 76)), 'the bubble');
  await pick('.assist-bubble');
  await shot('ar-bubble', bubble);
});
after(async () => {
  await app?.stop();
  await backend?.stop();
  await display?.stop();
  await stub?.remove();
  await fixtures?.remove();
});

const built = program_built() ? false : 'build/tavrin is not built';

// Soon after sign-in (the staff tile raised the click shield) and with the window moved under the
// pointer, the desktop counts the second drag's press as the second click of a double click.
test(
  'two drags of the bubble with the real mouse move it; neither opens the chat',
  { skip: built },
  async () => {
    let bubble = await assist((w) => w.width === 76, 'the bubble');
    // a drag begins once the pointer has gone 5 px; the page then sees its press end
    await app.execute(`window.__e2e_ups = 0; window.__e2e_seen = [];
    document.addEventListener('pointerup', () => { window.__e2e_ups += 1; }, true);
    for (const t of ['pointerdown', 'pointermove', 'pointerup'])
      document.addEventListener(t, (e) => window.__e2e_seen.push(t + ' ' + e.screenX + ',' + e.screenY), true);
    return true;`);
    const ups = () => app.execute('return window.__e2e_ups;');
    const START = 8;
    try {
      for (const [i, { dx, dy }] of [
        { dx: -300, dy: -200 },
        { dx: -150, dy: 120 },
      ].entries()) {
        const cx = bubble.x + 38;
        const cy = bubble.y + 38;
        await display.xdotool(['mousemove', String(cx), String(cy)]);
        await app.execute('window.__e2e_ups = 0; window.__e2e_seen = []; return true;');
        await display.xdotool(['mousedown', '1']);
        for (let s = 1; s <= START; s += 2) await display.xdotool(['mousemove', String(cx - s), String(cy)]);
        await wait_for(async () => (await ups()) >= 1, {
          what: `drag ${i + 1} to begin (the page's press ended)`,
        }).catch(async (e) => {
          throw new Error(
            `${e.message}; the page saw ${JSON.stringify(await app.execute('return window.__e2e_seen;'))}`,
          );
        });
        const from = cx - (START - 1);
        for (let s = 1; s <= 10; s++)
          await display.xdotool([
            'mousemove',
            String(Math.round(from + ((dx + START - 1) * s) / 10)),
            String(Math.round(cy + (dy * s) / 10)),
          ]);
        await display.xdotool(['mouseup', '1']);
        // the move runs from where the pointer was when the drag began
        const want = { x: bubble.x + dx + START - 1, y: bubble.y + dy, width: 76, height: 76 };
        bubble = await assist(
          (w) => w.width === 76 && Math.abs(w.x - want.x) <= 3 && Math.abs(w.y - want.y) <= 3,
          `drag ${i + 1} near ${JSON.stringify(want)}`,
        );
        await handled();
        assert.equal(await count('.assist-bubble'), 1, `drag ${i + 1}: still the bubble`);
        assert.equal(await count('.assist-field'), 0, `drag ${i + 1}: no chat`);
        assert.equal((await assist(() => true, 'assist')).width, 76);
      }
    } finally {
      await display.xdotool(['mouseup', '1']).catch(() => {});
    }
  },
);

test(
  'the panel in the real program: attachments, a design revealed, big closed mid-run, both languages',
  { skip: built },
  async () => {
    const f = (name) => join(fixtures.dir, name);
    const opened = () => {
      try {
        return readFileSync(join(stub.dir, 'opened'), 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    };
    // a click where the bubble is now opens the chat, docked at the corner again
    const bubble = await assist((w) => w.width === 76, 'the bubble');
    await wait_for(
      async () => {
        if (await count('.assist-field')) return true;
        await display.xdotool(['mousemove', String(bubble.x + 38), String(bubble.y + 38), 'click', '1']);
        return (await count('.assist-field')) > 0;
      },
      { interval: 500, what: 'the chat from a click on the bubble' },
    );
    await assist(at(docked(390, 580)), 'the chat at the corner');

    // ---- a BMP and a small transparent PNG: two chips, two files kept ----
    await attach(f('blue.bmp'), f('logo.png'));
    assert.deepEqual(
      await app.execute(
        `return [...document.querySelectorAll('.assist-chip bdi')].map((e) => e.textContent);`,
      ),
      ['blue.bmp', 'logo.png'],
    );
    assert.equal(uploads().length, 2, JSON.stringify(uploads()));

    // says, clicks, makes an image and asks; "—" meanwhile, and the question opens the chat
    await backend.set_agent_script({
      step: [
        { content: [say('هبص وأضغط'), tool('left_click', { coordinate: [5, 5] })] },
        { content: [tool('make_image', { prompt: 'شعار شفاف', file_name: 'شعار المحل' })] },
        { hold: 'ask', content: [tool('ask_user', { question: 'أسيبه شفاف كده؟' })] },
        { content: [say('خلصت الشعار')] },
      ],
      image: [{ data: readFileSync(f('design.png')).toString('base64'), ext: 'png', mime: 'image/png' }],
    });
    const task = 'اعمل شعار للمحل من الصور دي';
    await send(task);
    await main_window((w) => w.minimized, '"main" minimised');
    await backend.wait_agent_hold('ask', { timeout: 30_000 });
    await press_until('.assist-head-btn', 'خبّي', '.assist-bubble');
    await assist((w) => w.width === 76, 'the bubble while it runs');
    await backend.release_agent('ask');
    const reply = await pick('.assist-question textarea');
    const chat_q = await assist(at(docked(390, 580)), 'the question opens the chat');
    await shot('ar-chat-question', chat_q);
    await app.send_keys(reply, 'أيوه شفاف\uE007');
    await pick('.assist-msg', 'خلصت الشعار');
    await idle();
    await main_window((w) => !w.minimized, '"main" back');

    const first = await first_blocks(task);
    assert.deepEqual(
      first.filter((b) => b.type === 'image').map((b) => b.source.media_type),
      ['image/jpeg', 'image/png', 'image/jpeg'],
      'the BMP as a JPEG, the PNG as it is, then the screen',
    );
    const [bmp_copy, png_copy] = first
      .filter((b) => b.type === 'image')
      .map((b) => Buffer.from(b.source.data, 'base64'));
    assert.deepEqual(size_of(bmp_copy), { width: 200, height: 150 });
    assert.deepEqual(png_copy, readFileSync(f('logo.png')), 'a small PNG goes unchanged');
    const steps = (await run_log(task)).filter((e) => e.action === 'step');
    assert.deepEqual(steps.at(-1).body.messages.at(-1).content[0].content, 'أيوه شفاف', 'the reply alone');

    // the chat: the request, its files, what was said, the design, each picture a thumbnail
    await press_until('.assist-head-btn', 'كبّر', '.assist-panel.big');
    const lines = await log_lines();
    const kinds = lines.map((l) =>
      is_file(l) ? 'file' : l.cls.includes('media') ? 'design' : l.cls.split(' ').slice(0, 3).join(' '),
    );
    assert.deepEqual(
      kinds.filter((k) => k !== 'assist-step muted small'),
      ['assist-msg me', 'file', 'file', 'assist-msg them say', 'design', 'assist-msg them say'],
      JSON.stringify(lines.map((l) => l.text)),
    );
    const files = lines.filter(is_file);
    assert.deepEqual(
      files.map((l) => l.text),
      ['blue.bmp', 'logo.png'],
    );
    assert.deepEqual(size_of(bytes_of(files[0].thumb)), { width: 200, height: 150 });
    assert_on_white(bytes_of(files[1].thumb), { width: 120, height: 80 }, 'the logo thumbnail');
    const design = lines.find((l) => l.text.startsWith('اتحفظ: '));
    assert.equal(design.text, 'اتحفظ: شعار-المحل.png');
    assert_on_white(bytes_of(design.thumb), { width: 320, height: 240 }, 'the design thumbnail');

    // "Saved: " shows the designs folder, a file's link the uploads folder
    const docs = realpathSync(join(display.home, 'Documents', 'Tavrin'));
    await click('.assist-msg.media button.link', { starts: 'اتحفظ: ' });
    await wait_for(() => opened().length === 1, { what: 'xdg-open for the design' });
    assert.deepEqual(opened(), [join(docs, 'designs')]);
    await click('.assist-msg.media button.link', 'logo.png');
    await wait_for(() => opened().length === 2, { what: 'xdg-open for the upload' });
    assert.equal(opened()[1], join(docs, 'uploads'));

    // ---- a 12 MP photo and a large transparent PNG: the model's copies and the thumbnails ----
    await attach(f('photo.jpg'), f('banner.png'));
    assert.equal(uploads().length, 4);
    await backend.set_agent_script({ step: [{ content: [say('شفت الصورتين')] }] });
    const pictures = 'بص على الصورتين دول';
    await send(pictures);
    await pick('.assist-msg', 'شفت الصورتين');
    await idle();
    const [photo_copy, banner_copy] = (await first_blocks(pictures))
      .filter((b) => b.type === 'image')
      .slice(0, 2)
      .map((b) => {
        assert.equal(b.source.media_type, 'image/jpeg');
        return Buffer.from(b.source.data, 'base64');
      });
    assert.deepEqual(size_of(photo_copy), { width: 1600, height: 1200 });
    assert_on_white(banner_copy, { width: 1600, height: 800 }, "the banner's model copy");
    await press_until('.assist-head-btn', 'كبّر', '.assist-panel.big');
    const thumbs = await wait_for(
      async () => {
        const t = (await log_lines()).filter((l) => is_file(l) && l.thumb).slice(-2);
        return t.length === 2 && t[0].text === 'photo.jpg' ? t : null;
      },
      { what: 'the thumbnails of the photos' },
    );
    assert.deepEqual(size_of(bytes_of(thumbs[0].thumb)), { width: 320, height: 240 });
    assert_on_white(bytes_of(thumbs[1].thumb), { width: 320, height: 160 }, 'the banner thumbnail');

    // ---- big with three chats, the design's chat picked ----
    for (const [t, answer] of [
      ['رتّب الفواتير', 'رتبتها'],
      ['افتح شاشة البيع', 'فتحتها'],
    ]) {
      await press_until('.assist-head-btn', 'كبّر', '.assist-panel.big');
      await press_until('.assist-chats button', 'محادثة جديدة', '.assist-empty');
      await backend.set_agent_script({ step: [{ content: [say(answer)] }] });
      await send(t);
      await pick('.assist-msg', answer);
      await idle();
    }
    await press_until('.assist-head-btn', 'كبّر', '.assist-panel.big');
    assert.equal(await count('.assist-chat-item'), 3);
    const design_link = '.assist-msg.media button.link';
    await press_until('.assist-chat-item', { has: task }, design_link);
    await end_in_sight();
    await shot('ar-big', await assist((w) => w.width === 960, 'big'));

    // ---- the window manager closes big mid-run: "main" back, the action stopped ----
    await backend.set_agent_script({
      step: [{ content: [tool('wait', { duration: 30 })] }, { content: [say('ماكانش المفروض أوصل هنا')] }],
    });
    const waiting = 'استنى نص دقيقة';
    await send(waiting);
    await pick('.assist-step', { starts: 'مستني' });
    await main_window((w) => w.minimized, '"main" minimised for the wait');
    await press_until('.assist-head-btn', 'كبّر', '.assist-panel.big');
    const big = await assist((w) => w.width === 960 && w.decorated, 'big, decorated');
    await display.close(big.id);
    await display.wait_no_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE);
    await main_window((w) => !w.minimized && w.mapped, '"main" back after the close');
    await app.use_window('main');
    assert.deepEqual(await app.invoke('desk_act', { name: 'wait', input: { duration: 0 } }), {
      ok: false,
      error: 'stopped by user',
    });
    await handled();
    const after_close = await run_log(waiting);
    assert.deepEqual(
      after_close.map((e) => e.action),
      ['start', 'step'],
      'the wait never answered: no later step',
    );
    await app.invoke_ok('desk_reset', {});

    // ---- English: sign-in, bubble, a question in the chat, big ----
    await click('button.lang');
    await click('.big-tile', { has: 'Tavrin assistant' });
    const en_sign_in = await assist(at(docked(390, 580)), 'assist again');
    await app.use_window('assist');
    await pick('h1', 'Tavrin assistant');
    await shot('en-sign-in', en_sign_in);
    await sign_in('منى', '1234');
    await shot('en-bubble', await assist(at(docked(76, 76)), 'the bubble in English'));
    await click('.assist-bubble');
    await pick('.assist-field');
    // the chats survived the close: three, the design among them
    await press_until('.assist-head-btn', 'Expand', '.assist-panel.big');
    assert.equal(await count('.assist-chat-item'), 3);
    await press_until('.assist-chat-item', { has: task }, design_link);
    assert.ok(
      (await log_lines()).some((l) => l.text === waiting),
      'the request of the run cut short is kept',
    );
    await press_until('.assist-head-btn', 'Shrink', '.assist-panel:not(.big)');
    await backend.set_agent_script({
      step: [
        { content: [tool('ask_user', { question: 'Shall I print the new logo on the receipts too?' })] },
        { content: [say('Done: the logo is on the receipts.')] },
      ],
    });
    await send('Put the new logo on the receipts');
    await pick('.assist-question textarea');
    await shot('en-chat-question', await assist(at(docked(390, 580)), 'the chat with a question'));
    await click('.assist-question button', 'Yes');
    await pick('.assist-msg', 'Done: the logo is on the receipts.');
    await idle();
    await press_until('.assist-head-btn', 'Expand', '.assist-panel.big');
    await pick('.assist-msg.media button.link', { starts: 'Saved: ' });
    await end_in_sight();
    await shot('en-big', await assist((w) => w.width === 960, 'big in English'));
  },
);

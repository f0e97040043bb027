// A restaurant's floor across devices against the local backend, in Chromium: the till (A) opens a
// table, sends its lines in rounds, serves what the kitchen display (B) made ready, sends while
// offline and pays; a third till (C) sees the table busy, then free. B's first poll is held by the
// backend while later ones answer, then released: nothing moves back and no tone sounds twice.
// The backend must then hold the sale once, the check's last version paid, every ticket once.
// The same road runs with the real program (Xvfb, WebKitWebDriver) as the display, where each tone
// must sound from the poll's timer and the audio output must play.
//
// Needs web/dist (make build), and build/tavrin for the program's road. TAVRIN_E2E_SHOT_DIR: a
// folder for screenshots of the floor.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  open_browser,
  program_built,
  start_backend,
  start_display,
  start_program,
  wait_for,
  REPO,
} from './lib/index.mjs';

const ROOT = process.env.TAVRIN_E2E_WEB_ROOT ?? join(REPO, 'web/dist');
const PORT = Number(process.env.TAVRIN_E2E_BACKEND_PORT ?? 54321);
const SHOTS = process.env.TAVRIN_E2E_SHOT_DIR ?? null;
const CASHIER = { name: 'كريم', pin: '5678' };
const MANAGER = { name: 'منى', pin: '1234' };
const TABLE = 'تراس 1';

let backend;
before(async () => {
  backend = await start_backend({ port: PORT });
});
beforeEach(async () => {
  await backend.reset({ pairing: true });
});
after(async () => {
  await backend?.stop();
});

// Every tone is an oscillator of the page's audio output: count them.
function count_tones() {
  window.__tones = 0;
  const Maker = window.AudioContext;
  if (!Maker) return;
  const make = Maker.prototype.createOscillator;
  Maker.prototype.createOscillator = function () {
    window.__tones += 1;
    return make.call(this);
  };
}

/** One device: its own browser context (own store), driven by a few helpers. */
async function device(b, name) {
  const context = await b.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ar-EG' });
  await context.addInitScript(count_tones);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(b.url);
  const d = {
    name,
    context,
    page,
    errors,
    at: (css, text) => (text === undefined ? page.locator(css) : page.locator(css, { hasText: text })),
    click: (css, text) => d.at(css, text).first().click(),
    texts: (css) => page.locator(css).allTextContents(),
    count: (css, text) => d.at(css, text).count(),
    tones: () => page.evaluate(() => window.__tones),
    async pair(code) {
      await page.fill('#pair-code', code);
      await d.click('form.pair button[type=submit]');
      await page.locator('.big-tile').first().waitFor();
    },
    async till(who) {
      await d.click('.big-tile', /الكاشير|Cashier/);
      await d.click('.login .tile', who.name);
      await page.fill('input[aria-label="PIN"]', who.pin);
      await page.press('input[aria-label="PIN"]', 'Enter');
      await page.locator('#opening-cash').waitFor();
      await page.fill('#opening-cash', '100');
      await wait_for(
        async () => {
          if (await d.count('.sell')) return true;
          await d.click('form button[type=submit]').catch(() => {});
          return (await d.count('.sell')) > 0;
        },
        { interval: 300, what: `${name}'s open shift` },
      );
    },
    async tables() {
      await d.click('.sell-head button', /الترابيزات|Tables/);
      await page.locator('[role=dialog] .table-btn').first().waitFor();
    },
    table_text: (table) => d.at('[role=dialog] .table-btn', table).first().textContent(),
    async shot(file) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, file) });
    },
  };
  return d;
}

const card = (label) => `article.ticket:has-text("${label}")`;

/**
 * The floor's road with `kitchen` as the display (B): A opens the table and sends in rounds, B moves
 * the first ticket on, A serves it, raises a line, sends offline, and pays; C sees the table busy,
 * then free. B's first poll is held while later ones answer, then released.
 */
async function floor_road(b, kitchen) {
  const a = await device(b, 'A');
  const c = await device(b, 'C');
  const k = kitchen;
  await k.pair(await backend.new_pair_code());
  await a.pair(await backend.new_pair_code());
  await c.pair(await backend.new_pair_code());
  const { tokens } = await backend.control('GET', 'state');
  const [{ token: token_b, device_id: device_b }] = tokens.slice(-3);

  // B's first poll is carried out and held; later polls answer.
  await backend.fault({ kind: 'hold', name: 'b-first', action: 'kitchen', token: token_b, times: 1 });
  await k.open();
  await backend.wait_held('b-first');
  const polls_of_b = async () =>
    (await backend.requests()).filter((r) => r.action === 'kitchen' && r.device === device_b).length;

  // A opens the table and sends two lines.
  await a.till(CASHIER);
  await a.tables();
  await a.shot('tables-free.png');
  await a.click('[role=dialog] .table-btn', TABLE);
  await a.at('.check-bar', `ترابيزة ${TABLE}`).waitFor();
  await a.click('.tiles .tile', 'بسبوسة');
  await a.click('.tiles .tile', 'كولا');
  await a.at('.check-bar button.primary', '(٢)').waitFor();
  await a.shot('check-bar.png');
  // the display's first good poll (no tone) comes before the ticket
  await wait_for(async () => (await polls_of_b()) >= 2, { timeout: 20_000, what: "B's second poll" });
  await a.click('.check-bar button.primary');
  await a.at('.check-bar button.primary:disabled').waitFor();

  // B shows them as one new ticket, with one tone, and moves it to Ready.
  const first_id = await k.card('new', `ترابيزة ${TABLE}`);
  await k.tones_are(1);
  await k.move(first_id);
  await k.in_column(first_id, 'preparing');
  await k.move(first_id);
  await k.in_column(first_id, 'ready');

  // A's ready button counts it; A serves it.
  await a.at('.ready-btn[aria-label="جاهز للتسليم: 1"]').waitFor({ timeout: 25_000 });
  await a.click('.ready-btn');
  await a.shot('ready-dialog.png');
  await a.click('[role=dialog] button', 'اتسلّم');
  await a.at('[role=dialog]', 'مفيش طلبات جاهزة دلوقتي.').waitFor();
  await a.click('[role=dialog] .modal-x');
  await k.gone(first_id);

  // A raises a line: only the increase travels.
  await a.click('.line:has-text("كولا") button[aria-label="أكتر"]');
  await a.at('.check-bar button.primary', '(١)').waitFor();
  await a.click('.check-bar button.primary');
  await k.card('new', 'كولا');
  const second = await k.texts('new');
  assert.equal(second.length, 1);
  assert.match(second[0], /١×\s*كولا/);
  assert.doesNotMatch(second[0], /بسبوسة/);
  await k.tones_are(2);

  // Offline, A sends again: B shows nothing until A is back and has uploaded.
  await a.context.setOffline(true);
  await a.click('.line:has-text("بسبوسة") button[aria-label="أكتر"]');
  await a.click('.check-bar button.primary');
  await a.at('.check-bar button.primary:disabled').waitFor();
  const before_polls = await polls_of_b();
  await wait_for(async () => (await polls_of_b()) >= before_polls + 2, {
    timeout: 20_000,
    what: 'two more polls of the display',
  });
  assert.equal((await k.texts('new')).length, 1);
  await a.context.setOffline(false);
  await wait_for(async () => (await k.texts('new')).length === 2, {
    timeout: 45_000,
    what: 'the offline ticket on the display',
  });
  await k.tones_are(3);

  // The held first poll (an empty kitchen) answers last: nothing moves back, no tone.
  const shown = await k.texts();
  const polled = await polls_of_b();
  assert.equal((await backend.release('b-first')).released, 1);
  // the answer went out with the release; one more poll later the page has surely taken it
  await wait_for(async () => (await polls_of_b()) > polled, { timeout: 20_000, what: 'a later poll of B' });
  assert.deepEqual(await k.texts(), shown);
  await k.tones_are(3);
  await k.shot('kitchen.png');

  // C sees the table busy; A pays; the table is free on A at once and on C after the upload.
  await c.till(MANAGER);
  await c.tables();
  // the local map shows at once, the backend's checks when they come
  await wait_for(async () => !/فاضية/.test(await c.table_text(TABLE)), { what: 'the busy table on C' });
  assert.match(await c.table_text(TABLE), /· [٠-٩]+ د$/);
  await c.shot('tables-busy.png');
  await c.click('[role=dialog] .modal-x');
  await a.click('.actions .pay');
  await a.click('.pay-methods .tile', 'كاش');
  await a.click('.pay-dialog .primary', 'سجّل واطبع');
  await a.at('.pay-dialog').waitFor({ state: 'detached' });
  await a.tables();
  assert.match(await a.table_text(TABLE), /فاضية/);
  await a.click('[role=dialog] .modal-x');
  const held = await wait_for(
    async () => {
      const { records } = await backend.records({});
      const check = Object.values(records.check ?? {})[0]?.body;
      return Object.keys(records.sale ?? {}).length === 1 && check?.status === 'paid' ? records : null;
    },
    { timeout: 45_000, interval: 500, what: 'the sale and the paid check on the backend' },
  );
  await c.tables();
  await wait_for(async () => /فاضية/.test(await c.table_text(TABLE)), { what: 'the table freed on C' });

  const [sale] = Object.values(held.sale);
  assert.equal(sale.versions, 1);
  assert.match(sale.body.note, new RegExp(`^ترابيزة ${TABLE}`));
  const checks = Object.values(held.check);
  assert.equal(checks.length, 1);
  assert.equal(checks[0].body.sale_id, sale.id);
  const tickets = Object.values(held.ticket);
  assert.equal(tickets.length, 3, 'three rounds, no ticket at payment: every line was sent');
  for (const t of tickets) assert.equal(t.versions, 1, `ticket ${t.id} arrived once`);
  const moves = await backend.status_moves();
  assert.deepEqual(
    moves.filter((m) => m.ticket === first_id).map((m) => m.status),
    ['preparing', 'ready', 'served'],
  );
  for (const d of [a, c]) assert.deepEqual(d.errors, [], `${d.name} had page errors`);
  assert.deepEqual(await k.errors(), [], 'the display had page errors');
}

/** The display in a Chromium device. */
function kitchen_in_chromium(d) {
  const column = (status) => (status ? `[data-status=${status}] article.ticket` : 'article.ticket');
  return {
    pair: (code) => d.pair(code),
    open: () => d.click('.big-tile', 'شاشة المطبخ'),
    async card(status, text) {
      await d.at(`[data-status=${status}] ${card(text)}`).waitFor({ timeout: 20_000 });
      return d
        .at(`[data-status=${status}] ${card(text)}`)
        .first()
        .getAttribute('data-id');
    },
    move: (id) => d.click(`[data-id="${id}"] button`),
    in_column: (id, status) => d.at(`[data-status=${status}] [data-id="${id}"]`).waitFor({ timeout: 20_000 }),
    gone: (id) => d.at(`[data-id="${id}"]`).waitFor({ state: 'detached', timeout: 20_000 }),
    texts: (status) => d.texts(column(status)),
    async tones_are(n) {
      assert.equal(await d.tones(), n);
    },
    shot: (file) => d.shot(file),
    errors: async () => d.errors,
  };
}

test('two devices run a table from first order to payment; nothing lost, nothing twice', async () => {
  assert.ok(existsSync(join(ROOT, 'index.html')), `no web build in ${ROOT}`);
  const b = await open_browser({ root: ROOT, goto: false });
  try {
    await floor_road(b, kitchen_in_chromium(await device(b, 'B')));
  } finally {
    await b.close();
  }
});

// In the program's WebKit: count the tones and note, a moment after each, whether the audio output
// runs (a held-back output plays nothing), and how long after the page's last press it came.
const TONES_IN_WEBKIT = `
  if (!window.__tones) {
    window.__tones = [];
    window.__errors = [];
    addEventListener('error', (e) => window.__errors.push(String(e.message)));
    let pressed = performance.now();
    addEventListener('pointerdown', () => (pressed = performance.now()), true);
    addEventListener('keydown', () => (pressed = performance.now()), true);
    const make = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      const tone = { state: this.state, since_press: Math.round(performance.now() - pressed) };
      window.__tones.push(tone);
      setTimeout(() => (tone.later = this.state), 300);
      return make.call(this);
    };
  }
  return window.__tones.length;`;

/** The display in the real program, driven through WebKitWebDriver. */
function kitchen_in_program(app, display) {
  const has = (css) => app.execute('return !!document.querySelector(arguments[0]);', [css]);
  const find = (css, text) =>
    wait_for(
      async () => {
        const all = await app.find_all(css);
        const texts = text === undefined ? null : [].concat(text);
        for (const id of all) {
          const shown = texts && (await app.text(id));
          if (!texts || texts.some((t) => shown.includes(t))) return id;
        }
        return null;
      },
      { what: `${css} ${text ?? ''}` },
    );
  const column = (status) => (status ? `[data-status=${status}] article.ticket` : 'article.ticket');
  return {
    async pair(code) {
      await app.send_keys(await find('#pair-code'), code);
      await app.click(await find('form.pair button[type=submit]'));
      await find('.big-tile');
    },
    async open() {
      await app.click(await find('.big-tile', ['شاشة المطبخ', 'Kitchen screen']));
      await find('.kitchen');
      await app.execute(TONES_IN_WEBKIT);
    },
    card: (status, text) =>
      wait_for(
        () =>
          app.execute(
            `const [css, text] = arguments;
             const e = [...document.querySelectorAll(css)].find((e) => e.textContent.includes(text));
             return e ? e.dataset.id : null;`,
            [column(status), text],
          ),
        { timeout: 20_000, what: `a ${status} ticket of ${text}` },
      ),
    // A card redrawn by a poll between the find and the click cannot take it: the click did not
    // happen, so it is tried again on the card as it is now.
    move: (id) =>
      wait_for(
        async () => {
          try {
            await app.click(await find(`[data-id="${id}"] button`));
            return true;
          } catch (e) {
            if (/not interactable|stale element/i.test(String(e?.message ?? e))) return null;
            throw e;
          }
        },
        { what: `the button of ${id}` },
      ),
    in_column: (id, status) =>
      wait_for(() => has(`[data-status=${status}] [data-id="${id}"]`), { what: `${id} ${status}` }),
    gone: (id) =>
      wait_for(async () => !(await has(`[data-id="${id}"]`)), { timeout: 20_000, what: `${id} gone` }),
    texts: (status) =>
      app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [
        column(status),
      ]),
    async tones_are(n) {
      const tones = await wait_for(
        async () => {
          const list = await app.execute('return window.__tones;');
          return list.length >= n && list.every((t) => t.later !== undefined) ? list : null;
        },
        { what: `${n} tones` },
      );
      assert.equal(tones.length, n);
      for (const t of tones) {
        assert.equal(t.later, 'running', 'the audio output plays');
        // from the poll's timer, not from a press that had just let the output start
        assert.ok(t.since_press >= 1000, `a tone ${t.since_press} ms after a press`);
      }
    },
    async shot(file) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      // the window in front, and what the page drew on the screen: two frames and a task
      const [main] = await display.windows({ pid: app.pid });
      if (main) await display.activate(main.id);
      await app.execute_async(
        'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 200)));',
      );
      await display.screenshot(join(SHOTS, `program-${file}`));
    },
    errors: () => app.execute('return window.__errors ?? [];'),
  };
}

test(
  'the same road with the real program as the kitchen display: its tones sound from the timer',
  { skip: program_built() ? false : 'build/tavrin is not built' },
  async () => {
    const display = await start_display();
    let app;
    const b = await open_browser({ root: ROOT, goto: false });
    try {
      app = await start_program(display);
      await app.wait_ready();
      await floor_road(b, kitchen_in_program(app, display));
    } finally {
      await b.close();
      await app?.stop();
      await display.stop();
    }
  },
);

const table_id = (name) =>
  ({ 'ترابيزة 1': 'd0000001-0000-4000-8000-000000000001', 'تراس 2': 'd0000001-0000-4000-8000-000000000006' })[
    name
  ];

test(
  'the floor in both languages (screenshots)',
  { skip: SHOTS ? false : 'TAVRIN_E2E_SHOT_DIR is not set' },
  async () => {
    const ago = (min) => new Date(Date.now() - min * 60_000).toISOString();
    const item = (name, qty, note) => ({
      key: name,
      product_id: name,
      variant_id: null,
      name,
      unit_price: 30,
      qty,
      ...(note ? { note } : {}),
    });
    const check = (id, table, min, items) => ({
      id,
      table_id: table_id(table),
      table_name: table,
      order_type: 'dine_in',
      guests: null,
      items,
      note: '',
      staff_name: 'منى',
      status: 'open',
      sale_id: null,
      opened_at: ago(min),
      updated_at: ago(1),
    });
    const ticket = (id, label, min, status, items, note = '') => ({
      check_id: null,
      sale_id: null,
      label,
      order_type: 'takeaway',
      items,
      note,
      id,
      status,
      created_at: ago(min),
    });
    for (const lang of ['ar', 'en']) {
      await backend.reset({ pairing: true });
      await backend.control('POST', 'checks', {
        checks: [
          check('c1', 'ترابيزة 1', 42, [item('بسبوسة', 2), item('كولا', 1)]),
          check('c2', 'تراس 2', 7, [item('شاي', 3)]),
        ],
      });
      await backend.control('POST', 'tickets', {
        tickets: [
          ticket('k1', 'ترابيزة 1', 22, 'new', [item('سندوتش فول', 2, 'من غير بصل')]),
          ticket('k2', '❌ ترابيزة 3', 2, 'preparing', [item('شاي بالنعناع', 1)], 'العميل مستعجل'),
          ticket('k3', '', 4, 'new', [item('كولا', 2)]),
          ticket('k4', 'تراس 2', 30, 'ready', [item('بسبوسة', 1), item('كولا', 2)]),
        ],
      });
      const b = await open_browser({ root: ROOT, goto: false });
      try {
        const a = await device(b, 'A');
        if (lang === 'en') await a.click('button.lang');
        await a.pair(await backend.new_pair_code());
        await a.till(CASHIER);
        await a.tables();
        await wait_for(async () => (await a.count('[role=dialog] .table-btn.busy')) === 2, {
          what: 'busy tables',
        });
        await a.shot(`tables-${lang}.png`);
        await a.click('[role=dialog] .modal-x');
        await a.context.setOffline(true);
        await a.tables();
        await a.at('.tables-offline').waitFor();
        await a.shot(`tables-offline-${lang}.png`);
        await a.context.setOffline(false);
        await a.click('[role=dialog] .table-btn.busy');
        await a.at('.check-bar').waitFor();
        await a.click('.tiles .tile', 'بسبوسة');
        await a.shot(`check-bar-${lang}.png`);
        await a.at('.ready-btn.on').waitFor({ timeout: 20_000 });
        await a.click('.ready-btn');
        await a.shot(`ready-${lang}.png`);
        await a.click('[role=dialog] .modal-x');
        const k = await device(b, 'B');
        if (lang === 'en') await k.click('button.lang');
        await k.pair(await backend.new_pair_code());
        await k.click('.big-tile', /شاشة المطبخ|Kitchen screen/);
        await k.at('article.ticket').first().waitFor();
        await wait_for(async () => (await k.count('article.ticket')) >= 4, {
          what: 'the tickets on the display',
        });
        await k.shot(`kitchen-${lang}.png`);
      } finally {
        await b.close();
      }
      // the same display in the real program
      if (!program_built()) continue;
      const display = await start_display();
      let app;
      try {
        app = await start_program(display);
        await app.wait_ready();
        const k = kitchen_in_program(app, display);
        if (lang === 'en') {
          const button = await wait_for(async () => (await app.find_all('button.lang'))[0] ?? null, {
            what: 'the language button',
          });
          await app.click(button);
          await wait_for(async () => (await app.execute('return document.documentElement.lang;')) === 'en');
        }
        await k.pair(await backend.new_pair_code());
        await k.open();
        await wait_for(async () => (await k.texts()).length >= 4, { what: 'the tickets in the program' });
        await k.shot(`kitchen-${lang}.png`);
      } finally {
        await app?.stop();
        await display.stop();
      }
    }
  },
);

// The till under real hands, in the real program: real mouse clicks and a scanner played as fast
// key typing ending with Enter, both through XTest (xdotool), never through WebDriver's own input.
// A scan lands whatever was tapped before, a double click acts once, and receipts come out at
// once, centred on 58 and 80 mm paper in both languages, with a 62-character name wrapped.
//
// Needs build/tavrin (make build), xdotool and poppler-utils. Knobs: TAVRIN_E2E_SHOTS (a folder:
// screenshots of the sell screen and copies of the receipts, in both languages).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { make_catalog } from '../backend/seed.mjs';
import {
  program_built,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';
import { ELEMENT } from './lib/page.mjs';

const CASHIER = { name: 'كريم', pin: '5678' };
const COLA = '6221234500035';
const BASBOUSA = '6221234500042';
const LONG_CODE = '6229990000017';
// 62 characters and not one blank: the name that used to shrink the whole receipt.
const LONG_NAME = 'شوكولاتةبالبندقوالكراملوالفانيلياوالقرفةوالهيلوالزبدةوالعسلالأبيض'.slice(0, 62);
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;

const skip = program_built() ? false : 'build/tavrin is not built';

// The demo catalogue with 50 more products, so that tiles lie under every dialog's buttons, and
// one product with a very long name; as a shop (no tables) unless `tables`.
function catalog(width, { tables = false } = {}) {
  const cat = make_catalog('http://127.0.0.1:54321');
  for (let i = 1; i <= 50; i++) {
    cat.products.push({
      id: `f0000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      name_ar: `صنف ${i}`,
      name_en: `Item ${i}`,
      price: 5 + i,
      category: 'أصناف',
    });
  }
  cat.products.push({
    id: 'f0000000-0000-4000-8000-999999999999',
    name_ar: LONG_NAME,
    name_en: 'Long',
    barcode: LONG_CODE,
    price: 12,
    category: 'أصناف',
  });
  cat.receipt.width = width;
  // a shop's till: without tables the sell screen runs plain (no order types, no kitchen tickets)
  if (!tables) cat.tables = [];
  return cat;
}

let backend, display, prints, app;
let offset = { x: 0, y: 0 };

// ---- the page -------------------------------------------------------------------------------

const execute = (script, args = []) => app.execute(script, args);

/** Waits for an element by CSS and, optionally, the start of its text or its aria-label (or any of several). */
function element(css, text) {
  return wait_for(
    async () => {
      const found = await execute(
        `const [css, text] = arguments;
         const texts = text == null ? null : [].concat(text);
         return [...document.querySelectorAll(css)].find((e) => texts === null || texts.some((t) =>
           (e.textContent || '').trim().startsWith(t) || (e.getAttribute('aria-label') || '').startsWith(t))) ?? null;`,
        [css, text ?? null],
      );
      return found?.[ELEMENT] ?? null;
    },
    { what: `${css} ${text ?? ''}` },
  );
}

/** The element's centre on the screen. */
async function centre(css, text) {
  const el = await element(css, text);
  const r = await execute(
    `const b = arguments[0].getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 };`,
    [{ [ELEMENT]: el }],
  );
  return { x: Math.round(r.x + offset.x), y: Math.round(r.y + offset.y) };
}

const count = (css) => execute('return document.querySelectorAll(arguments[0]).length;', [css]);

/** After the events X delivered have run: two frames and a task in the page. */
const settled = () =>
  app.execute_async(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));',
  );

const to_western = (t) => t.replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660));

/** The cart as [name, quantity, note]. */
const lines = () =>
  execute(`return [...document.querySelectorAll('.line')].map((l) => [
    l.querySelector('.line-name').textContent, l.querySelector('.qty-n').textContent,
    l.querySelector('.line-note').value]);`).then((ls) =>
    ls.map(([n, q, note]) => [n, Number(to_western(q)), note]),
  );

const sales_count = () =>
  app.execute_async(`const done = arguments[arguments.length - 1];
    const r = indexedDB.open('tavrin-pos');
    r.onsuccess = () => { const db = r.result; const c = db.transaction('sales').objectStore('sales').count();
      c.onsuccess = () => { db.close(); done(c.result); }; };
    r.onerror = () => done(-1);`);

// ---- real hands -----------------------------------------------------------------------------

async function xclick(css, text, { repeat = 1 } = {}) {
  const p = await centre(css, text);
  await display.xdotool(['mousemove', '--sync', String(p.x), String(p.y)]);
  await display.xdotool(['click', '--repeat', String(repeat), '--delay', '90', '1']);
  return p;
}
const xdouble = (css, text) => xclick(css, text, { repeat: 2 });

/** A scanner: the whole code 8 ms a key, then Enter, in one burst. */
// One xdotool script, so Enter follows the last digit as closely as the digits follow each other
// (a newline in `type` is not Return, and `type` takes every later argument as more text).
const scan = (code) => display.xdotool(['-'], { input: `type --delay 8 ${code}\nsleep 0.008\nkey Return\n` });
/** A person typing. */
const type_slowly = (text) => display.xdotool(['type', '--delay', '160', text]);

// ---- the program ----------------------------------------------------------------------------

async function start(width, options) {
  await backend.set_catalog(catalog(width, options));
  app = await start_program(display, { env: { TAVRIN_PRINT_DIR: prints.dir } });
  await app.wait_ready();
  const [main] = await wait_for(async () => {
    const ws = await display.windows({ pid: app.pid });
    return ws.some((w) => w.maximized) ? ws.filter((w) => w.maximized) : null;
  });
  await display.activate(main.id);
  // Where the page's origin is on the screen: one real pointer move, read back in the page.
  await execute(
    `window.__moves = []; addEventListener('mousemove', (e) => __moves.push([e.clientX, e.clientY]));`,
  );
  await display.xdotool(['mousemove', '--sync', '400', '300']);
  await display.xdotool(['mousemove', '--sync', '401', '301']);
  const [cx, cy] = await wait_for(
    async () => (await execute('return window.__moves.at(-1) ?? null;')) ?? null,
  );
  offset = { x: 401 - cx, y: 301 - cy };
}

async function sign_in(who) {
  await app.click(await element('.login .tile', who.name));
  const pin = await element('input[aria-label="PIN"]');
  await app.send_keys(pin, who.pin + '\uE007');
}

async function sign_out_to_home() {
  await app.click(await element('.sell-head button', ['خروج', 'Sign out']));
  await app.click(await element('.login button', ['الرئيسية', 'Home']));
  await element('.big-tile');
}

async function switch_language() {
  await app.click(await element('button.lang'));
  await wait_for(async () => !(await execute('return !!document.querySelector("button.lang[disabled]");')));
}

const lang = () => execute('return document.documentElement.lang;');

async function to_sell() {
  await app.click(await element('.big-tile'));
  await sign_in(CASHIER);
  await element('.sell');
  await element('.tiles .tile');
}

// ---- receipts -------------------------------------------------------------------------------

function pdfs() {
  return readdirSync(prints.dir)
    .filter((f) => /^print-\d+\.pdf$/.test(f))
    .sort();
}

/** Waits for the n-th print and its complete PDF; returns its path. */
async function printed(n) {
  return wait_for(
    () => {
      const files = pdfs();
      if (files.length < n) return null;
      const file = join(prints.dir, files[n - 1]);
      try {
        const tail = readFileSync(file).subarray(-32).toString('latin1');
        return tail.includes('%%EOF') ? file : null;
      } catch {
        return null;
      }
    },
    { timeout: 30_000, interval: 5, what: `print ${n}` },
  );
}

const MM_PER_PT = 25.4 / 72;

/** The page width and every word's box in millimetres. */
function measure(file) {
  const info = execFileSync('pdfinfo', [file]).toString();
  const [, w] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
  const html = execFileSync('pdftotext', ['-bbox', file, '-']).toString();
  const words = [
    ...html.matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g),
  ].map((m) => ({
    x0: m[1] * MM_PER_PT,
    y0: m[2] * MM_PER_PT,
    x1: m[3] * MM_PER_PT,
    y1: m[4] * MM_PER_PT,
    text: m[5],
  }));
  return { width: w * MM_PER_PT, words };
}

function check_receipt(file, width) {
  const { width: page, words } = measure(file);
  assert.ok(Math.abs(page - width) < 0.5, `the page is ${page.toFixed(1)} mm wide, not ${width}`);
  assert.ok(words.length > 20, 'the receipt has its texts');
  const left = Math.min(...words.map((w) => w.x0));
  const right = page - Math.max(...words.map((w) => w.x1));
  const margins = `${left.toFixed(1)} mm | ${right.toFixed(1)} mm`;
  assert.ok(left >= 2.4 && left <= 4.2, `left margin: ${margins}`);
  assert.ok(right >= 2.4 && right <= 4.2, `right margin: ${margins}`);
  assert.ok(Math.abs(left - right) <= 1, `centred: ${margins}`);
  // Full size: the receipt number in 12 (or 11) px type, not shrunk to about half by a long name.
  const no = words.find((w) => /[0-9A-F]{4}-\d{5}/.test(w.text));
  assert.ok(no, 'the receipt number is printed');
  assert.ok(no.y1 - no.y0 >= 2.6, `the receipt number is ${(no.y1 - no.y0).toFixed(2)} mm high`);
  return { left, right };
}

function keep(file, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  copyFileSync(file, join(SHOTS, name));
}

async function shot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await settled();
  await display.screenshot(join(SHOTS, name));
}

/** With TAVRIN_E2E_SHOTS only: the close-shift dialog opened from the sell screen, shot, closed. */
async function shot_close_shift(name) {
  if (!SHOTS) return;
  await app.click(await element('.sell-head button', ['قفل الشيفت', 'Close shift']));
  await element('[role=dialog]');
  await shot(name);
  await display.xdotool(['key', 'Escape']);
  await wait_for(async () => (await count('[role=dialog]')) === 0, { what: 'the dialog closed' });
}

// ---- the road -------------------------------------------------------------------------------

before(async () => {
  if (skip) return;
  backend = await start_backend();
  const { pairing_code } = await backend.reset({ pairing: true });
  display = await start_display();
  prints = await temp_dir('till-print-');
  // the shift opens in a restaurant: its sell screen draws more (order types, kitchen controls)
  await start(80, { tables: true });
  await app.send_keys(await element('#pair-code'), pairing_code ?? backend.printed_code());
  await app.click(await element('button', 'اربط الجهاز'));
  await app.click(await element('.big-tile', 'الكاشير'));
  await sign_in(CASHIER);
  await element('#opening-cash');
  await shot('open-shift-ar.png');
});

after(async () => {
  await app?.stop();
  await display?.stop();
  await prints?.remove();
  await backend?.stop();
});

test(
  'a double click on "Start shift" in a restaurant opens one shift and adds nothing to the cart',
  { skip },
  async () => {
    await app.send_keys(await element('#opening-cash'), '500');
    // the screen ignores a submit in its first 400 ms
    const shown = Date.now();
    await wait_for(() => Date.now() - shown > 500, { interval: 50 });
    const at = await xdouble('button', 'ابدأ الشيفت');
    await element('.sell[data-restaurant]');
    await element('.tiles .tile');
    await settled();
    // the second click's place is a tile now
    const under = await execute(
      'return !!document.elementFromPoint(arguments[0], arguments[1])?.closest(".tile");',
      [at.x - offset.x, at.y - offset.y],
    );
    assert.equal(under, true, 'a tile lies where the second click landed');
    assert.deepEqual(await lines(), []);
  },
);

let shop = false;

/** The rest runs a shop's till: the program again, on the same data, with a catalogue without tables. */
async function as_a_shop() {
  if (shop) return;
  shop = true;
  await app.stop();
  await start(80);
  // home on the stored restaurant's catalogue has a kitchen tile until the shop's one has come
  await element('.big-tile');
  await wait_for(
    async () =>
      !(await execute(
        'return [...document.querySelectorAll(".big-tile")].some((e) => e.textContent.includes("شاشة المطبخ"));',
      )),
    { what: "a shop's home" },
  );
  await to_sell().catch(async (e) => {
    const shown = await execute('return document.body.innerText.slice(0, 400);').catch(() => '?');
    throw new Error(`${e.message}; the page shows: ${shown}`);
  });
  await wait_for(async () => (await count('.sell[data-restaurant]')) === 0, { what: "a shop's sell screen" });
}

/** Each case starts from an empty cart and no dialog, whatever the one before left. */
async function fresh_cart() {
  await as_a_shop();
  if (await count('[role=dialog]')) await display.xdotool(['key', 'Escape']);
  await wait_for(async () => (await count('[role=dialog]')) === 0, { what: 'no dialog' });
  if ((await lines()).length) await app.click(await element('.actions .clear'));
  await wait_for(async () => (await lines()).length === 0, { what: 'an empty cart' });
}

const where = () =>
  execute(
    'return JSON.stringify([document.activeElement?.outerHTML.slice(0, 80), document.querySelector(".sell-search")?.value, document.hasFocus()]);',
  );

test('a tile tapped, then a scan: the scanned product is added, not the tile', { skip }, async () => {
  await fresh_cart();
  await scan(COLA);
  await wait_for(async () => (await lines()).length === 1, { what: 'the first scan' }).catch(async (e) => {
    throw new Error(`${e.message}; focus and search: ${await where()}`);
  });
  await xclick('.tiles .tile', 'بسبوسة');
  await wait_for(async () => (await lines()).length === 2, { what: 'the tile' });
  await scan(COLA);
  await wait_for(async () => (await lines())[0]?.[1] === 2, { what: 'the second scan' });
  await settled();
  assert.deepEqual(await lines(), [
    ['كولا', 2, ''],
    ['بسبوسة', 1, ''],
  ]);
  await shot('sell-ar.png');
  await shot_close_shift('close-shift-ar.png');
  await xclick('.actions .clear');
  await wait_for(async () => (await lines()).length === 0);
});

test('Escape from the payment dialog, then a scan: it lands', { skip }, async () => {
  await fresh_cart();
  await scan(COLA);
  await wait_for(async () => (await lines()).length === 1);
  await xclick('.actions .pay');
  await element('.pay-dialog');
  await display.xdotool(['key', 'Escape']);
  await wait_for(async () => (await count('.pay-dialog')) === 0, { what: 'the dialog to close' });
  await scan(BASBOUSA);
  await wait_for(async () => (await lines()).length === 2, { what: 'the scan after Escape' });
  assert.deepEqual(await lines(), [
    ['كولا', 1, ''],
    ['بسبوسة', 1, ''],
  ]);
});

test('a scan while the line note has the focus: a scan, and the note keeps its text', { skip }, async () => {
  await xclick('.line:first-child .line-note');
  await wait_for(() => execute('return document.activeElement?.classList.contains("line-note");'));
  await type_slowly('ice');
  await wait_for(async () => (await lines())[0][2] === 'ice', { what: 'the typed note' });
  await scan(BASBOUSA);
  await wait_for(async () => (await lines())[1]?.[1] === 2, { what: 'the scan from the note' });
  await settled();
  assert.deepEqual(await lines(), [
    ['كولا', 1, 'ice'],
    ['بسبوسة', 2, ''],
  ]);
  await xclick('.actions .clear');
  await wait_for(async () => (await lines()).length === 0);
});

test('a double click on "Pay" opens the payment dialog and it stays open', { skip }, async () => {
  await fresh_cart();
  await scan(COLA);
  await wait_for(async () => (await lines()).length === 1);
  await xdouble('.actions .pay');
  await element('.pay-dialog');
  await settled();
  assert.equal(await count('.pay-dialog'), 1, 'the second click did not close it');
  await shot('pay-ar.png');
});

test(
  'a double click on "Save and print": one sale, an empty next cart, one receipt at once',
  { skip },
  async () => {
    await xclick('.pay-methods .tile', 'كاش');
    const save = await centre('.pay-dialog .primary.big');
    const tile_below = await execute(
      'return document.elementsFromPoint(arguments[0], arguments[1]).some((e) => e.classList.contains("tile"));',
      [save.x - offset.x, save.y - offset.y],
    );
    assert.equal(tile_below, true, 'a product tile lies under the save button');
    const before = await sales_count();
    const prints_before = pdfs().length;
    const t0 = Date.now();
    await xdouble('.pay-dialog .primary.big');
    const file = await printed(prints_before + 1);
    const ms = Date.now() - t0;
    await wait_for(async () => (await count('.pay-dialog')) === 0);
    await settled();
    assert.deepEqual(await lines(), [], 'the next cart is empty');
    assert.equal(await sales_count(), before + 1, 'one sale');
    // The old road always waited 2,000 ms for a frame that never loaded; the bench has the figure.
    assert.ok(ms < 2000, `save → PDF took ${ms} ms`);
    console.log(`save → PDF: ${ms} ms`);
    check_receipt(file, 80);
    assert.equal(pdfs().length, prints_before + 1, 'one receipt');
  },
);

test('typed into the amount box, 100 replaces the proposed total', { skip }, async () => {
  await fresh_cart();
  await scan(COLA);
  await wait_for(async () => (await lines()).length === 1);
  await xclick('.actions .pay');
  const box = '.pay-dialog .pay-amount';
  const value = () => execute('return document.querySelector(arguments[0])?.value ?? null;', [box]);
  await wait_for(
    () => execute('return document.activeElement === document.querySelector(arguments[0]);', [box]),
    {
      what: 'the amount box focused',
    },
  );
  const total = Number(to_western(await value()).replace('٫', '.'));
  assert.ok(total > 0 && total < 100, `the proposed total ${total}`);
  await display.xdotool(['type', '--delay', '60', '100']);
  await wait_for(async () => (await value()) === '100', { what: 'the box to read 100' });
  await xclick('.pay-methods .tile', 'كاش');
  const row = await wait_for(
    async () => {
      const t = await execute('return document.querySelector(".pay-row")?.textContent ?? "";');
      return t.includes('الباقي للعميل') ? t : null;
    },
    { what: 'the change due' },
  );
  const change = Number(
    to_western(row)
      .replace('٫', '.')
      .replace(/[^0-9.]/g, ''),
  );
  assert.equal(change, 100 - total, row);
  await display.xdotool(['key', 'Escape']);
  await wait_for(async () => (await count('[role=dialog]')) === 0, { what: 'the dialog closed' });
});

async function sell_long() {
  await fresh_cart();
  await scan(LONG_CODE);
  await wait_for(async () => (await lines()).length === 1, { what: 'the long-named product' });
  await xclick('.actions .pay');
  await xclick('.pay-methods .tile', ['كاش', 'Cash']);
  const n = pdfs().length + 1;
  await xclick('.pay-dialog .primary.big');
  return printed(n);
}

async function reprint_first() {
  const n = pdfs().length + 1;
  await app.click(await element('.sell-head button', ['الفواتير', 'Receipts']));
  await app.click(await element('.receipt-row:first-child button', ['اطبع', 'Print']));
  const file = await printed(n);
  await shot(`receipts-${await lang()}.png`);
  await app.click(await element('[role=dialog] .modal-x'));
  return file;
}

test(
  'receipts at 80 and 58 mm in both languages: 3 mm each side, a 62-character name wrapped',
  { skip },
  async () => {
    const results = [];
    const record = async (file, width) => {
      const l = await lang();
      results.push({ width, lang: l, ...check_receipt(file, width) });
      keep(file, `receipt-${width}-${l}.pdf`);
      const text = execFileSync('pdftotext', [file, '-']).toString();
      assert.match(text, /[0-9A-F]{4}-\d{5}/);
    };

    // 80 mm: the sale in Arabic, its reprint in English
    await record(await sell_long(), 80);
    await sign_out_to_home();
    await switch_language();
    assert.equal(await lang(), 'en');
    await to_sell();
    await shot('sell-en.png');
    await shot_close_shift('close-shift-en.png');
    await record(await reprint_first(), 80);

    // 58 mm: the catalogue's width after a restart
    await app.stop();
    await start(58);
    await element('.big-tile');
    await to_sell();
    await record(await reprint_first(), 58);
    await sign_out_to_home();
    await switch_language();
    await to_sell();
    await record(await reprint_first(), 58);

    assert.deepEqual(
      results.map((r) => `${r.width} ${r.lang}`),
      ['80 ar', '80 en', '58 en', '58 ar'],
    );
    console.log(
      results
        .map((r) => `${r.width} mm ${r.lang}: ${r.left.toFixed(1)} | ${r.right.toFixed(1)} mm`)
        .join('\n'),
    );

    // one shift, opened once, on the backend
    const held = await wait_for(async () => {
      const { records } = await backend.records({ type: 'shift' });
      return Object.keys(records.shift ?? {}).length >= 1 ? records.shift : null;
    });
    assert.equal(Object.keys(held).length, 1);
  },
);

// Online orders end to end, once in Chromium and once in the real program: the dialog lists the
// two of the backend's three seeded orders that fall within the last two days, prints one as a
// receipt (its PDF read back), prints it as a kitchen ticket once the tenant is a restaurant, and
// shows its error line while the backend fails; then the same dialog in English.
//
// Needs web/dist and build/tavrin (make build). TAVRIN_E2E_SHOTS=<folder> keeps screenshots of the
// dialog in both languages (online-orders-<where>-<ar|en>.png).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  REPO,
  open_browser,
  program_built,
  sleep,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';
import { ELEMENT, PICK, pick_in_page } from './lib/page.mjs';

const ROOT = process.env.TAVRIN_E2E_WEB_ROOT ?? join(REPO, 'web/dist');
const PORT = Number(process.env.TAVRIN_E2E_BACKEND_PORT ?? 54321);
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;
const CASHIER = { name: 'كريم', pin: '5678' };
const NEED_INTERNET = 'محتاج نت عشان نجيب الأوردرات.';

let backend;
before(async () => {
  backend = await start_backend({ port: PORT });
});
beforeEach(async () => {
  await backend.reset({ pairing: true });
  await backend.clear_faults();
});
after(async () => {
  await backend?.stop();
});

// The industry of the catalogue the page keeps (read without ever creating or upgrading the store).
const STORED_INDUSTRY = `const done = arguments[arguments.length - 1];
  const open = indexedDB.open('tavrin-pos');
  open.onupgradeneeded = () => open.transaction.abort();
  open.onerror = () => done(null);
  open.onsuccess = () => {
    const db = open.result;
    const get = db.transaction('kv').objectStore('kv').get('catalog');
    get.onsuccess = () => { db.close(); done(get.result?.tenant?.industry ?? null); };
    get.onerror = () => { db.close(); done(null); };
  };`;

// WebKit's PDFs carry Arabic as presentation forms with embedding marks: read them back as text.
function pdf_text(file) {
  const raw = execFileSync('pdftotext', ['-layout', file, '-']).toString();
  return raw.normalize('NFKC').replace(/[\u200e\u200f\u202a-\u202e]/g, '');
}

/** Arabic may come out of a PDF in visual order; either order counts, blanks aside. */
function has_text(text, wanted) {
  const flat = text.replace(/\s+/g, '');
  const w = wanted.replace(/\s+/g, '');
  return flat.includes(w) || flat.includes([...w].reverse().join(''));
}

/** The road itself, written once against a small driver (see chromium_driver, program_driver). */
async function online_orders_road(d) {
  const sign_in = async () => {
    await d.click('.login .tile', { has: CASHIER.name });
    await d.fill('input[aria-label="PIN"]', CASHIER.pin);
    await d.enter('input[aria-label="PIN"]');
  };
  const open_dialog = (label = 'أوردرات أونلاين') => d.click('.sell-head button', label);
  const close_dialog = async () => {
    await d.click('[role=dialog] .modal-x');
    await d.gone('[role=dialog]');
  };
  const rows = async (n) => {
    await wait_for(async () => (await d.count('.online-order')) === n || null, {
      what: `${n} order rows`,
    });
  };

  await d.fill('#pair-code', backend.printed_code());
  await d.click('button', 'اربط الجهاز');
  await d.click('.big-tile', { starts: 'الكاشير' });
  await sign_in();
  await d.fill('#opening-cash', '500');
  await wait_for(
    async () => {
      if (await d.count('.sell')) return true;
      await d.click('button', 'ابدأ الشيفت').catch(() => {});
      return (await d.count('.sell')) > 0;
    },
    { interval: 300, what: 'the opened shift' },
  );

  // Two of the three seeded orders are of the last two days; the third is three days old.
  await open_dialog();
  await d.wait('[role=dialog] h2', 'أوردرات الواتساب والموقع (آخر يومين)');
  await rows(2);
  assert.deepEqual(await d.texts('.online-order-main b'), ['نادية سامي', 'عميل']);
  assert.deepEqual(await d.texts('.online-order .pill'), ['الموقع', 'WhatsApp']);
  assert.deepEqual(await d.texts('.online-order-items'), [
    '٢× لاتيه · وسط، ١× كنافة بالقشطة',
    '٣× سندوتش فراخ بانيه',
  ]);
  const totals = await d.texts('.online-order-total');
  assert.match(totals[0], /١٥٥/);
  assert.equal(totals[1], '—');
  assert.equal(await d.count('.online-order', { has: 'Old order' }), 0);
  await d.shot('ar');

  // A receipt: the order's number, the website note with the address, the whole total due (the
  // PDF's text may join "على" into other letters, so the due line is known by its first word).
  await d.click('.online-order:first-child button', 'اطبع');
  const [receipt] = await d.printed(1);
  assert.ok(receipt.includes('E0A1B2C3'), receipt);
  for (const part of ['أوردر من الموقع', 'الزمالك', 'الباب الخلفي', 'تافرين', 'نادية سامي', 'الباقي'])
    assert.ok(has_text(receipt, part), `${part} in\n${receipt}`);
  assert.ok(/١٥٥|155/.test(receipt), receipt);
  await close_dialog();

  // A restaurant prints a kitchen ticket: the page takes the new catalogue at its next load.
  const { token } = (await backend.state()).tokens.at(-1);
  const { body: catalog } = await backend.pos('catalog', {}, { token });
  await backend.set_catalog({
    ...catalog,
    tenant: { ...catalog.tenant, industry: 'resto' },
  });
  await d.reload();
  await wait_for(async () => (await d.stored_industry()) === 'resto' || null, {
    timeout: 30000,
    what: 'the page to store the restaurant catalogue',
  });
  await d.click('.big-tile', { starts: 'الكاشير' });
  await sign_in();
  await d.wait('.sell');
  await open_dialog();
  await rows(2);
  await d.click('.online-order:nth-child(2) button', 'اطبع');
  const ticket = (await d.printed(2))[1];
  assert.ok(has_text(ticket, 'تذكرة تحضير'), ticket);
  assert.ok(ticket.includes('F1B2C3D4'), ticket);
  assert.ok(has_text(ticket, 'سندوتش فراخ بانيه'), ticket);
  assert.ok(has_text(ticket, 'أوردر من الواتساب'), ticket);
  assert.ok(!has_text(ticket, 'الإجمالي'), `a kitchen ticket shows no total:\n${ticket}`);
  await close_dialog();

  // The backend fails once: the error line only; opening the dialog again tries again.
  await backend.fault({
    kind: 'status',
    status: 503,
    action: 'orders',
    times: 1,
  });
  await open_dialog();
  await d.wait('[role=dialog] [role=alert]', NEED_INTERNET);
  assert.equal(await d.count('.online-order'), 0);
  await close_dialog();
  await open_dialog();
  await rows(2);
  await close_dialog();

  // In English.
  await d.click('.sell-head button', 'خروج');
  await d.click('.login button', 'الرئيسية');
  await d.click('button.lang');
  await d.click('.big-tile', { starts: 'Cashier' });
  await sign_in();
  await d.wait('.sell');
  await open_dialog('Online orders');
  await d.wait('[role=dialog] h2', 'WhatsApp and website orders (last 2 days)');
  await rows(2);
  assert.deepEqual(await d.texts('.online-order-main b'), ['نادية سامي', 'Customer']);
  assert.deepEqual(await d.texts('.online-order .pill'), ['Website', 'WhatsApp']);
  assert.equal((await d.texts('.online-order-items'))[0], '2× لاتيه · وسط, 1× كنافة بالقشطة');
  assert.deepEqual(await d.texts('.online-order button'), ['Print', 'Print']);
  await d.shot('en');
}

async function chromium_driver() {
  const b = await open_browser({ root: ROOT, goto: false });
  const { page, context } = b;
  const pdfs = await temp_dir('orders-pdf-');
  // Every print goes through a hidden frame: keep each document it is given, to print as PDF.
  await context.addInitScript(() => {
    // Kept across the reload; pages that may not use storage (the PDF sheets) keep nothing.
    let store;
    try {
      store = window.sessionStorage;
    } catch {
      return;
    }
    window.__printed = JSON.parse(store.getItem('__printed') ?? '[]');
    new MutationObserver((list) => {
      for (const m of list)
        for (const n of m.addedNodes) {
          if (n.tagName !== 'IFRAME' || !n.srcdoc) continue;
          window.__printed.push(n.srcdoc);
          store.setItem('__printed', JSON.stringify(window.__printed));
          // Headless Chromium's print() can swallow the next click; the PDF is made from the document.
          n.addEventListener('load', () => (n.contentWindow.print = () => {}));
        }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(b.url);
  const pick = (css, want) =>
    wait_for(
      async () => {
        const found = await page.evaluateHandle(
          ([f, c, w]) => new Function('return ' + f)()([c, w])[0] ?? null,
          [String(pick_in_page), css, want ?? null],
        );
        return found.asElement();
      },
      { what: `${css} ${JSON.stringify(want ?? '')}` },
    );
  const count = (css, want) =>
    page.evaluate(
      ([f, c, w]) => new Function('return ' + f)()([c, w]).length,
      [String(pick_in_page), css, want ?? null],
    );
  return {
    click: async (css, want) => (await pick(css, want)).click(),
    fill: async (css, text) => (await pick(css)).fill(text),
    enter: async (css) => (await pick(css)).press('Enter'),
    count,
    texts: (css) => page.locator(css).allTextContents(),
    wait: (css, want) => pick(css, want),
    gone: (css) => page.locator(css).first().waitFor({ state: 'detached' }),
    reload: () => page.reload(),
    stored_industry: () =>
      page.evaluate((script) => new Promise((done) => new Function(script)(done)), STORED_INDUSTRY),
    async shot(lang) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({
        path: join(SHOTS, `online-orders-chromium-${lang}.png`),
      });
    },
    async printed(n) {
      const docs = await wait_for(async () => {
        const got = await page.evaluate(() => window.__printed);
        return got.length >= n ? got : null;
      });
      const texts = [];
      for (const [i, html] of docs.entries()) {
        const p = await context.newPage();
        await p.setContent(html);
        const file = join(pdfs.dir, `print-${i + 1}.pdf`);
        writeFileSync(file, await p.pdf({ width: '80mm', printBackground: true }));
        await p.close();
        texts.push(pdf_text(file));
      }
      return texts;
    },
    async close() {
      const errors = b.errors;
      await b.close();
      await pdfs.remove();
      return errors;
    },
  };
}

async function program_driver() {
  const display = await start_display();
  const prints = await temp_dir('orders-print-');
  let app;
  try {
    app = await start_program(display, {
      env: { TAVRIN_PRINT_DIR: prints.dir },
    });
    await app.wait_ready();
  } catch (e) {
    await app?.stop();
    await display.stop();
    await prints.remove();
    throw e;
  }
  const pick = (css, want) =>
    wait_for(
      async () => {
        const found = await app.execute(PICK, [css, want ?? null]);
        return found?.[0]?.[ELEMENT] ?? null;
      },
      { what: `${css} ${JSON.stringify(want ?? '')}` },
    );
  const count = async (css, want) => (await app.execute(PICK, [css, want ?? null])).length;
  return {
    click: async (css, want) => app.click(await pick(css, want)),
    async fill(css, text) {
      const el = await pick(css);
      await app.clear(el);
      await app.send_keys(el, text);
    },
    enter: async (css) => app.send_keys(await pick(css), '\uE007'),
    count,
    texts: (css) =>
      app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [css]),
    wait: (css, want) => pick(css, want),
    gone: (css) =>
      wait_for(async () => (await count(css)) === 0 || null, {
        what: `${css} gone`,
      }),
    async reload() {
      await app.navigate(await app.url());
      await app.wait_ready();
    },
    stored_industry: () => app.execute_async(STORED_INDUSTRY),
    async shot(lang) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await sleep(1500); // the web view repaints a moment after the page has changed
      await display.screenshot(join(SHOTS, `online-orders-program-${lang}.png`));
    },
    async printed(n) {
      const files = await wait_for(
        () => {
          const pdfs = readdirSync(prints.dir)
            .filter((f) => /^print-\d+\.pdf$/.test(f))
            .sort();
          return pdfs.length >= n ? pdfs : null;
        },
        { timeout: 30_000, what: `${n} prints` },
      );
      // A PDF is complete once pdftotext can read it.
      return wait_for(() => {
        try {
          return files.map((f) => pdf_text(join(prints.dir, f)));
        } catch {
          return null;
        }
      });
    },
    async close() {
      await app.stop();
      await display.stop();
      await prints.remove();
      return [];
    },
  };
}

test('online orders in Chromium: listed, printed, a kitchen ticket, the error line', async () => {
  assert.ok(existsSync(join(ROOT, 'index.html')), `no web build in ${ROOT}`);
  const d = await chromium_driver();
  let errors;
  try {
    await online_orders_road(d);
  } finally {
    errors = await d.close();
  }
  assert.deepEqual(errors, []);
});

test(
  'online orders in the real program',
  { skip: program_built() ? false : 'build/tavrin is not built' },
  async () => {
    const d = await program_driver();
    try {
      await online_orders_road(d);
    } finally {
      await d.close();
    }
  },
);

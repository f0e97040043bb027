// Online orders end to end, once in Chromium and once in the real program: the dialog lists the
// two of the backend's three seeded orders that fall within the last two days, prints one as a
// receipt (its PDF read back), prints it as a kitchen ticket once the tenant is a restaurant, and
// shows its error line while the backend fails; then the same dialog in English.
//
// Needs web/dist and build/tavrin (make build). TAVRIN_E2E_SHOTS=<folder> keeps screenshots of the
// dialog in both languages (online-orders-<where>-<ar|en>.png).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO, program_built, sleep, start_backend, wait_for } from './lib/index.mjs';
import { chromium_driver, program_driver, run_road } from './lib/drivers.mjs';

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

// The common verbs and two of this road's own: the industry the page stored, screenshots.
async function in_chromium() {
  const d = await chromium_driver(ROOT);
  return {
    ...d,
    stored_industry: () =>
      d.page.evaluate((script) => new Promise((done) => new Function(script)(done)), STORED_INDUSTRY),
    async shot(lang) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await d.page.screenshot({ path: join(SHOTS, `online-orders-chromium-${lang}.png`) });
    },
  };
}

async function in_program() {
  const d = await program_driver();
  return {
    ...d,
    stored_industry: () => d.app.execute_async(STORED_INDUSTRY),
    async shot(lang) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await sleep(1500); // the web view repaints a moment after the page has changed
      await d.display.screenshot(join(SHOTS, `online-orders-program-${lang}.png`));
    },
  };
}

test('online orders in Chromium: listed, printed, a kitchen ticket, the error line', async () => {
  assert.ok(existsSync(join(ROOT, 'index.html')), `no web build in ${ROOT}`);
  await run_road(in_chromium, online_orders_road);
});

test(
  'online orders in the real program',
  { skip: program_built() ? false : 'build/tavrin is not built' },
  () => run_road(in_program, online_orders_road),
);

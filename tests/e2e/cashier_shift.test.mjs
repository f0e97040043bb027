// A cashier's whole day against the local backend, once in Chromium and once in the real program
// through WebKitWebDriver: pair, open a shift, sell by tile, search and barcode, options, note,
// customer, a cashier's 10 % discount, 50 cash + card, receipt (PDF) and reprint, a manager's
// refund, a credit sale and its collection, then two shift closes (one matching, one a pound short
// that needs a reason and a manager). The demo tenant has tables, so the till runs in restaurant
// mode: every sale's note starts with its order label and its lines go to the kitchen (a ticket,
// also on paper). The backend must then hold every sale, refund, settlement, closed shift and
// kitchen ticket exactly once.
//
// Needs web/dist and build/tavrin (make build). Knobs for trial builds: TAVRIN_E2E_WEB_ROOT
// (another web build for the Chromium road), TAVRIN_E2E_BACKEND_PORT (the port that build reaches;
// default 54321), TAVRIN_E2E_SHOT (a PNG path: the page where a road ended, Chromium only).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { program_built, start_backend, wait_for, REPO } from './lib/index.mjs';
import { chromium_driver, program_driver, run_road } from './lib/drivers.mjs';

const ROOT = process.env.TAVRIN_E2E_WEB_ROOT ?? join(REPO, 'web/dist');
const PORT = Number(process.env.TAVRIN_E2E_BACKEND_PORT ?? 54321);
const MANAGER = { name: 'منى', pin: '1234' };
const CASHIER = { name: 'كريم', pin: '5678' };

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

/** The road itself, written once against a small driver (see chromium_driver, program_driver). */
async function cashier_day(d) {
  const sign_in = async (who) => {
    await d.click('.login .tile', { has: who.name });
    await d.fill('input[aria-label="PIN"]', who.pin);
    await d.enter('input[aria-label="PIN"]');
  };
  const sign_out = async () => {
    await d.click('.sell-head button', 'خروج');
    await d.wait('.login');
  };
  const open_shift = async (cash) => {
    await d.fill('#opening-cash', cash);
    // A submit right after the PIN entry is ignored by the screen; press until it opens.
    await wait_for(
      async () => {
        if (await d.count('.sell')) return true;
        await d.click('button', 'ابدأ الشيفت').catch(() => {});
        return (await d.count('.sell')) > 0;
      },
      { interval: 300, what: 'the opened shift' },
    );
  };
  const search_enter = async (text) => {
    await d.fill('.sell-search', text);
    await d.enter('.sell-search');
  };
  const pay = async (steps, save) => {
    await d.click('.actions .pay');
    for (const [amount, method] of steps) {
      if (amount !== null) await d.fill('#pay-amount', amount);
      await d.click('.pay-methods .tile', method);
    }
    await d.click('.pay-dialog .primary', save);
    await d.gone('.pay-dialog');
  };
  const receipts = () => d.click('.sell-head button', 'الفواتير');
  const close_modal = () => d.click('[role=dialog] .modal-x');
  const first_row = '.receipt-row:first-child';
  const close_shift = async (counted) => {
    await d.click('.sell-head button', 'قفل الشيفت');
    await d.fill('#close-counted', counted);
  };
  const close_button = ['[role=dialog] button.primary', 'اقفل الشيفت'];

  await d.fill('#pair-code', backend.printed_code());
  await d.click('button', 'اربط الجهاز');
  await d.click('.big-tile', { starts: 'الكاشير' });
  await sign_in(CASHIER);
  await open_shift('500');

  // By tile with its variant, by search + Enter, by barcode + Enter, then with an option.
  await d.click('.tiles .tile', { has: 'مياه معدنية' });
  await d.click('[role=dialog] .grid2 button', { has: 'نص لتر' });
  await search_enter('بسبوسة');
  await search_enter('6221234500035');
  await d.click('.tiles .tile', { has: 'شاي بالنعناع' });
  await d.click('[role=dialog] button', { has: 'مظبوط' });
  await d.click('[role=dialog] button', { starts: 'ضيف' });
  assert.deepEqual(await d.texts('.line-name'), [
    'مياه معدنية · نص لتر',
    'بسبوسة',
    'كولا',
    'شاي بالنعناع (مظبوط)',
  ]);

  // A note, a customer, and a cashier's 10 % of 85.
  await d.fill('.line:last-child .line-note', 'سكر خفيف');
  await d.click('.customer summary');
  await d.fill('input[aria-label="الاسم"]', 'سارة');
  await d.click('button[aria-label="خصم بالنسبة"]');
  await d.fill('#sell-discount', '10');
  assert.deepEqual(await d.texts('[data-testid=total]'), ['٧٦٫٥ ج']);
  assert.equal(await d.count('.totals .err'), 0);

  // 50 in cash, the rest by card; then a reprint.
  await pay(
    [
      ['50', 'كاش'],
      [null, 'كارت'],
    ],
    'سجّل واطبع',
  );
  assert.equal(await d.count('.line'), 0);
  await receipts();
  await d.click(`${first_row} button`, 'اطبع');
  assert.equal(await d.count(`${first_row} button`, 'مرتجع'), 0, 'a cashier has no Refund');
  await close_modal();
  // The demo tenant has tables: the sale's lines also go to the kitchen, on paper 1.2 s after the
  // receipt, so the reprint may come before or after that ticket.
  const docs = await d.printed(3);
  const paid = docs.filter((text) => /كاش/.test(text));
  assert.equal(paid.length, 2, 'the receipt and its reprint');
  for (const text of paid) assert.match(text, /كارت/);
  const kitchen = docs.filter((text) => !/كاش/.test(text));
  assert.equal(kitchen.length, 1, 'one kitchen ticket');
  assert.match(kitchen[0], /بسبوسة/);

  // The manager signs in over the cashier's shift and refunds the sale.
  await sign_out();
  await sign_in(MANAGER);
  await d.wait('.sell');
  await receipts();
  await d.click_and_answer(`${first_row} button`, 'مرتجع', null);
  await d.wait('.receipt-row .pill', 'اترجع');
  await close_modal();

  // A credit sale: 10 in cash on 25, the balance collected later by card.
  await d.click('.tiles .tile', { has: 'كولا' });
  await d.click('.customer summary');
  await d.fill('input[aria-label="الموبايل"]', '01001112223');
  await pay([['10', 'كاش']], { starts: 'سجّل بمقدّم' });
  await receipts();
  await d.click_and_answer(`${first_row} button`, 'حصّل الباقي', 'كارت');
  await wait_for(async () => (await d.count(`${first_row} button`, 'حصّل الباقي')) === 0, {
    what: 'collection',
  });
  await close_modal();

  // The cashier closes a matching drawer: 500 + 50 + 10 in cash − 76.5 refunded.
  await sign_out();
  await sign_in(CASHIER);
  await close_shift('483.5');
  assert.deepEqual(await d.texts('[data-testid=expected]'), ['٤٨٣٫٥ ج']);
  await d.click(...close_button);
  await d.wait('.login');

  // A second shift closed a pound short: only a manager, and only with a reason.
  await sign_in(CASHIER);
  await open_shift('100');
  await d.click('.tiles .tile', { has: 'كولا' });
  await pay([[null, 'كاش']], 'سجّل واطبع');
  await close_shift('124');
  await d.fill('input[aria-label="سبب الفرق"]', 'عدّ غلط');
  assert.equal(await d.disabled(...close_button), true, 'a cashier cannot close a short drawer');
  await close_modal();
  await sign_out();
  await sign_in(MANAGER);
  await close_shift('124');
  assert.equal(await d.disabled(...close_button), true, 'a reason is required');
  await d.fill('input[aria-label="سبب الفرق"]', 'عدّ غلط');
  await d.click(...close_button);
  await d.wait('.login');

  // The backend: three sales and a refund, one settlement, two closed shifts, a kitchen ticket for
  // each sale, each once.
  const held = await wait_for(
    async () => {
      const { records } = await backend.records({});
      const n = (t) => Object.keys(records[t] ?? {}).length;
      const closed = Object.values(records.shift ?? {}).every((r) => r.body.closed_at);
      const all = n('sale') === 4 && n('settle') === 1 && n('shift') === 2 && n('ticket') === 3;
      return all && closed ? records : null;
    },
    { timeout: 90_000, interval: 1000, what: 'the records on the backend' },
  );
  const sales = Object.values(held.sale).map((r) => r.body);
  assert.deepEqual(sales.map((s) => s.kind).sort(), ['refund', 'sale', 'sale', 'sale']);
  const first = sales.find((s) => s.kind === 'sale' && s.total === 76.5);
  assert.deepEqual(
    first.payments.map((p) => [p.method, p.amount]),
    [
      ['cash', 50],
      ['card', 26.5],
    ],
  );
  assert.equal(first.customer_name, 'سارة');
  assert.equal(first.discount, 8.5);
  assert.equal(first.items.at(-1).note, 'سكر خفيف');
  assert.equal(sales.find((s) => s.kind === 'refund').refund_of, first.id);
  assert.deepEqual(
    Object.values(held.settle).map((r) => [r.body.method, r.body.amount]),
    [['card', 15]],
  );
  const shifts = Object.values(held.shift).map((r) => r.body);
  const short = shifts.find((s) => s.opening_cash === 100);
  assert.deepEqual([short.counted_cash, short.expected_cash, short.note], [124, 125, 'عدّ غلط']);
  assert.equal(shifts.find((s) => s.opening_cash === 500).expected_cash, 483.5);
  // Each sale's note starts with its order label; each has its kitchen ticket, labelled with the
  // receipt number.
  for (const sale of sales.filter((s) => s.kind === 'sale')) assert.match(sale.note, /^تيك أواي/);
  const tickets = Object.values(held.ticket).map((r) => r.body);
  assert.deepEqual(
    tickets.map((t) => t.sale_id).sort(),
    sales
      .filter((s) => s.kind === 'sale')
      .map((s) => s.id)
      .sort(),
  );
  for (const t of tickets) {
    const sale = sales.find((s) => s.id === t.sale_id);
    assert.equal(t.label, `تيك أواي #${sale.receipt_no}`);
    assert.equal(t.order_type, 'takeaway');
  }
  for (const type of ['sale', 'settle', 'ticket'])
    for (const r of Object.values(held[type]))
      assert.equal(r.versions, 1, `${type} ${r.id} arrived in one version`);
}

test('a cashier runs a whole shift in Chromium; the backend holds every record once', async () => {
  assert.ok(existsSync(join(ROOT, 'index.html')), `no web build in ${ROOT}`);
  await run_road(() => chromium_driver(ROOT), cashier_day);
});

test(
  'the same shift in the real program',
  { skip: program_built() ? false : 'build/tavrin is not built' },
  () => run_road(program_driver, cashier_day),
);

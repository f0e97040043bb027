// A catalogue with malformed products in the real program: the sell screen still draws and sells,
// and after the program is started again without a backend (the bad catalogue read back from the
// store) it sells again. The backend then holds both sales, each once.
//
// Needs build/tavrin (make build). Runs under the shared e2e lock (port 54321). TAVRIN_E2E_SHOT (a
// PNG path) keeps the sell screen as the manager first sees it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import {
  program_built,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';
import { program_verbs } from './lib/drivers.mjs';

const MANAGER = { name: 'منى', pin: '1234' };
const BOUNDARY_TEXT = 'حصلت مشكلة في الشاشة دي';

/** What the backend's catalogue becomes: its own products with six bad ones among them. */
function malformed(seed) {
  const hot = seed.products.find((p) => p.category)?.category;
  return {
    ...seed,
    products: [
      { id: 'bad-null-name', name_ar: null, price: 5, category: hot },
      ...seed.products,
      { id: 'bad-number-name', name_ar: 12, price: 5 },
      { id: 'bad-no-name', price: 5 },
      {
        id: 'bad-category',
        name_ar: 'فول بالزيت',
        price: 20,
        category: { id: 'c1', name: 'أكل' },
      },
      { id: 'bad-negative', name_ar: 'عيش ببلاش', price: -50 },
      { id: 'bad-text-price', name_ar: 'جبنة رومي', price: 'ليس رقم' },
    ],
  };
}

let backend;
let display;
let prints;
before(async () => {
  backend = await start_backend();
  await backend.reset({ pairing: true });
  display = await start_display();
  prints = await temp_dir('catalog-print-');
});
after(async () => {
  await backend?.clear_catalog().catch(() => {});
  await backend?.stop();
  await display?.stop();
  await prints?.remove();
});

function driver(app) {
  const d = program_verbs(app);
  return {
    ...d,
    async shot() {
      if (process.env.TAVRIN_E2E_SHOT) writeFileSync(process.env.TAVRIN_E2E_SHOT, await app.screenshot());
    },
    async sign_in(who) {
      await d.click('.big-tile', { starts: 'الكاشير' });
      await d.click('.login .tile', { has: who.name });
      await d.fill('input[aria-label="PIN"]', who.pin);
      await d.enter('input[aria-label="PIN"]');
    },
    async sell_cola() {
      await d.click('.tiles .tile', { has: 'كولا' });
      assert.deepEqual(await d.texts('.line-name'), ['كولا']);
      await d.click('.actions .pay');
      await d.click('.pay-methods .tile', 'كاش');
      await d.click('.pay-dialog .primary', 'سجّل واطبع');
      await d.gone('.pay-dialog');
      assert.equal(await d.count('.line'), 0);
    },
  };
}

async function with_program(road) {
  const app = await start_program(display, {
    env: { TAVRIN_PRINT_DIR: prints.dir },
  });
  try {
    await app.wait_ready();
    await road(driver(app));
  } finally {
    await app.stop();
  }
}

test(
  'malformed products: sell, go offline, start again, sell again',
  { skip: program_built() ? false : 'build/tavrin is not built' },
  async () => {
    const { token } = await backend.new_token();
    const seed = (await backend.pos('catalog', {}, { token })).body;
    await backend.set_catalog(malformed(seed));

    await with_program(async (d) => {
      await d.fill('#pair-code', backend.printed_code());
      await d.click('button', 'اربط الجهاز');
      await d.sign_in(MANAGER);
      await d.fill('#opening-cash', '500');
      // A submit right after the PIN entry is ignored by the screen; press until it opens.
      await wait_for(
        async () => {
          if (await d.count('.sell')) return true;
          await d.click('button', 'ابدأ الشيفت').catch(() => {});
          return (await d.count('.sell')) > 0;
        },
        { interval: 300, what: 'the opened shift' },
      );
      // Three products and one category were left out; the manager is told, in Arabic digits.
      await d.wait('.left-out', { has: '٤' });
      // The rest shows: the product whose category was an object, under "All".
      await d.wait('.tiles .tile', { has: 'فول بالزيت' });
      await d.shot();
      assert.equal(await d.count('.tiles .tile'), seed.products.length + 3);
      assert.match(
        (await d.texts('.tiles .tile')).find((t) => t.includes('جبنة رومي')),
        /—/,
      );
      // A negative price is no price: the flash, and no line.
      await d.click('.tiles .tile', { has: 'عيش ببلاش' });
      await d.wait('.toast', { has: 'مالوش سعر' });
      assert.equal(await d.count('.line'), 0);
      await d.sell_cola();
    });

    // Offline: every request to the backend loses its connection.
    await backend.fault({ kind: 'drop' });

    await with_program(async (d) => {
      await d.sign_in(MANAGER);
      await d.wait('.sell');
      await d.wait('.tiles .tile', { has: 'فول بالزيت' });
      await d.wait('.left-out', { has: '٤' });
      await d.sell_cola();
      // The upload after the sale fails: offline, one sale waiting.
      await d.wait('.pill', 'من غير نت');
      await d.wait('.pill', { starts: 'مستني يتبعت' });
      assert.equal(await d.count('h2', BOUNDARY_TEXT), 0);

      // Back online: both sales arrive, each once.
      await backend.clear_faults();
      const sales = await wait_for(
        async () => {
          const { records } = await backend.records({ type: 'sale' });
          const list = Object.values(records.sale ?? {});
          return list.length >= 2 ? list : null;
        },
        { timeout: 90_000, interval: 1000, what: 'both sales on the backend' },
      );
      assert.equal(sales.length, 2);
      for (const r of sales) {
        assert.equal(r.deliveries - r.duplicates, 1, `sale ${r.id} kept once`);
        assert.deepEqual(
          r.body.items.map((l) => [l.name, l.unit_price, l.qty]),
          [['كولا', 25, 1]],
        );
        assert.equal(r.body.total, 25);
      }
    });
  },
);

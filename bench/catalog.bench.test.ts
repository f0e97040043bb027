// What the screens' catalogue reader costs on a large catalogue, beside parsing the answer's JSON:
// 10,000 products with 3,000 variants and 20 option groups, once all well formed and once with one
// entry in ten malformed (the reader then copies or leaves out those). Run by bench/catalog.sh.
import { read_catalog } from '../web/shared/data/catalog';

const PRODUCTS = 10_000;
const RUNS = 60;
const WARM_UP = 10;

function catalogue(bad_every: number): unknown {
  const cats = ['مشروبات سخنة', 'مشروبات ساقعة', 'سندوتشات', 'حلويات', 'وجبات'];
  const products = Array.from({ length: PRODUCTS }, (_, i) => {
    const p: Record<string, unknown> = {
      id: `a0000001-0000-4000-8000-${String(i).padStart(12, '0')}`,
      name_ar: `صنف رقم ${i}`,
      name_en: `Item ${i}`,
      sku: `SKU-${i}`,
      barcode: String(6221234500000 + i),
      price: i % 2 ? 10 + (i % 90) : `${10 + (i % 90)}.50`,
      category: cats[i % cats.length],
    };
    if (bad_every && i % bad_every === 0) {
      // a null name, a category that is an object, a negative price, in turn
      const k = (i / bad_every) % 3;
      if (k === 0) p.name_ar = null;
      else if (k === 1) p.category = { id: 'c', name: 'x' };
      else p.price = -50;
    }
    return p;
  });
  const variants = Array.from({ length: 3_000 }, (_, i) => ({
    id: `v-${i}`,
    product_id: products[i * 3].id,
    name: i % 2 ? 'كبير' : 'صغير',
    price: i % 3 ? 15 : null,
    stock: i % 5,
  }));
  const modifiers = Array.from({ length: 20 }, (_, g) => ({
    id: `g-${g}`,
    name: `مجموعة ${g}`,
    options: Array.from({ length: 6 }, (_, o) => ({
      id: `o-${g}-${o}`,
      name: `اختيار ${o}`,
      price: o,
    })),
    product_ids: products.slice(g * 50, g * 50 + 50).map((p) => p.id),
    categories: [cats[g % cats.length]],
    sort: g,
    min_select: g % 2,
    max_select: 1,
  }));
  return {
    tenant: { id: 't', name: 'محل كبير' },
    device: { id: 'd', name: 'كاشير 1' },
    staff: [{ id: 's', name: 'منى', role: 'manager', pin_hash: 'ab'.repeat(32) }],
    products,
    variants,
    modifiers,
    tables: [],
  };
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(run: () => unknown): number {
  const times: number[] = [];
  for (let i = 0; i < WARM_UP + RUNS; i += 1) {
    const t0 = performance.now();
    run();
    if (i >= WARM_UP) times.push(performance.now() - t0);
  }
  return median(times);
}

test.each([
  ['well formed', 0],
  ['one in ten malformed', 10],
])('reading 10,000 products, %s', (name, bad_every) => {
  const text = JSON.stringify(catalogue(bad_every));
  const parsed = JSON.parse(text);
  const read = read_catalog(parsed)!;
  expect(read.cat.products.length).toBe(
    bad_every ? PRODUCTS - Math.ceil(PRODUCTS / bad_every / 3) : PRODUCTS,
  );
  const parse_ms = time(() => JSON.parse(text));
  const read_ms = time(() => read_catalog(parsed));
  console.log(
    `catalogue of ${PRODUCTS} products (${(text.length / 1e6).toFixed(1)} MB of JSON), ${name}:` +
      ` JSON.parse ${parse_ms.toFixed(2)} ms, read_catalog ${read_ms.toFixed(2)} ms (median of ${RUNS})`,
  );
});

import type { CartLine, Product } from '../records';
import {
  cashier_discount_cap,
  compute_totals,
  decrease_line,
  discount_field_change,
  index_catalog,
  list_products,
  MAX_PRODUCT_TILES,
  merge_line,
  reserved_blocks,
  resolve_search,
  set_line_note,
} from './sell_rules';
import { small_catalog } from './fixture';

const line = (key: string, unit_price: number, qty: number, extra: Partial<CartLine> = {}): CartLine =>
  ({
    key,
    product_id: key.split('|')[0],
    variant_id: null,
    name: key,
    unit_price,
    qty,
    ...extra,
  }) as CartLine;

describe('product list', () => {
  const cat = small_catalog();
  const ids = (ps: Product[]) => ps.map((p) => p.id);
  it.each([
    ['', null, ['p-tea', 'p-coffee', 'p-cake', 'p-teacake', 'p-free', 'p-plan']],
    ['TEA', null, ['p-tea', 'p-teacake']], // English name by substring, either case
    ['كيكة', null, ['p-cake', 'p-teacake']],
    ['tea-1', null, ['p-tea']], // SKU whole, case ignored
    ['tea-', null, []], // SKU never by part
    ['22', null, []], // barcodes only whole
    ['222', null, ['p-coffee']],
    ['', 'حلويات', ['p-cake', 'p-teacake']],
    ['  شاي ', 'حلويات', ['p-teacake']],
  ])('%j in %j', (q, category, expected) => {
    expect(ids(list_products(cat.products, q, category))).toEqual(expected);
  });

  it('stops at the tile limit', () => {
    const many = Array.from(
      { length: 301 },
      (_, i) => ({ id: 'x' + i, name_ar: 'صنف ' + i, price: 1 }) as Product,
    );
    expect(list_products(many, 'صنف', null)).toHaveLength(MAX_PRODUCT_TILES);
  });

  it('indexes categories in order of first appearance and the reserved products', () => {
    const index = index_catalog(cat);
    expect(index.categories).toEqual(['مشروبات', 'حلويات']);
    expect([...index.reserved_ids]).toEqual(['p-plan']);
    expect(index.variants_by_product.get('p-coffee')?.map((v) => v.id)).toEqual(['v-cof-s', 'v-cof-l']);
  });
});

describe('Enter in the search box', () => {
  const cat = small_catalog();
  it.each([
    ['', null, 'none', null, false],
    ['2222', null, 'add_variant', 'v-cof-l', true], // variant barcode: straight in, no options
    ['COF-S', 'حلويات', 'add_variant', 'v-cof-s', true], // exact codes ignore the category
    ['cof-s', null, 'none', null, false], // exact matches are case-sensitive
    ['999', null, 'missing_product', null, true],
    ['COF', null, 'tap', 'p-coffee', true], // product SKU taps, like a tile
    ['111', 'حلويات', 'tap', 'p-tea', true],
    ['كيكة', null, 'none', null, false], // two matches: nothing, text kept
    ['كيكة', 'مشروبات', 'none', null, false],
    ['Tea cake', null, 'tap', 'p-teacake', true], // single match of the filtered list
    ['TAVRIN-PLAN-1', null, 'tap', 'p-plan', true],
  ])('%j (category %j)', (text, category, kind, id, clear) => {
    const action = resolve_search(cat, text, category);
    expect(action.kind).toBe(kind);
    expect(action.clear).toBe(clear);
    if (action.kind === 'add_variant') expect(action.variant.id).toBe(id);
    if (action.kind === 'tap') expect(action.product.id).toBe(id);
  });
});

describe('cart lines', () => {
  it('merges the same key, keeping the note; other options give a new line', () => {
    let cart = merge_line([], { key: 'p|', product_id: 'p', variant_id: null, name: 'p', unit_price: 5 });
    cart = set_line_note(cart, 'p|', 'x'.repeat(250));
    cart = merge_line(cart, { key: 'p|', product_id: 'p', variant_id: null, name: 'p', unit_price: 5 });
    cart = merge_line(cart, { key: 'p|a', product_id: 'p', variant_id: null, name: 'p (a)', unit_price: 6 });
    expect(cart.map((l) => [l.key, l.qty, l.note?.length])).toEqual([
      ['p|', 2, 200],
      ['p|a', 1, undefined],
    ]);
  });

  it.each([
    [2, 2, false, 'refused'],
    [2, 2, true, { qty: 1, sent: 1 }],
    [3, 1, false, { qty: 2, sent: 1 }],
    [2, undefined, false, { qty: 1, sent: undefined }],
    [1, undefined, false, 'removed'],
    [1, 1, true, 'removed'],
  ] as const)('qty %d sent %j manager %j', (qty, sent, manager, expected) => {
    const result = decrease_line([line('a|', 5, qty, sent === undefined ? {} : { sent })], 'a|', manager);
    if (expected === 'refused') return expect(result.ok).toBe(false);
    if (!result.ok) throw new Error('refused');
    if (expected === 'removed') return expect(result.cart).toEqual([]);
    expect(result.cart[0].qty).toBe(expected.qty);
    expect(result.cart[0].sent).toBe(expected.sent);
    if (expected.sent === undefined) expect('sent' in result.cart[0]).toBe(false);
  });
});

describe('totals and the cashier discount limit', () => {
  const cart100 = [line('a|', 100, 1)];
  it.each([
    // subtotal, discount text, percent, manager, discount, total, blocked
    [100, '10', false, false, 10, 90, false],
    [100, '10', true, false, 10, 90, false],
    [100, '10.01', false, false, 10.01, 89.99, true],
    [100, '١٠', true, false, 10, 90, false], // Arabic-Indic digits
    [100, '١٥', true, false, 15, 85, true],
    [100, '١٥', true, true, 15, 85, false],
    [18.75, '10', true, false, 1.88, 16.87, false], // the rounded 10 % passes
    [18.75, '1.88', false, false, 1.88, 16.87, false],
    [18.75, '1.89', false, false, 1.89, 16.86, true],
    [100, '150', false, true, 100, 0, false], // never above the subtotal
    [0, '50', false, false, 0, 0, false], // nothing to exceed on an empty subtotal
    [100, '10.004', false, false, 10, 90, false], // a typed amount is taken to the piastre
    [100, '10.005', false, false, 10.01, 89.99, true],
    [100, '۱۰', true, false, 10, 90, false], // Persian digits
    [100, '12.5', true, true, 12.5, 87.5, false], // a percent is read as typed
    [0.3, '0.1', false, true, 0.1, 0.2, false], // 0.3 − 0.1 is 0.2, not 0.19999999999999998
  ])(
    'subtotal %d, %j percent %j manager %j',
    (subtotal, text, percent, manager, discount, total, blocked) => {
      const cart =
        subtotal === 100
          ? cart100
          : subtotal === 0
            ? [line('z|', 0, 1)]
            : subtotal === 0.3
              ? [line('a|', 0.1, 2), line('b|', 0.1, 1)]
              : [line('c|', subtotal, 1)];
      expect(compute_totals(cart, text, percent, manager)).toEqual({
        subtotal,
        discount,
        total,
        limit_exceeded: blocked,
      });
    },
  );

  it('never refuses a cashier 10 % on any subtotal from 0.01 to 300', () => {
    for (let cents = 1; cents <= 30000; cents++) {
      const t = compute_totals([line('a|', cents / 100, 1)], '10', true, false);
      if (t.limit_exceeded) throw new Error(`refused on ${cents / 100}`);
    }
    expect(cashier_discount_cap(18.75)).toBe(1.88);
  });
});

describe('a typed percent sign', () => {
  it.each([
    // typed, box text, selects percent
    ['10%', '10', true],
    ['10٪', '10', true], // the Arabic percent sign
    ['%10', '10', true],
    ['١٠%', '١٠', true],
    ['10', '10', false],
    ['', '', false],
  ])('%j', (typed, text, percent) => {
    expect(discount_field_change(typed)).toEqual({ text, percent });
  });
});

describe('reserved products', () => {
  const reserved = new Set(['p-plan']);
  it.each([
    [[line('p-plan|', 300, 1)], '+20 10 1234 5678', false],
    [[line('p-plan|', 300, 1)], '0100 123', true],
    [[line('p-plan|', 300, 1)], '', true],
    [[line('p-tea|', 10, 1)], '', false],
  ])('%#', (cart, mobile, blocks) => {
    expect(reserved_blocks(cart, reserved, mobile)).toBe(blocks);
  });
});

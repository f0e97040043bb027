// The screens' reader: each field of each kind of entry given every wrong shape the backend could
// send, then the verdict on that entry, and the good product beside it still sells.
import { describe, expect, it } from 'vitest';
import { price_amount, read_catalog, MAX_PRICE, type Catalog, type EntryKind } from './catalog';

const HUGE_TEXT = 'ك'.repeat(100_000);

/** The shapes tried on every field. */
const CASES = {
  missing: undefined,
  null: null,
  'number for text': 7,
  'object for text': { ar: 'شاي' },
  negative: -5,
  NaN: Number.NaN,
  '"12.5" text': '12.5',
  huge: 'huge',
} as const;
type Case = keyof typeof CASES;

// What becomes of the entry, one letter per case in the order of CASES: K kept as it is, D kept
// without the field (or with its default), O left out, C the product kept and its category left out.
type Verdict = 'K' | 'D' | 'O' | 'C';

const PROFILES = {
  //               missing, null, number, object, negative, NaN, "12.5", huge
  required_text: 'OOOOOOKK',
  price: 'KKKOKKKK', // kept; whether it sells is the price's own question (see below)
  option_price: 'KKKOOOKO',
  optional_text: 'KDDDDDKK',
  category: 'KDCCCCKK',
  role: 'DDDDDDKK',
  optional_count: 'KKKDKDDK',
  group_list: 'DDOOOOOO',
  group_count: 'DDKOKOKK',
} as const;

/** Every field of every entry kind, with its base entry and the kind of field it is. */
const ENTRY: Record<Exclude<EntryKind, 'categories'>, Record<string, unknown>> = {
  products: {
    id: 'p-x',
    name_ar: 'كشري',
    name_en: 'Koshary',
    sku: 'K-1',
    barcode: '6220000000011',
    price: 20,
    category: 'أكل',
    image: 'https://img.example/k.png',
  },
  variants: {
    id: 'v-x',
    product_id: 'p-good',
    name: 'كبير',
    price: 30,
    sku: 'V-1',
    barcode: '62201',
    stock: 3,
  },
  staff: { id: 's-x', name: 'سارة', role: 'cashier', pin_hash: 'ab'.repeat(32) },
  modifiers: {
    id: 'g-x',
    name: 'سكر',
    options: [{ id: 'o-1', name: 'زيادة', price: 2 }],
    product_ids: ['p-good'],
    categories: ['مشروبات'],
    sort: 1,
    min_select: 0,
    max_select: 1,
  },
  options: { id: 'o-x', name: 'تلج', price: 1 },
  tables: { id: 't-x', name: 'ترابيزة ٣', area: 'الصالة', seats: 4 },
};

const FIELDS: [Exclude<EntryKind, 'categories'>, string, keyof typeof PROFILES][] = [
  ['products', 'id', 'required_text'],
  ['products', 'name_ar', 'required_text'],
  ['products', 'price', 'price'],
  ['products', 'name_en', 'optional_text'],
  ['products', 'sku', 'optional_text'],
  ['products', 'barcode', 'optional_text'],
  ['products', 'category', 'category'],
  ['products', 'image', 'optional_text'],
  ['variants', 'id', 'required_text'],
  ['variants', 'product_id', 'required_text'],
  ['variants', 'name', 'required_text'],
  ['variants', 'price', 'price'],
  ['variants', 'sku', 'optional_text'],
  ['variants', 'barcode', 'optional_text'],
  ['variants', 'stock', 'optional_count'],
  ['staff', 'id', 'required_text'],
  ['staff', 'name', 'required_text'],
  ['staff', 'role', 'role'],
  ['staff', 'pin_hash', 'required_text'],
  ['modifiers', 'id', 'required_text'],
  ['modifiers', 'name', 'required_text'],
  ['modifiers', 'options', 'group_list'],
  ['modifiers', 'product_ids', 'group_list'],
  ['modifiers', 'categories', 'group_list'],
  ['modifiers', 'sort', 'group_count'],
  ['modifiers', 'min_select', 'group_count'],
  ['modifiers', 'max_select', 'group_count'],
  ['options', 'id', 'required_text'],
  ['options', 'name', 'required_text'],
  ['options', 'price', 'option_price'],
  ['tables', 'id', 'required_text'],
  ['tables', 'name', 'required_text'],
  ['tables', 'area', 'optional_text'],
  ['tables', 'seats', 'optional_count'],
];

const GOOD_PRODUCT = { id: 'p-good', name_ar: 'شاي', price: '10.50', category: 'مشروبات' };

function catalogue_with(kind: Exclude<EntryKind, 'categories'>, entry: Record<string, unknown>) {
  const cat: Record<string, unknown> = {
    tenant: { id: 't', name: 'محل' },
    device: { id: 'd', name: 'كاشير' },
    staff: [{ id: 's-good', name: 'منى', role: 'manager', pin_hash: 'cd'.repeat(32) }],
    products: [GOOD_PRODUCT],
    variants: [],
    modifiers: [],
    tables: [],
  };
  if (kind === 'options') {
    cat.modifiers = [
      {
        ...(ENTRY.modifiers as object),
        id: 'g-host',
        options: [{ id: 'o-good', name: 'عادي', price: 0 }, entry],
      },
    ];
  } else {
    (cat[kind] as unknown[]).push(entry);
  }
  return cat;
}

function shaped(value: unknown, c: Case, kind_of_field: string): unknown {
  if (c !== 'huge') return value;
  return ['required_text', 'optional_text', 'category', 'role'].includes(kind_of_field) ? HUGE_TEXT : 1e308;
}

function entry_in(cat: Catalog, kind: Exclude<EntryKind, 'categories'>, id: unknown) {
  const list =
    kind === 'options'
      ? cat.modifiers![0].options
      : (cat as unknown as Record<string, Record<string, unknown>[]>)[kind];
  return (list as unknown as Record<string, unknown>[]).find((e) => e.id === id);
}

describe('read_catalog: every field of every entry', () => {
  const rows = FIELDS.flatMap(([kind, field, profile]) =>
    (Object.keys(CASES) as Case[]).map(
      (c, i) => [kind, field, c, PROFILES[profile][i] as Verdict, profile] as const,
    ),
  );

  it.each(rows)('%s.%s %s → %s', (kind, field, c, verdict, profile) => {
    const entry: Record<string, unknown> = { ...ENTRY[kind] };
    const value = shaped(CASES[c], c, profile);
    if (value === undefined) delete entry[field];
    else entry[field] = value;
    const answer = catalogue_with(kind, entry);
    const stored = JSON.parse(JSON.stringify(answer));
    const read = read_catalog(answer);
    expect(read).not.toBeNull();
    const got = entry_in(read!.cat, kind, entry.id);
    const out = read!.left_out_by;

    if (verdict === 'O') {
      // Only this entry: found by its id, or (for a bad id) by being the only other one.
      const others = kind === 'options' ? read!.cat.modifiers![0].options : (read!.cat as never)[kind];
      expect((others as unknown[]).length).toBe(
        kind === 'options' || kind === 'staff' || kind === 'products' ? 1 : 0,
      );
      expect(out[kind]).toBe(1);
      expect(read!.left_out).toBe(1);
    } else {
      expect(got).toBeDefined();
      expect(read!.left_out).toBe(verdict === 'C' ? 1 : 0);
      if (verdict === 'C') expect(out.categories).toBe(1);
      if (verdict === 'K' && profile === 'group_count') expect(got![field]).toBe(Number(entry[field]));
      else if (verdict === 'K') expect(got![field]).toEqual(entry[field]);
      else if (field === 'role') expect(got![field]).toBe('');
      else if (profile === 'group_list') expect(got![field]).toEqual([]);
      else if (profile === 'group_count') expect(got![field]).toBe(0);
      else expect(got![field]).toBeUndefined();
    }

    // The rest sells: the good product is there as it came, at its price, with its options.
    const tea = read!.cat.products.find((p) => p.id === 'p-good')!;
    expect(tea).toEqual(GOOD_PRODUCT);
    expect(price_amount(tea.price)).toBe(10.5);
    for (const g of read!.cat.modifiers!) {
      expect(g.options.every((o) => !Number.isNaN(price_amount(o.price)))).toBe(true);
    }
    // The answer itself is left as it came: it is stored whole.
    expect(JSON.parse(JSON.stringify(answer))).toEqual(stored);
  });
});

describe('read_catalog', () => {
  it('keeps the good products of a catalogue with every kind of bad one, and counts the rest', () => {
    const answer = {
      tenant: { id: 't', name: 'محل', industry: 5 },
      device: { id: 'd', name: { x: 1 } },
      staff: [],
      products: [
        GOOD_PRODUCT,
        { id: 'p-1', name_ar: null, price: 5 },
        { id: 'p-2', name_ar: 12, price: 5 },
        { id: 'p-3', price: 5 },
        { id: 'p-4', name_ar: 'فول', price: 5, category: { id: 'c1', name: 'أكل' } },
        { id: 'p-5', name_ar: 'عيش', price: -50 },
        { id: 'p-6', name_ar: 'جبنة', price: 'ليس رقم' },
      ],
      variants: [],
      receipt: { footer: 3, width: 58 },
      extra: { kept: true },
    };
    const read = read_catalog(answer)!;
    expect(read.cat.products.map((p) => p.id)).toEqual(['p-good', 'p-4', 'p-5', 'p-6']);
    expect(read.cat.products[1]).not.toHaveProperty('category');
    expect(read.left_out).toBe(4);
    expect(read.left_out_by).toMatchObject({ products: 3, categories: 1 });
    expect(read.cat.tenant).not.toHaveProperty('industry');
    expect(read.cat.device.name).toBe('');
    expect(read.cat.receipt).toEqual({ width: 58 });
    expect(read.cat.extra).toEqual({ kept: true });
    // The bad prices stay, and count as no price.
    expect(price_amount(read.cat.products[2].price)).toBeNaN();
    expect(price_amount(read.cat.products[3].price)).toBeNaN();
  });

  it('gives the same entries back when nothing is wrong', () => {
    const answer = catalogue_with('products', { ...ENTRY.products });
    const read = read_catalog(answer)!;
    expect(read.left_out).toBe(0);
    expect(read.cat.products[1]).toBe((answer.products as unknown[])[1]);
  });

  it.each([
    ['not an object', 5],
    ['no tenant', { device: { id: 'd' }, staff: [], products: [], variants: [] }],
    [
      'products not a list',
      { tenant: { id: 't', name: 'x' }, device: { id: 'd' }, staff: [], products: {}, variants: [] },
    ],
  ])('refuses an answer that cannot serve at all: %s', (_name, answer) => {
    expect(read_catalog(answer)).toBeNull();
  });
});

describe('price_amount', () => {
  it.each([
    [undefined, null],
    [null, null],
    [0, 0],
    [12.5, 12.5],
    ['12.5', 12.5],
    [' 55.00 ', 55],
    ['.5', 0.5],
    [-50, Number.NaN],
    ['-50', Number.NaN],
    [Number.NaN, Number.NaN],
    [Number.POSITIVE_INFINITY, Number.NaN],
    ['Infinity', Number.NaN],
    ['ليس رقم', Number.NaN],
    ['', Number.NaN],
    ['12,5', Number.NaN],
    ['1e3', Number.NaN],
    ['0x10', Number.NaN],
    [MAX_PRICE, MAX_PRICE],
    [MAX_PRICE + 1, Number.NaN],
    [1e308, Number.NaN],
    [{}, Number.NaN],
    [true, Number.NaN],
  ])('%s → %s', (p, want) => {
    expect(price_amount(p)).toBe(want);
  });
});

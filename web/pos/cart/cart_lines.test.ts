import type { Catalog, LineOption, ModifierGroup, Product, Variant } from '../records';
import { apply_lang } from '../../shared/i18n';
import { build_cart_line, find_option_groups, is_restaurant_mode, ORDER_TYPE_LABELS } from './cart_lines';
import { chosen_options, initial_selection, missing_groups, shown_total, tap_option } from './option_rules';

const product = (over: Partial<Product> = {}): Product => ({ id: 'p1', name_ar: 'قهوة', price: 30, ...over });
const variant = (over: Partial<Variant> = {}): Variant => ({
  id: 'v1',
  product_id: 'p1',
  name: 'كبير',
  price: 40,
  ...over,
});
const group = (
  id: string,
  name: string,
  options: [string, string, number | string][],
  over: Partial<ModifierGroup> = {},
): ModifierGroup => ({
  id,
  name,
  options: options.map(([oid, oname, price]) => ({ id: oid, name: oname, price })),
  product_ids: ['p1'],
  categories: [],
  sort: 0,
  min_select: 0,
  max_select: 0,
  ...over,
});
const opt = (group_name: string, name: string, price = 0): LineOption => ({ group: group_name, name, price });

describe('build_cart_line', () => {
  const sugar = group('g-sugar', 'Sugar', [
    ['s0', 'None', 0],
    ['s2', 'Extra', 0],
  ]);
  const ice = group('g-ice', 'Ice', [
    ['i0', 'None', 0],
    ['i2', 'Extra', 0],
  ]);
  const size = group('g-size', 'Size', [
    ['z1', 'Large', 5],
    ['z2', 'A+B', 0],
  ]);

  it.each([
    ['no options', product(), null, [], [], 'p1|', 'قهوة', 30],
    ['variant', product(), variant(), [], [], 'v1|', 'قهوة · كبير', 40],
    [
      'variant without price takes the product price',
      product(),
      variant({ price: null }),
      [],
      [],
      'v1|',
      'قهوة · كبير',
      30,
    ],
    ['absent variant price', product(), variant({ price: undefined }), [], [], 'v1|', 'قهوة · كبير', 30],
    ['price 0 is a price', product({ price: 0 }), null, [], [], 'p1|', 'قهوة', 0],
    ['price as a decimal text', product({ price: '12.50' }), null, [], [], 'p1|', 'قهوة', 12.5],
    [
      'options sorted in the key, in given order in the name',
      product(),
      null,
      [opt('Milk', 'Oat', 2.5), opt('Shot', 'Double', '1.255' as unknown as number)],
      [group('g-milk', 'Milk', [['m', 'Oat', 2.5]]), group('g-shot', 'Shot', [['d', 'Double', '1.255']])],
      'p1|Double+Oat',
      'قهوة (Oat، Double)',
      33.76,
    ],
    [
      'a name in two groups carries its group id',
      product(),
      null,
      [opt('Sugar', 'None'), opt('Ice', 'Extra')],
      [sugar, ice],
      'p1|g-ice:Extra+g-sugar:None',
      'قهوة (None، Extra)',
      30,
    ],
    [
      'the swapped choice is another key',
      product(),
      null,
      [opt('Sugar', 'Extra'), opt('Ice', 'None')],
      [sugar, ice],
      'p1|g-ice:None+g-sugar:Extra',
      'قهوة (Extra، None)',
      30,
    ],
    [
      'one of two equal names chosen alone',
      product(),
      null,
      [opt('Ice', 'None')],
      [sugar, ice],
      'p1|g-ice:None',
      'قهوة (None)',
      30,
    ],
    [
      'a name with "+" carries its group id',
      product(),
      null,
      [opt('Size', 'A+B')],
      [size],
      'p1|g-size:A+B',
      'قهوة (A+B)',
      30,
    ],
    [
      'a unique name stays plain',
      product(),
      null,
      [opt('Size', 'Large', 5)],
      [size, sugar],
      'p1|Large',
      'قهوة (Large)',
      35,
    ],
  ] as const)('%s', (_, p, v, mods, groups, key, name, unit_price) => {
    const line = build_cart_line(p, v, mods as readonly LineOption[], groups as readonly ModifierGroup[]);
    expect(line).not.toBeNull();
    expect(line!.key).toBe(key);
    expect(line!.name).toBe(name);
    expect(line!.unit_price).toBe(unit_price);
    expect(line!.variant_id).toBe(v ? v.id : null);
    if (mods.length === 0) expect(line).not.toHaveProperty('mods');
    else expect(line!.mods).toEqual(mods);
  });

  it('without the groups every option names its group, so equal names never merge', () => {
    const a = build_cart_line(product(), null, [opt('Sugar', 'None'), opt('Ice', 'Extra')]);
    const b = build_cart_line(product(), null, [opt('Sugar', 'Extra'), opt('Ice', 'None')]);
    expect([a!.key, b!.key]).toEqual(['p1|Ice:Extra+Sugar:None', 'p1|Ice:None+Sugar:Extra']);
    expect(build_cart_line(product(), null, [])!.key).toBe('p1|');
  });

  it('the same options in another order give the same key', () => {
    const a = build_cart_line(product(), null, [opt('Sugar', 'None'), opt('Ice', 'Extra')], [sugar, ice]);
    const b = build_cart_line(product(), null, [opt('Ice', 'Extra'), opt('Sugar', 'None')], [sugar, ice]);
    expect(a!.key).toBe(b!.key);
  });

  it('sorts by code units, not by locale', () => {
    const g = group('a', 'a', [
      ['1', 'b', 0],
      ['2', 'B', 0],
      ['3', 'ب', 0],
    ]);
    const line = build_cart_line(product(), null, [opt('a', 'b'), opt('a', 'B'), opt('a', 'ب')], [g]);
    expect(line!.key).toBe('p1|B+b+ب');
  });

  it.each([
    ['no price', product({ price: null }), null],
    ['variant and product without price', product({ price: null }), variant({ price: null })],
    ['a price text that is not a number', product({ price: 'abc' }), null],
    ['a blank price text', product({ price: ' ' }), null],
    ['a variant price that is not a number', product(), variant({ price: 'n/a' })],
  ] as const)('%s gives no line', (_, p, v) => {
    expect(build_cart_line(p, v, [])).toBeNull();
  });

  it('an option price that is not a number gives no line rather than NaN', () => {
    expect(build_cart_line(product(), null, [opt('Milk', 'Oat', Number.NaN)])).toBeNull();
  });
});

describe('is_restaurant_mode', () => {
  const tenant = { id: 't', name: 'x' };
  it.each([
    [{ tenant }, false],
    [{ tenant, tables: [] }, false],
    [{ tenant, tables: [{ id: 'a', name: '1' }] }, true],
    [{ tenant: { ...tenant, industry: 'resto' } }, true],
    [{ tenant: { ...tenant, industry: 'Resto' } }, false],
    [{ tenant: { ...tenant, industry: 'cafe' } }, false],
  ])('%j → %s', (cat, expected) => {
    expect(is_restaurant_mode(cat as Pick<Catalog, 'tables' | 'tenant'>)).toBe(expected);
  });
});

describe('find_option_groups', () => {
  const g = (id: string, over: Partial<ModifierGroup>) =>
    group(id, id, [['o', 'o', 0]], { product_ids: [], ...over });
  const modifiers = [
    g('by-id', { product_ids: ['p1'], sort: 2 }),
    g('by-category', { categories: ['hot'], sort: 1 }),
    g('other', { product_ids: ['p2'], sort: 0 }),
    g('empty', { product_ids: ['p1'], sort: 0, options: [] }),
    g('tie', { product_ids: ['p1'], sort: 2 }),
  ];
  it('keeps groups by id or category, drops empty ones, orders by sort with ties in catalogue order', () => {
    const ids = find_option_groups({ modifiers }, product({ category: 'hot' })).map((x) => x.id);
    expect(ids).toEqual(['by-category', 'by-id', 'tie']);
  });
  it('a product without a category matches by id only', () => {
    const ids = find_option_groups(
      { modifiers: [...modifiers, g('blank', { categories: [''] })] },
      product(),
    ).map((x) => x.id);
    expect(ids).toEqual(['by-id', 'tie']);
  });
  it('no modifiers means no groups', () => {
    expect(find_option_groups({}, product())).toEqual([]);
  });
});

describe('option dialog rules', () => {
  const single = group(
    'single',
    'Size',
    [
      ['s', 'S', 0],
      ['l', 'L', '5'],
    ],
    { min_select: 1, max_select: 1 },
  );
  const lone = group('lone', 'Cup', [['c', 'Paper', 0]], { min_select: 1, max_select: 1 });
  const two = group(
    'two',
    'Extras',
    [
      ['a', 'A', 1],
      ['b', 'B', 2],
      ['c', 'C', 3],
    ],
    { max_select: 2 },
  );
  const impossible = group('imp', 'Sauce', [['x', 'X', 0]], { min_select: 2, max_select: 0 });

  it('a required group with one option starts chosen; others start empty', () => {
    expect(initial_selection([single, lone, two])).toEqual({ single: [], lone: ['c'], two: [] });
  });
  it('a second tap unchooses, also the lone option; single choice replaces', () => {
    let sel = initial_selection([single, lone]);
    sel = tap_option(sel, lone, 'c');
    expect(sel.lone).toEqual([]);
    sel = tap_option(sel, single, 's');
    sel = tap_option(sel, single, 'l');
    expect(sel.single).toEqual(['l']);
    sel = tap_option(sel, single, 'l');
    expect(sel.single).toEqual([]);
    expect(missing_groups([single, lone], sel).map((g) => g.name)).toEqual(['Size', 'Cup']);
  });
  it('at most max_select choices', () => {
    let sel = initial_selection([two]);
    for (const id of ['c', 'a', 'b']) sel = tap_option(sel, two, id);
    expect(sel.two).toEqual(['c', 'a']);
    sel = tap_option(sel, two, 'c');
    sel = tap_option(sel, two, 'b');
    // option order of the group, not the order of the taps
    expect(chosen_options([two], sel)).toEqual([
      { group: 'Extras', name: 'A', price: 1 },
      { group: 'Extras', name: 'B', price: 2 },
    ]);
  });
  it('a group that cannot reach its minimum stays missing', () => {
    const sel = tap_option(initial_selection([impossible]), impossible, 'x');
    expect(missing_groups([impossible], sel)).toHaveLength(1);
  });
  it('the shown total adds option prices given as texts', () => {
    const sel = tap_option(initial_selection([single]), single, 'l');
    expect(shown_total(product({ price: '10.10' }), null, chosen_options([single], sel))).toBe(15.1);
    expect(shown_total(product({ price: null }), null, [])).toBe(0);
  });
});

describe('ORDER_TYPE_LABELS', () => {
  afterEach(() => apply_lang('ar'));
  it('follows the current language at each call', () => {
    apply_lang('ar');
    expect(ORDER_TYPE_LABELS.dine_in()).toBe('صالة');
    apply_lang('en');
    expect([ORDER_TYPE_LABELS.takeaway(), ORDER_TYPE_LABELS.dine_in(), ORDER_TYPE_LABELS.delivery()]).toEqual(
      ['Takeaway', 'Dine-in', 'Delivery'],
    );
  });
});

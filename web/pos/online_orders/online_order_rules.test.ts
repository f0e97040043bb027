import type { Catalog, OnlineOrder } from '../records';
import { small_catalog } from '../sell/fixture';
import {
  ONLINE_ORDERS_WINDOW_MS,
  online_order_print_options,
  online_order_record,
  online_order_shop,
  order_customer,
  order_note,
  order_total,
  orders_since,
  read_number,
  readable_orders,
} from './online_order_rules';
import { sample_orders } from './fixture';

const order = (fields: Record<string, unknown>) =>
  ({ id: 'o1', items: [], source: 'x', ...fields }) as unknown as OnlineOrder;

describe('read_number', () => {
  it.each<[unknown, number | null]>([
    [55, 55],
    [0, 0],
    [-3, -3],
    ['55', 55],
    ['155.00', 155],
    [' 12.5 ', 12.5],
    ['٥٥', 55],
    ['١٢٫٥', 12.5],
    ['.5', 0.5],
    ['', null],
    ['  ', null],
    ['12abc', null],
    ['1e3', null],
    ['0x10', null],
    ['1,000', null],
    [null, null],
    [undefined, null],
    [true, null],
    [{}, null],
    [[5], null],
    [NaN, null],
    [Infinity, null],
  ])('%j → %j', (value, expected) => {
    expect(read_number(value)).toBe(expected);
  });
});

describe('the printed record', () => {
  it('a website order: every field of the table', () => {
    const [first] = sample_orders();
    expect(online_order_record(first, 'ar')).toEqual({
      id: 'remote:e0a1b2c3-d4e5-4f60-8a71-b2c3d4e5f601',
      kind: 'sale',
      receipt_no: 'E0A1B2C3',
      items: [
        { key: '0', product_id: '', variant_id: null, name: 'لاتيه · وسط', qty: 2, unit_price: 55 },
        { key: '1', product_id: '', variant_id: null, name: 'كنافة بالقشطة', qty: 1, unit_price: 45 },
      ],
      subtotal: 155,
      total: 155,
      discount: 0,
      paid: 0,
      payments: [],
      customer_name: 'نادية سامي',
      phone: '01112223334',
      note: 'أوردر من الموقع · 5 شارع شجرة الدر، الزمالك · الباب الخلفي',
      staff_name: 'تافرين',
      at: '2026-12-31T10:00:00.000Z',
    });
    expect(online_order_record(first, 'en').note).toBe(
      'Website order · 5 شارع شجرة الدر، الزمالك · الباب الخلفي',
    );
    expect(online_order_record(first, 'en').staff_name).toBe('تافرين');
  });

  it('an order without total, price or name prints 0s and empty texts, the WhatsApp note alone', () => {
    const second = sample_orders()[1];
    const r = online_order_record(second, 'en');
    expect(r).toMatchObject({ total: 0, subtotal: 0, customer_name: '', note: 'WhatsApp order' });
    expect(r.receipt_no).toBe('F1B2C3D4');
    expect(r.items).toEqual([
      { key: '0', product_id: '', variant_id: null, name: 'سندوتش فراخ بانيه', qty: 3, unit_price: 0 },
    ]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['website', { source: 'website' }, 'أوردر من الموقع'],
    ['whatsapp', { source: 'whatsapp' }, 'أوردر من الواتساب'],
    ['another source', { source: 'Website' }, 'أوردر من الواتساب'],
    ['no source', { source: undefined }, 'أوردر من الواتساب'],
    [
      'blank parts left out',
      { source: 'website', address: '  ', notes: 'رن الجرس' },
      'أوردر من الموقع · رن الجرس',
    ],
    ['an address of another kind', { address: { street: 'x' }, notes: 7 }, 'أوردر من الواتساب · 7'],
  ])('the note: %s', (_, fields, note) => {
    expect(order_note(order(fields), 'ar')).toBe(note);
  });

  it('amounts are numbers: a text price times a quantity never joins texts', () => {
    const r = online_order_record(
      order({ total: '110', items: [{ name: 'x', qty: '2', unit_price: '55' }] }),
      'ar',
    );
    expect(r.items[0]).toMatchObject({ qty: 2, unit_price: 55 });
    expect(typeof r.total).toBe('number');
    expect(r.total).toBe(110);
  });

  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof online_order_record>>]>([
    ['items not a list', { items: 'كشري' }, { items: [] }],
    ['an id that is a number', { id: 12345678901 }, { id: 'remote:12345678901', receipt_no: '12345678' }],
    ['an id that is an object', { id: { a: 1 } }, { id: 'remote:', receipt_no: '' }],
    ['a total that is an object', { total: { value: 5 } }, { total: 0, subtotal: 0 }],
    [
      'a name and a phone of other kinds',
      { customer_name: ['x'], phone: 201001234567 },
      { customer_name: '', phone: '201001234567' },
    ],
    ['created_at missing', { created_at: undefined }, { at: '' }],
  ])('a field of the wrong kind: %s', (_, fields, expected) => {
    expect(online_order_record(order(fields), 'ar')).toMatchObject(expected);
  });

  it('items that are not objects are left out; the rest keep their positions as keys', () => {
    const r = online_order_record(
      order({ items: [null, 'x', { name: 5, qty: 'two', unit_price: [] }, { name: 'b', qty: 1 }] }),
      'ar',
    );
    expect(r.items.map((i) => [i.key, i.name, i.qty, i.unit_price])).toEqual([
      ['0', '5', 0, 0],
      ['1', 'b', 1, 0],
    ]);
  });
});

describe('what the dialog shows', () => {
  it.each<[unknown, string | null]>([
    ['سامي', 'سامي'],
    ['', ''],
    [null, null],
    [undefined, null],
    [{ first: 'x' }, null],
  ])('the customer %j → %j', (name, shown) => {
    expect(order_customer(order({ customer_name: name }))).toBe(shown);
  });

  it.each<[unknown, number | null]>([
    ['155.00', 155],
    [35, 35],
    [null, null],
    [undefined, null],
    ['غالي', null],
  ])('the total %j → %j', (total, shown) => {
    expect(order_total(order({ total }))).toBe(shown);
  });

  it('only objects are orders', () => {
    expect(readable_orders([null, 3, 'x', [], { id: 'a' }])).toEqual([{ id: 'a' }]);
    expect(readable_orders({ orders: [] })).toEqual([]);
  });
});

describe('print form and shop', () => {
  const cat = (tenant: Partial<Catalog['tenant']>, tables = false): Catalog => {
    const c = small_catalog();
    return {
      ...c,
      tenant: { ...c.tenant, ...tenant },
      ...(tables ? { tables: [{ id: 't', name: '1' }] } : {}),
    } as Catalog;
  };

  it.each<[string, Catalog, boolean]>([
    ['a restaurant', cat({ industry: 'resto' }), true],
    ['a shop', cat({ industry: 'retail' }), false],
    ['no industry', cat({}), false],
    ['tables but another industry', cat({ industry: 'cafe' }, true), false],
  ])('%s → kitchen %s', (_, c, kitchen) => {
    expect(online_order_print_options(c)).toEqual({ kitchen });
  });

  it('the shop is the tenant name and phone, never the website', () => {
    expect(online_order_shop(small_catalog())).toEqual({ name: 'محل التجربة', phone: '0100' });
  });

  it('since is two days before now', () => {
    const now = Date.parse('2026-12-31T12:00:00.000Z');
    expect(ONLINE_ORDERS_WINDOW_MS).toBe(172_800_000);
    expect(orders_since(now)).toBe('2026-12-29T12:00:00.000Z');
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import type { Sale } from '../records';
import {
  get_sale,
  kv_get,
  list_outbox,
  list_sales_since,
  put_sale,
  use_database,
} from '../../shared/data/store';
import { build_sale, sale_outbox_entry } from './sale_record';
import {
  AlreadyRefunded,
  NothingDue,
  next_receipt_counter,
  store_collection,
  store_refund,
  store_sale_with_entry,
} from './ledger';
import { build_collection, build_refund, refund_outbox_entry } from '../receipts/receipt_rules';
import { break_outbox } from '../../shared/data/test_support';

function a_sale(id: string, total: number, paid: number): Sale {
  return build_sale({
    id,
    receipt_no: 'R-' + id,
    cart: [{ key: 'p|', product_id: 'p', variant_id: null, name: 'p', unit_price: total, qty: 1 }],
    subtotal: total,
    discount: 0,
    total,
    tenders: paid > 0 ? [{ id: 'pay-' + id, method: 'cash', amount: paid, at: 't' }] : [],
    customer_name: 'سارة',
    phone: '',
    note: '',
    shift_id: 'sh1',
    staff_name: 'كريم',
    at: '2026-12-31T09:00:00.000Z',
  });
}

const refund_of = (stored: Sale) => {
  const refund = build_refund(stored, {
    id: 'ref-' + stored.id,
    payment_id: 'rp',
    receipt_no: 'R-9',
    shift_id: 'sh2',
    staff_name: 'منى',
    at: '2026-12-31T10:00:00.000Z',
  });
  return { refund, entry: refund_outbox_entry(refund) };
};

const collect = (stored: Sale) =>
  build_collection(stored, {
    payment_id: 'cp',
    method: 'card',
    at: '2026-12-31T11:00:00.000Z',
    shift_id: 'sh2',
  });

async function everything() {
  return { sales: await list_sales_since<Sale>(''), outbox: await list_outbox() };
}

beforeEach(() => {
  use_database(new IDBFactory());
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('a sale and its outbox entry', () => {
  it('land together', async () => {
    const sale = a_sale('s1', 80, 100);
    await store_sale_with_entry(sale, sale_outbox_entry(sale));
    const { sales, outbox } = await everything();
    expect(sales).toEqual([sale]);
    expect(outbox).toHaveLength(1);
    expect((outbox[0].body as Sale).paid).toBe(80);
  });

  it('leave nothing behind when the outbox write fails', async () => {
    break_outbox();
    const sale = a_sale('s1', 80, 100);
    await expect(store_sale_with_entry(sale, sale_outbox_entry(sale))).rejects.toThrow();
    vi.restoreAllMocks();
    expect(await everything()).toEqual({ sales: [], outbox: [] });
  });

  it('draw receipt numbers from one counter, one by one', async () => {
    expect(
      await Promise.all([next_receipt_counter(), next_receipt_counter(), next_receipt_counter()]),
    ).toEqual([1, 2, 3]);
    expect(await kv_get('receipt_counter')).toBe(3);
  });
});

describe('refunds', () => {
  it('write the refund, the refunded mark and the entry at once, and only once', async () => {
    await put_sale(a_sale('s1', 80, 100));
    const results = await Promise.allSettled([store_refund('s1', refund_of), store_refund('s1', refund_of)]);
    expect(results.map((r) => r.status).sort()).toEqual(['fulfilled', 'rejected']);
    const refused = results.find((r) => r.status === 'rejected') as PromiseRejectedResult;
    expect(refused.reason).toBeInstanceOf(AlreadyRefunded);
    const { sales, outbox } = await everything();
    expect(sales.filter((s) => s.kind === 'refund')).toHaveLength(1);
    expect((await get_sale<Sale>('s1'))?.refunded).toBe(true);
    expect(outbox.map((e) => e.key)).toEqual(['sale:ref-s1']);
    expect((outbox[0].body as Sale).paid).toBe(80);
  });

  it.each([
    ['a refund', { ...a_sale('x', 80, 80), kind: 'refund' as const }],
    ['a collected balance', { ...a_sale('settle:x', 0, 30) }],
    ['a receipt not on this device', null],
  ])('refuse %s', async (_what, record) => {
    if (record) await put_sale(record);
    await expect(store_refund(record?.id ?? 'gone', refund_of)).rejects.toBeInstanceOf(AlreadyRefunded);
    expect((await everything()).outbox).toEqual([]);
  });

  it('leave the sale refundable when the outbox write fails', async () => {
    await put_sale(a_sale('s1', 80, 100));
    break_outbox();
    await expect(store_refund('s1', refund_of)).rejects.toThrow('disk full');
    vi.restoreAllMocks();
    const { sales, outbox } = await everything();
    expect(sales).toHaveLength(1);
    expect(sales[0].refunded).toBeUndefined();
    expect(outbox).toEqual([]);
    await expect(store_refund('s1', refund_of)).resolves.toMatchObject({ kind: 'refund' });
  });
});

describe('balance collection', () => {
  it('writes the sale, the SettleRecord and the entry together', async () => {
    await put_sale(a_sale('s1', 100, 40));
    const updated = await store_collection('s1', collect);
    expect(updated.paid).toBe(100);
    const { sales, outbox } = await everything();
    expect(sales.map((s) => s.id).sort()).toEqual(['s1', 'settle:cp']);
    expect(outbox.map((e) => e.key)).toEqual(['settle:cp']);
    await expect(store_collection('s1', collect)).rejects.toBeInstanceOf(NothingDue);
  });

  it('changes nothing when the outbox write fails', async () => {
    await put_sale(a_sale('s1', 100, 40));
    break_outbox();
    await expect(store_collection('s1', collect)).rejects.toThrow('disk full');
    vi.restoreAllMocks();
    const { sales, outbox } = await everything();
    expect(sales).toEqual([a_sale('s1', 100, 40)]);
    expect(outbox).toEqual([]);
  });
});

import type { Sale } from '../records';
import {
  build_collection,
  build_refund,
  can_collect,
  can_refund,
  history_rows,
  history_since,
  method_from_answer,
  refund_amount,
} from './receipt_rules';
import { CASHIER, MANAGER } from '../sell/fixture';

function sale(total: number, paid: number, extra: Partial<Sale> = {}): Sale {
  return {
    id: 's1',
    kind: 'sale',
    refund_of: null,
    receipt_no: '3F9C-00001',
    items: [],
    subtotal: total,
    discount: 0,
    total,
    paid,
    payments: [{ id: 'p0', method: 'card', amount: paid, at: 't0' }],
    customer_name: 'سارة',
    phone: '',
    note: '',
    shift_id: 'old-shift',
    staff_name: 'كريم',
    at: '2026-12-30T10:00:00.000Z',
    ...extra,
  };
}

describe('refunds', () => {
  it.each([
    [80, 100, 80], // change given: the total comes back
    [100, 40, 40], // a deposit: only what was paid
    [100, 100, 100],
  ])('total %d paid %d refunds %d in cash', (total, paid, amount) => {
    expect(refund_amount({ total, paid })).toBe(amount);
    const r = build_refund(sale(total, paid, { later: [] }), {
      id: 'r1',
      payment_id: 'rp',
      receipt_no: '3F9C-00009',
      shift_id: 'now-shift',
      staff_name: 'منى',
      at: 't1',
    });
    expect(r).toMatchObject({
      id: 'r1',
      kind: 'refund',
      refund_of: 's1',
      receipt_no: '3F9C-00009',
      paid: amount,
      total: amount,
      shift_id: 'now-shift',
      staff_name: 'منى',
      at: 't1',
      customer_name: 'سارة',
      later: [],
    });
    expect(r.payments).toEqual([{ id: 'rp', method: 'cash', amount, at: 't1' }]);
  });

  it('offers Refund only to managers, on sales not yet refunded', () => {
    expect(can_refund(sale(10, 10), MANAGER)).toBe(true);
    expect(can_refund(sale(10, 10), CASHIER)).toBe(false);
    expect(can_refund(sale(10, 10, { refunded: true }), MANAGER)).toBe(false);
    expect(can_refund(sale(10, 10, { kind: 'refund' }), MANAGER)).toBe(false);
  });
});

describe('balance collection', () => {
  it.each([
    ['Card', 'card'],
    ['كارت', 'card'],
    [' wallet ', 'wallet'],
    ['إنستاباي', 'instapay'],
    ['Visa', 'cash'],
    ['   ', 'cash'],
  ])('answer %j is %s', (answer, method) => {
    expect(method_from_answer(answer)).toBe(method);
  });

  it('collects the whole balance into later, a SettleRecord and a Settlement', () => {
    const c = build_collection(sale(100, 40), {
      payment_id: 'cp',
      method: 'cash',
      at: 't2',
      shift_id: 'now-shift',
    });
    expect(c.updated.paid).toBe(100);
    expect(c.updated.later).toEqual([{ id: 'cp', method: 'cash', amount: 60, at: 't2' }]);
    expect(c.updated.shift_id).toBe('old-shift');
    expect(c.updated.payments).toHaveLength(1);
    expect(c.settle_record).toMatchObject({
      id: 'settle:cp',
      kind: 'sale',
      items: [],
      subtotal: 0,
      discount: 0,
      total: 0,
      paid: 60,
      shift_id: 'now-shift',
      at: 't2',
      receipt_no: '3F9C-00001',
    });
    expect(c.entry).toEqual({
      key: 'settle:cp',
      type: 'settle',
      at: 't2',
      body: { id: 'cp', sale_id: 's1', amount: 60, method: 'cash', at: 't2' },
    });
    expect(can_collect(c.updated)).toBe(false);
    expect(can_collect(sale(100, 40))).toBe(true);
    expect(can_collect(sale(100, 40, { refunded: true }))).toBe(false);
    // A sale stored with a third decimal that owes less than a piastre has nothing to collect.
    expect(can_collect(sale(10, 9.996))).toBe(false);
    expect(can_collect(sale(10, 9.99))).toBe(true);
  });
});

describe('the list', () => {
  it('is newest first, 200 records, SettleRecords counted but not shown', () => {
    const records = Array.from({ length: 201 }, (_, i) =>
      sale(1, 1, {
        id: (i % 50 === 0 ? 'settle:' : '') + 'x' + i,
        at: new Date(Date.UTC(2026, 11, 1) + i * 60000).toISOString(),
      }),
    );
    const rows = history_rows(records);
    expect(rows[0].id).toBe('x199');
    expect(rows.some((r) => r.id.startsWith('settle:'))).toBe(false);
    expect(rows).toHaveLength(200 - 4); // settle:x200, x150, x100, x50 in the newest 200
  });

  it('reaches back exactly 30 days', () => {
    const now = Date.UTC(2026, 11, 31, 12);
    expect(history_since(now)).toBe(new Date(now - 30 * 86_400_000).toISOString());
  });
});

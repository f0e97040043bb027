import { describe, expect, it } from 'vitest';
import {
  balance_due,
  change_given,
  check_outbox_entry,
  close_shift,
  make_refund,
  make_sale,
  make_settle_record,
  make_settlement,
  open_shift,
  read_check,
  sale_outbox_entry,
  settle_outbox_entry,
  shift_outbox_entry,
  ticket_outbox_entry,
  with_collected,
  type Payment,
  type Sale,
} from './records';

const cash = (amount: number, id = 'p1', at = '2026-01-01T10:00:00.000Z'): Payment => ({
  id,
  method: 'cash',
  amount,
  at,
});

function sale(payments: Payment[], total = 80): Sale {
  return make_sale({
    id: 'sale-1',
    receipt_no: 'ABCD-00007',
    items: [{ key: 'v1|', product_id: 'p', variant_id: 'v1', name: 'شاي', unit_price: 20, qty: 4, sent: 2 }],
    subtotal: total,
    discount: 0,
    total,
    payments,
    customer_name: '  Hany ',
    phone: ' 0100 ',
    note: 'T1',
    shift_id: 'shift-1',
    staff_name: 'Mona',
    at: '2026-01-01T10:00:00.000Z',
  });
}

describe('sale', () => {
  it('keeps the full amount paid; only the queued copy is capped at the total', () => {
    const s = sale([cash(60), { ...cash(40, 'p2'), method: 'card' }]);
    expect(s.paid).toBe(100);
    expect(Object.keys(s)).toEqual([
      'id',
      'kind',
      'refund_of',
      'receipt_no',
      'items',
      'subtotal',
      'discount',
      'total',
      'paid',
      'payments',
      'customer_name',
      'phone',
      'note',
      'shift_id',
      'staff_name',
      'at',
    ]);
    expect(s.items[0]).not.toHaveProperty('sent');
    expect([s.customer_name, s.phone]).toEqual(['Hany', '0100']);
    const entry = sale_outbox_entry(s);
    expect(entry).toMatchObject({ key: 'sale:sale-1', type: 'sale', at: s.at });
    expect((entry.body as Sale).paid).toBe(80);
    expect(s.paid).toBe(100);
    expect(change_given(s)).toBe(20);
    expect(balance_due(s)).toBe(0);
  });

  it('queues a deposit and a free sale as they are', () => {
    const deposit = sale([cash(30)]);
    expect((sale_outbox_entry(deposit).body as Sale).paid).toBe(30);
    expect(balance_due(deposit)).toBe(50);
    const free = sale([], 0);
    expect(free.payments).toEqual([]);
    expect((sale_outbox_entry(free).body as Sale).paid).toBe(0);
  });
});

describe('refund and balance collection', () => {
  it('a refund pays back what was taken, in cash, and keeps the sale’s later payments', () => {
    const stored = {
      ...with_collected(sale([cash(30)]), cash(50, 'p9', '2026-01-02T09:00:00.000Z')),
      refunded: true,
    };
    const refund = make_refund(stored, {
      id: 'r-1',
      payment_id: 'rp',
      receipt_no: 'ABCD-00009',
      shift_id: 'shift-2',
      staff_name: 'Boss',
      at: '2026-01-03T00:00:00.000Z',
    });
    expect(refund).toMatchObject({
      id: 'r-1',
      kind: 'refund',
      refund_of: 'sale-1',
      receipt_no: 'ABCD-00009',
      paid: 80,
      total: 80,
      subtotal: 80,
      shift_id: 'shift-2',
      staff_name: 'Boss',
      at: '2026-01-03T00:00:00.000Z',
      payments: [{ id: 'rp', method: 'cash', amount: 80, at: '2026-01-03T00:00:00.000Z' }],
      later: stored.later,
      customer_name: 'Hany',
    });
    expect(refund).not.toHaveProperty('refunded');
    expect(make_refund(sale([cash(100)]), { ...refund, payment_id: 'x' }).paid).toBe(80);
  });

  it('a collected balance makes a SettleRecord of the shift and a Settlement for upload', () => {
    const before = sale([cash(30)]);
    const pay: Payment = { id: 'pay-7', method: 'wallet', amount: 50, at: '2026-01-02T09:00:00.000Z' };
    const after = with_collected(before, pay);
    expect(after.paid).toBe(80);
    expect(after.later).toEqual([pay]);
    const rec = make_settle_record(after, pay, 'shift-9');
    expect(rec).toMatchObject({
      id: 'settle:pay-7',
      kind: 'sale',
      items: [],
      subtotal: 0,
      discount: 0,
      total: 0,
      paid: 50,
      payments: [pay],
      shift_id: 'shift-9',
      at: pay.at,
      receipt_no: 'ABCD-00007',
      later: [pay],
      staff_name: 'Mona',
    });
    const settlement = make_settlement(before.id, pay);
    expect(settlement).toEqual({ id: 'pay-7', sale_id: 'sale-1', amount: 50, method: 'wallet', at: pay.at });
    expect(settle_outbox_entry(settlement)).toEqual({
      key: 'settle:pay-7',
      type: 'settle',
      body: settlement,
      at: pay.at,
    });
  });
});

describe('shift, check and ticket entries', () => {
  it('a shift is queued at opening with the time of queuing and at closing with closed_at', () => {
    const opened = open_shift({
      id: 'sh',
      staff_id: 'st',
      staff_name: 'Mona',
      opened_at: 'T0',
      opening_cash: 100,
    });
    expect(opened).toMatchObject({ closed_at: null, counted_cash: null, note: '' });
    expect(shift_outbox_entry(opened, 'T1')).toMatchObject({ key: 'shift:sh', type: 'shift', at: 'T1' });
    const closed = close_shift(opened, {
      closed_at: 'T9',
      counted_cash: 90,
      expected_cash: 100,
      sales_count: 3,
      sales_total: 250,
      note: ' short ',
    });
    expect(closed.note).toBe('short');
    expect(shift_outbox_entry(closed, 'T10').at).toBe('T9');
  });

  it('checks go at updated_at, tickets at created_at', () => {
    const c = read_check({ id: 'c1', status: 'open', updated_at: 'U' } as never);
    expect([c.note, c.staff_name, c.items]).toEqual(['', '', []]);
    expect(check_outbox_entry(c)).toMatchObject({ key: 'check:c1', type: 'check', at: 'U' });
    const t = ticket_outbox_entry({ id: 't1', created_at: 'C' } as never);
    expect(t).toMatchObject({ key: 'ticket:t1', type: 'ticket', at: 'C' });
  });
});

describe('amounts in whole piastres', () => {
  const card = (amount: number, id: string): Payment => ({ ...cash(amount, id), method: 'card' });
  // A sale as an older version stored it: a tender typed "10.004" kept its third decimal.
  const old = (total: number, paid: number): Sale =>
    Object.freeze({ ...sale([], total), paid, payments: [cash(paid)] }) as Sale;

  it.each([
    // payments, total, paid, balance due, change given
    [[cash(0.1, 'a'), card(0.2, 'b')], 0.3, 0.3, 0, 0],
    [[cash(0.1, 'a'), cash(0.1, 'b'), cash(0.1, 'c')], 0.3, 0.3, 0, 0],
    [[card(19.99, 'a'), cash(0.02, 'b')], 20, 20.01, 0, 0.01],
    [[card(1.1, 'a')], 1.2, 1.1, 0.1, 0],
  ] as [Payment[], number, number, number, number][])('%j on %d', (payments, total, paid, due, change) => {
    const s = sale(payments, total);
    expect(s.paid).toBe(paid);
    expect(balance_due(s)).toBe(due);
    expect(change_given(s)).toBe(change);
  });

  it.each([
    // stored total, stored paid, balance due, change given, refund amount
    [12, 10.004, 2, 0, 10],
    [10, 9.996, 0, 0, 10], // owes nothing once read to the piastre
    [10, 10.004, 0, 0, 10],
    [10, 10.006, 0, 0.01, 10],
  ])('a stored sale of %d paid %d is read as it is', (total, paid, due, change, refunded) => {
    const s = old(total, paid);
    expect(balance_due(s)).toBe(due);
    expect(change_given(s)).toBe(change);
    const refund = make_refund(s, {
      id: 'r1',
      payment_id: 'rp',
      receipt_no: 'ABCD-00008',
      shift_id: 'shift-2',
      staff_name: 'Mona',
      at: 't',
    });
    expect([refund.total, refund.paid, refund.payments[0].amount]).toEqual([refunded, refunded, refunded]);
    // Reading never writes back: the stored copy keeps its third decimal.
    expect(s.paid).toBe(paid);
  });

  it('a collection raises paid to two decimals', () => {
    const s = old(12, 10.004);
    const collected = with_collected(s, cash(balance_due(s), 'p9'));
    expect(collected.paid).toBe(12);
    expect(s.paid).toBe(10.004);
  });
});

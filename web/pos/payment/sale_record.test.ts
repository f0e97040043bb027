import type { CartLine, Payment } from '../records';
import { build_sale, sale_outbox_entry, sale_outcome } from './sale_record';

const lines: CartLine[] = [
  {
    key: 'v1|',
    product_id: 'p1',
    variant_id: 'v1',
    name: 'قهوة · كبير',
    unit_price: 35,
    qty: 2,
    sent: 2,
    note: 'سخن',
  },
  { key: 'p2|', product_id: 'p2', variant_id: null, name: 'شاي', unit_price: 10, qty: 1 },
];
const pay = (method: string, amount: number): Payment => ({ id: method + amount, method, amount, at: 't' });

function sale(tenders: Payment[], total = 80) {
  return build_sale({
    id: 's1',
    receipt_no: '3F9C-00007',
    cart: lines,
    subtotal: 80,
    discount: 80 - total,
    total,
    tenders,
    customer_name: '  سارة ',
    phone: ' 0100 123 ',
    note: '  من غير ثلج ',
    shift_id: 'sh1',
    staff_name: 'كريم',
    at: '2026-12-31T09:00:00.000Z',
  });
}

describe('the sale as stored and as queued', () => {
  it('keeps change in the stored copy and caps paid on the queued one', () => {
    const s = sale([pay('card', 50), pay('cash', 50)]);
    expect(s).toMatchObject({
      kind: 'sale',
      refund_of: null,
      paid: 100,
      customer_name: 'سارة',
      phone: '0100 123',
      note: 'من غير ثلج',
      shift_id: 'sh1',
    });
    expect(s.items.map((l) => 'sent' in l)).toEqual([false, false]);
    expect(s.items[0].note).toBe('سخن');
    expect('later' in s || 'refunded' in s).toBe(false);
    const entry = sale_outbox_entry(s);
    expect(entry).toMatchObject({ key: 'sale:s1', type: 'sale', at: s.at });
    expect((entry.body as typeof s).paid).toBe(80);
    expect(s.paid).toBe(100);
  });

  it.each([
    [[pay('cash', 100)], 80, { kind: 'change', amount: 20 }],
    [[pay('card', 50)], 80, { kind: 'deposit', amount: 30 }],
    [[pay('cash', 80)], 80, { kind: 'paid' }],
    [[], 0, { kind: 'paid' }],
  ])('outcome of %j on %d', (tenders, total, outcome) => {
    const s = sale(tenders, total);
    expect(sale_outcome(s.paid, s.total)).toEqual(outcome);
    expect((sale_outbox_entry(s).body as typeof s).paid).toBe(Math.min(s.paid, total));
  });
});

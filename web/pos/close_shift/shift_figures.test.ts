import type { Payment, Sale } from '../records';
import { MANAGER, CASHIER, SHIFT } from '../sell/fixture';
import { close_refusal, closed_shift, drawer_difference, is_material, shift_figures } from './shift_figures';

const pay = (method: string, amount: number): Payment => ({ id: method + amount, method, amount, at: 't' });
function rec(
  id: string,
  kind: 'sale' | 'refund',
  total: number,
  paid: number,
  payments: Payment[],
  extra: Partial<Sale> = {},
) {
  return {
    id,
    kind,
    refund_of: null,
    receipt_no: 'X',
    items: [],
    subtotal: total,
    discount: 0,
    total,
    paid,
    payments,
    customer_name: '',
    phone: '',
    note: '',
    shift_id: SHIFT.id,
    staff_name: 'x',
    at: 't',
    ...extra,
  } as Sale;
}

// Opening 500; a cash sale of 80 paid with 100; a card sale of 50; a collected balance of 30 in
// cash; a cash refund of 20 made in this shift.
const day = [
  rec('a', 'sale', 80, 100, [pay('cash', 100)]),
  rec('b', 'sale', 50, 50, [pay('card', 50)]),
  rec('settle:c', 'sale', 0, 30, [pay('cash', 30)]),
  rec('r', 'refund', 20, 20, [pay('cash', 20)]),
];

describe('shift figures', () => {
  it('sums the day as the drawer sees it', () => {
    const f = shift_figures(day, 500);
    expect(f).toMatchObject({
      cash_in: 130,
      change_given: 20,
      cash_refunds: 20,
      expected: 590,
      receipts: 2,
      sales: 130,
    });
    expect(f.per_method).toEqual({ cash: 130, card: 50, instapay: 0, wallet: 0 });
  });

  it('counts a sale refunded in the same shift as cash in, but not as a receipt', () => {
    const f = shift_figures(
      [
        rec('a', 'sale', 40, 40, [pay('cash', 40)], { refunded: true }),
        rec('r', 'refund', 40, 40, [pay('cash', 40)]),
      ],
      100,
    );
    expect(f).toMatchObject({ cash_in: 40, cash_refunds: 40, expected: 100, receipts: 0, sales: 0 });
  });

  it('an empty shift expects the opening cash', () => {
    expect(shift_figures([], 250)).toMatchObject({ receipts: 0, sales: 0, expected: 250 });
  });
});

describe('drawer difference', () => {
  it.each([
    ['589.01', 590, -0.99, false],
    ['589', 590, -1, true],
    ['511.05', 512.05, -1, true], // a pound short, even where the float subtraction gives -0.99999…
    ['513.04', 512.05, 0.99, false],
    ['٥٩١', 590, 1, true],
    ['  ', 590, -590, true], // blanks are not empty: they count as 0
  ])('%j against %d', (counted, expected, diff, material) => {
    expect(drawer_difference(counted, expected)).toBe(diff);
    expect(is_material(drawer_difference(counted, expected))).toBe(material);
  });

  it.each([
    ['', 512.05, '', CASHIER, 'no_count'],
    ['589.01', 590, '', CASHIER, null],
    ['511.05', 512.05, '', CASHIER, 'manager'],
    ['511.05', 512.05, 'عد غلط', CASHIER, 'manager'],
    ['511.05', 512.05, '   ', MANAGER, 'reason'],
    ['595', 590, ' عد غلط ', MANAGER, null],
  ])('closing with %j against %d, reason %j', (counted, expected, reason, staff, refusal) => {
    expect(close_refusal(counted, expected, reason, staff)).toBe(refusal);
  });

  it('the closed shift carries the count, the figures and the trimmed reason', () => {
    const f = shift_figures(day, 500);
    const closed = closed_shift(SHIFT, f, '595', '  عد غلط ', '2026-12-31T18:00:00.000Z');
    expect(closed).toMatchObject({
      id: SHIFT.id,
      closed_at: '2026-12-31T18:00:00.000Z',
      counted_cash: 595,
      expected_cash: 590,
      sales_count: 2,
      sales_total: 130,
      note: 'عد غلط',
    });
  });
});

describe('shift figures in whole piastres', () => {
  it('adds many small tenders without a floating-point remainder', () => {
    const tenths = Array.from({ length: 30 }, (_, i) => rec('t' + i, 'sale', 0.1, 0.1, [pay('cash', 0.1)]));
    const f = shift_figures(tenths, 0.2);
    expect(f).toMatchObject({ cash_in: 3, sales: 3, expected: 3.2, change_given: 0, receipts: 30 });
    expect(f.per_method.cash).toBe(3);
    expect(drawer_difference('3.3', f.expected)).toBe(0.1);
  });

  it('reads records stored with a third decimal to the piastre and leaves them as they are', () => {
    const old = Object.freeze(rec('o', 'sale', 10, 10.004, [Object.freeze(pay('cash', 10.004))]));
    const f = shift_figures([old, old], 0);
    expect(f).toMatchObject({ cash_in: 20, change_given: 0, expected: 20, sales: 20 });
    expect(old.paid).toBe(10.004);
  });

  it('takes the counted cash to the piastre', () => {
    expect(drawer_difference('100.004', 100)).toBe(0);
    expect(closed_shift(SHIFT, shift_figures([], 500), '499.996', '', 't').counted_cash).toBe(500);
  });
});

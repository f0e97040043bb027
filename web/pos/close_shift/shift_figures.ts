// The figures of a shift's close, from the records of the local sales store.
import {
  close_shift,
  is_settle_record,
  shift_outbox_entry,
  type OutboxEntry,
  type Sale,
  type SettleRecord,
  type Shift,
  type Staff,
} from '../records';
import { parse_amount_text, sub_money, to_piastres, to_pounds } from '../../shared/money';
import { METHODS, type Method } from '../payment/tenders';

export interface ShiftFigures {
  cash_in: number;
  change_given: number;
  cash_refunds: number;
  expected: number;
  receipts: number;
  sales: number;
  per_method: Record<Method, number>;
}

export function shift_figures(records: readonly (Sale | SettleRecord)[], opening_cash: number): ShiftFigures {
  // Added up in whole piastres; each stored amount is read as it is and never written back.
  let cash_in = 0;
  let change_given = 0;
  let cash_refunds = 0;
  let receipts = 0;
  let sales = 0;
  const per_method: Record<Method, number> = { cash: 0, card: 0, instapay: 0, wallet: 0 };
  for (const r of records) {
    if (r.kind === 'refund') {
      cash_refunds += to_piastres(r.paid);
      continue;
    }
    if (r.kind !== 'sale') continue;
    for (const p of r.payments ?? []) {
      const amount = to_piastres(p.amount);
      if (p.method === 'cash') cash_in += amount;
      if ((METHODS as readonly string[]).includes(p.method)) per_method[p.method as Method] += amount;
    }
    if (is_settle_record(r)) continue;
    const change = to_piastres(r.paid) - to_piastres(r.total);
    if (change > 0) change_given += change;
    if (!r.refunded) {
      receipts += 1;
      sales += to_piastres(r.total);
    }
  }
  const expected = to_piastres(opening_cash) + cash_in - change_given - cash_refunds;
  return {
    cash_in: to_pounds(cash_in),
    change_given: to_pounds(change_given),
    cash_refunds: to_pounds(cash_refunds),
    expected: to_pounds(expected),
    receipts,
    sales: to_pounds(sales),
    per_method: {
      cash: to_pounds(per_method.cash),
      card: to_pounds(per_method.card),
      instapay: to_pounds(per_method.instapay),
      wallet: to_pounds(per_method.wallet),
    },
  };
}

/** counted − expected in rounded pounds, or null while nothing is typed. */
export function drawer_difference(counted_text: string, expected: number): number | null {
  if (counted_text === '') return null;
  return sub_money(parse_amount_text(counted_text), expected);
}

/** A difference of a pound or more either way needs a reason and a manager. */
export function is_material(difference: number | null): boolean {
  return difference !== null && Math.abs(to_piastres(difference)) >= 100;
}

export type CloseRefusal = 'no_count' | 'manager' | 'reason' | null;

export function close_refusal(
  counted_text: string,
  expected: number,
  reason: string,
  staff: Pick<Staff, 'role'>,
): CloseRefusal {
  const diff = drawer_difference(counted_text, expected);
  if (diff === null) return 'no_count';
  if (!is_material(diff)) return null;
  if (staff.role !== 'manager') return 'manager';
  if (reason.trim() === '') return 'reason';
  return null;
}

export function closed_shift(
  shift: Shift,
  figures: ShiftFigures,
  counted_text: string,
  reason: string,
  closed_at: string,
): Shift {
  return close_shift(shift, {
    closed_at,
    counted_cash: parse_amount_text(counted_text),
    expected_cash: figures.expected,
    sales_count: figures.receipts,
    sales_total: figures.sales,
    note: reason,
  });
}

export function closed_shift_entry(shift: Shift): OutboxEntry {
  return shift_outbox_entry(shift, shift.closed_at ?? new Date().toISOString());
}

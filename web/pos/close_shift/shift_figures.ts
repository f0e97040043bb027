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
import { parse_number_text, round2 } from '../../shared/format';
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
  let cash_in = 0;
  let change_given = 0;
  let cash_refunds = 0;
  let receipts = 0;
  let sales = 0;
  const per_method: Record<Method, number> = { cash: 0, card: 0, instapay: 0, wallet: 0 };
  for (const r of records) {
    if (r.kind === 'refund') {
      cash_refunds += r.paid;
      continue;
    }
    if (r.kind !== 'sale') continue;
    for (const p of r.payments ?? []) {
      if (p.method === 'cash') cash_in += p.amount;
      if ((METHODS as readonly string[]).includes(p.method)) per_method[p.method as Method] += p.amount;
    }
    if (is_settle_record(r)) continue;
    if (r.paid > r.total) change_given += r.paid - r.total;
    if (!r.refunded) {
      receipts += 1;
      sales += r.total;
    }
  }
  for (const m of METHODS) per_method[m] = round2(per_method[m]);
  cash_in = round2(cash_in);
  change_given = round2(change_given);
  cash_refunds = round2(cash_refunds);
  const expected = round2(opening_cash + cash_in - change_given - cash_refunds);
  return { cash_in, change_given, cash_refunds, expected, receipts, sales: round2(sales), per_method };
}

/** counted − expected in rounded pounds, or null while nothing is typed. */
export function drawer_difference(counted_text: string, expected: number): number | null {
  if (counted_text === '') return null;
  return round2(parse_number_text(counted_text) - expected);
}

/** A difference of a pound or more either way needs a reason and a manager. */
export function is_material(difference: number | null): boolean {
  return difference !== null && Math.abs(round2(difference)) >= 1;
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
    counted_cash: parse_number_text(counted_text),
    expected_cash: figures.expected,
    sales_count: figures.receipts,
    sales_total: figures.sales,
    note: reason,
  });
}

export function closed_shift_entry(shift: Shift): OutboxEntry {
  return shift_outbox_entry(shift, shift.closed_at ?? new Date().toISOString());
}

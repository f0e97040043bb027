// Receipts history: which records show, what a refund and a balance collection make.
import {
  balance_due,
  is_settle_record,
  make_refund,
  make_settle_record,
  make_settlement,
  settle_outbox_entry,
  with_collected,
  type OutboxEntry,
  type Payment,
  type Sale,
  type Settlement,
  type SettleRecord,
  type Staff,
} from '../records';
import type { Method } from '../payment/tenders';

export { balance_due, is_settle_record, refund_amount, refund_outbox_entry } from '../records';

export const HISTORY_WINDOW_MS = 2_592_000_000;
export const HISTORY_LIMIT = 200;

export function history_since(now: number): string {
  return new Date(now - HISTORY_WINDOW_MS).toISOString();
}

/** Newest first, 200 records, SettleRecords counted but not shown. */
export function history_rows(records: readonly (Sale | SettleRecord)[]): Sale[] {
  const sorted = [...records].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  return sorted.slice(0, HISTORY_LIMIT).filter((r) => !is_settle_record(r));
}

export function can_collect(sale: Sale): boolean {
  return sale.kind === 'sale' && !sale.refunded && balance_due(sale) > 0;
}

export function can_refund(sale: Sale, staff: Pick<Staff, 'role'> | null): boolean {
  return staff?.role === 'manager' && sale.kind === 'sale' && !sale.refunded && !is_settle_record(sale);
}

/** A refund is always whole and always in cash, and belongs to the shift it is made in. */
export const build_refund = make_refund;

const ARABIC_METHOD_LABELS: Record<string, Method> = {
  كاش: 'cash',
  كارت: 'card',
  إنستاباي: 'instapay',
  محفظة: 'wallet',
};

/** The prompt's answer as a method; anything unknown counts as cash. */
export function method_from_answer(answer: string): Method {
  const trimmed = answer.trim();
  const lower = trimmed.toLowerCase();
  if (lower === 'cash' || lower === 'card' || lower === 'instapay' || lower === 'wallet') return lower;
  return ARABIC_METHOD_LABELS[trimmed] ?? 'cash';
}

export interface Collection {
  payment: Payment;
  updated: Sale;
  settle_record: SettleRecord;
  settlement: Settlement;
  entry: OutboxEntry;
}

/** The whole balance at once: there is no partial collection. */
export function build_collection(
  sale: Sale,
  make: { payment_id: string; method: Method; at: string; shift_id: string },
): Collection {
  const payment: Payment = {
    id: make.payment_id,
    method: make.method,
    amount: balance_due(sale),
    at: make.at,
  };
  const updated = with_collected(sale, payment);
  const settle_record = make_settle_record(updated, payment, make.shift_id);
  const settlement = make_settlement(sale.id, payment);
  return { payment, updated, settle_record, settlement, entry: settle_outbox_entry(settlement) };
}

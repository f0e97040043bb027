// The payment dialog's arithmetic: what is tendered, what remains, when change is given and when
// the sale may be saved. Kept apart from the dialog so the tender sequences are tested as tables.
import type { Payment } from '../records';
import { get_lang, text_in, type Lang } from '../../shared/i18n';
import { format_money } from '../../shared/format';
import {
  plain_amount,
  read_amount_text,
  sub_money,
  sum_money,
  to_piastres,
  to_pounds,
} from '../../shared/money';

export { plain_amount } from '../../shared/money';

export type Method = 'cash' | 'card' | 'instapay' | 'wallet';
export const METHODS: readonly Method[] = ['cash', 'card', 'instapay', 'wallet'];

export interface TenderState {
  tendered: number;
  remaining: number;
  change_allowed: boolean;
  /** An excess that no cash tender can explain as change. */
  excess_blocked: boolean;
  can_save: boolean;
  /** The deposit hint: something is due, something is paid, but nobody is named. */
  show_deposit_hint: boolean;
  row: 'remaining' | 'change' | 'paid';
}

export function tender_state(total: number, tenders: readonly Payment[], has_customer: boolean): TenderState {
  const tendered = sum_money(tenders.map((t) => t.amount));
  const remaining = sub_money(total, tendered);
  const change_allowed = tenders.some((t) => t.method === 'cash') && tendered > total;
  const excess_blocked = remaining < 0 && !change_allowed;
  const can_save = (tendered >= total || (tendered > 0 && has_customer)) && !excess_blocked;
  const show_deposit_hint = remaining > 0 && tendered > 0 && !has_customer;
  const row = remaining > 0 ? 'remaining' : change_allowed ? 'change' : 'paid';
  return { tendered, remaining, change_allowed, excess_blocked, can_save, show_deposit_hint, row };
}

/** No single tender above this, whatever the total (1,000,000 EGP). */
export const MAX_TENDER_PIASTRES = 100_000_000;
/** Nor above this many times the total: a slip of the finger, not a payment. */
export const MAX_TENDER_TIMES_TOTAL = 1000;

/**
 * Why the amount box's text cannot be a tender, or null when it can (or holds nothing, which a
 * tap ignores without a word). Mistyped and absurd amounts are refused before they reach a sale.
 */
export type AmountRefusal = { kind: 'not_a_number' } | { kind: 'too_large'; max: number } | null;

export function amount_refusal(total: number, amount_text: string): AmountRefusal {
  const r = read_amount_text(amount_text);
  if (r.kind === 'empty') return null;
  if (r.kind === 'unreadable') return { kind: 'not_a_number' };
  const max = Math.min(MAX_TENDER_PIASTRES, Math.max(0, to_piastres(total)) * MAX_TENDER_TIMES_TOTAL);
  if (r.kind === 'too_large' || r.piastres > max) return { kind: 'too_large', max: to_pounds(max) };
  return null;
}

export function amount_refusal_text(refusal: NonNullable<AmountRefusal>, lang: Lang = get_lang()): string {
  if (refusal.kind === 'not_a_number') {
    return text_in(
      lang,
      'المبلغ ده مش رقم. اكتب المبلغ بالأرقام.',
      'That amount is not a number. Type it in digits.',
    );
  }
  const max = format_money(refusal.max, lang);
  return text_in(lang, `المبلغ كبير أوي. أقصى مبلغ ${max}.`, `That amount is too large. At most ${max}.`);
}

/**
 * A tap on a method tile. Returns the new tenders and the new amount box text, or null when the
 * box holds nothing above 0 or an amount `amount_refusal` refuses.
 */
export function add_tender(
  total: number,
  tenders: readonly Payment[],
  amount_text: string,
  method: Method,
  make: { id: string; at: string },
): { tenders: Payment[]; amount_text: string } | null {
  if (amount_refusal(total, amount_text)) return null;
  const r = read_amount_text(amount_text);
  if (r.kind !== 'amount' || !(r.piastres > 0)) return null;
  const amount = to_pounds(r.piastres);
  const before = tender_state(total, tenders, false).remaining;
  const payment: Payment = { id: make.id, method, amount, at: make.at };
  const rest = sub_money(before, amount);
  return { tenders: [...tenders, payment], amount_text: rest > 0 ? plain_amount(rest) : '' };
}

export function remove_tender(tenders: readonly Payment[], id: string): Payment[] {
  return tenders.filter((t) => t.id !== id);
}

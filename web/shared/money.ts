// Money. Records keep amounts as numbers of Egyptian pounds with at most two decimals (the wire
// format); every sum, difference and share is worked out here in whole piastres, so that 0.1 + 0.2
// is 0.3 and a typed 10.004 never reaches a record. Amounts read from records already stored are
// taken as they are: nothing here writes back what it reads.
import { latin_digits } from './digits';

export const PIASTRES_PER_POUND = 100;

/** Whole piastres stay exact integers up to here; a typed amount beyond it is refused. */
export const MAX_PIASTRES = Number.MAX_SAFE_INTEGER;

/**
 * An amount in pounds as whole piastres. Halves go up (towards +infinity) and the product is taken
 * in binary floating point, so 1.005 gives 100; any amount that already has two decimals is exact.
 */
export function to_piastres(pounds: number): number {
  // "+ 0" folds a negative zero into zero.
  return Math.round(pounds * PIASTRES_PER_POUND) + 0;
}

export function to_pounds(piastres: number): number {
  return piastres / PIASTRES_PER_POUND;
}

/** The number rounded to two decimals, halves up (2.675 gives 2.68, 1.005 gives 1). */
export function round2(n: number): number {
  return to_pounds(to_piastres(n));
}

/** The sum of amounts in pounds, added as whole piastres. */
export function sum_money(amounts: Iterable<number>): number {
  let p = 0;
  for (const a of amounts) p += to_piastres(a);
  return to_pounds(p);
}

export function add_money(a: number, b: number): number {
  return to_pounds(to_piastres(a) + to_piastres(b));
}

/** a − b. */
export function sub_money(a: number, b: number): number {
  return to_pounds(to_piastres(a) - to_piastres(b));
}

/** A line's amount: the unit price in piastres times the quantity, rounded to the piastre. */
export function line_money(unit_price: number, qty: number): number {
  return to_pounds(Math.round(to_piastres(unit_price) * qty) + 0);
}

/**
 * `percent` % of an amount, rounded to the piastre with halves up. The percent is taken to two
 * decimals, so the product is one of whole numbers and the half is exact.
 */
export function percent_of(amount: number, percent: number): number {
  const hundredths = Math.round(percent * 100);
  return to_pounds(Math.round((to_piastres(amount) * hundredths) / 10_000) + 0);
}

/** A plain decimal text such as 125.5 (no grouping, Latin digits), for a box to start with. */
export function plain_amount(pounds: number): string {
  return String(round2(pounds));
}

// ---- typed text ---------------------------------------------------------------------------

/**
 * The digits and points of a typed text: Arabic-Indic and Persian digits as Latin ones, the
 * Arabic decimal separator (U+066B) as "."; every other character is dropped, among them the
 * group separators "," and "٬" (U+066C), blanks and the minus sign.
 */
function number_chars(text: string): string {
  return latin_digits(text)
    .replace(/\u066b/g, '.')
    .replace(/[^0-9.]/g, '');
}

/**
 * The number typed in a text, never negative; 0 when there is none or it is not a number (two
 * points). Not rounded: for counts and percentages. Amounts are read with `parse_amount_text`.
 */
export function parse_number_text(text: string): number {
  const plain = number_chars(text);
  if (plain === '') return 0;
  const n = Number(plain);
  return Number.isFinite(n) ? n : 0;
}

export type AmountReading =
  | { kind: 'amount'; piastres: number }
  /** Nothing but blanks. */
  | { kind: 'empty' }
  /** Text without a readable number: letters only, two points, a lone point. */
  | { kind: 'unreadable' }
  /** More than whole piastres keep exact. */
  | { kind: 'too_large' };

/**
 * A typed amount in whole piastres, rounded at input: the third decimal and beyond round the
 * typed digits themselves, halves up (10.004 is 1000, 10.005 is 1001). The characters are read as
 * `parse_number_text` reads them, so "," and "٬" group thousands ("1,234.5" is 123450) and "-5"
 * is 5.
 */
export function read_amount_text(text: string): AmountReading {
  if (text.trim() === '') return { kind: 'empty' };
  const plain = number_chars(text);
  const m = /^(\d*)(?:\.(\d*))?$/.exec(plain);
  if (!m || (m[1] === '' && (m[2] ?? '') === '')) return { kind: 'unreadable' };
  const whole = m[1].replace(/^0+/, '');
  const frac = m[2] ?? '';
  // Beyond 16 digits of pounds the piastres are past MAX_PIASTRES whatever follows.
  if (whole.length > 16) return { kind: 'too_large' };
  const cents = Number((frac + '00').slice(0, 2));
  const up = frac.length > 2 && frac.charCodeAt(2) >= 0x35 /* "5" */ ? 1 : 0;
  const piastres = Number(whole || '0') * PIASTRES_PER_POUND + cents + up;
  if (!Number.isSafeInteger(piastres)) return { kind: 'too_large' };
  return { kind: 'amount', piastres };
}

/** A typed amount in pounds with at most two decimals; 0 when the text holds no usable amount. */
export function parse_amount_text(text: string): number {
  const r = read_amount_text(text);
  return r.kind === 'amount' ? to_pounds(r.piastres) : 0;
}

// Small shared helpers: identifiers, hashes, money and numbers, receipt numbers, method labels,
// HTML escaping. Numbers follow a language: Arabic-Indic digits in Arabic. Rendering passes the
// language it draws in (see use_text); other callers get the page's language now.
import { get_lang, locale_of, text_in, type Lang } from './i18n';
import { round2 } from './money';

// The money helpers live in ./money; these two stay reachable here with the other formatting.
export { parse_number_text, round2 } from './money';

// ---- identifiers and hashes ------------------------------------------------------------------

/** A version 4 UUID from the secure random source, lower-case, 36 characters. */
export function new_uuid(): string {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export async function sha256_hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (x) => x.toString(16).padStart(2, '0')).join('');
}

export function hash_pin(tenant_id: string, staff_id: string, pin: string): Promise<string> {
  return sha256_hex(`${tenant_id}:${staff_id}:${pin}`);
}

// ---- numbers and money -----------------------------------------------------------------------

const formatters = new Map<string, Intl.NumberFormat>();

function number_format(locale: string): Intl.NumberFormat {
  let f = formatters.get(locale);
  if (!f) {
    f = new Intl.NumberFormat(locale, {
      useGrouping: true,
      minimumFractionDigits: 0,
      maximumFractionDigits: 2,
    });
    formatters.set(locale, f);
  }
  return f;
}

// A finite number shown without a non-zero digit is a zero, whatever sign the engine gave it.
const NONZERO_DIGIT = /[1-9\u0661-\u0669]/;

export function format_number(n: number, lang: Lang = get_lang()): string {
  const f = number_format(locale_of(lang));
  const text = f.format(n);
  if (Number.isFinite(n) && !NONZERO_DIGIT.test(text)) return f.format(0);
  return text;
}

export function format_money(amount: number, lang: Lang = get_lang()): string {
  return format_number(round2(amount), lang) + ' ' + text_in(lang, 'ج', 'EGP');
}

// ---- receipts and labels ---------------------------------------------------------------------

export function format_receipt_no(device_id: string, counter: number): string {
  return device_id.slice(0, 4).toUpperCase() + '-' + String(counter).padStart(5, '0');
}

export const METHOD_LABELS: Readonly<Record<string, { ar: string; en: string }>> = {
  cash: { ar: 'كاش', en: 'Cash' },
  card: { ar: 'كارت', en: 'Card' },
  instapay: { ar: 'إنستاباي', en: 'InstaPay' },
  wallet: { ar: 'محفظة', en: 'Wallet' },
};

export function get_method_label(method: string, lang: Lang = get_lang()): string {
  const label = Object.hasOwn(METHOD_LABELS, method) ? METHOD_LABELS[method] : undefined;
  return label ? text_in(lang, label.ar, label.en) : method;
}

const HTML_ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escape_html(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}

// ---- dates -----------------------------------------------------------------------------------

/**
 * An ISO time as local text in the current locale, with the parts the caller names (for example
 * { weekday: 'short', hour: 'numeric', minute: '2-digit' }). An unreadable time gives "".
 */
export function format_date(
  iso: string,
  options: Intl.DateTimeFormatOptions,
  lang: Lang = get_lang(),
): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const date = new Date(t);
  // Without a part named, toLocaleString adds both date and time, which a formatter does not.
  if (!DATE_PARTS.some((part) => options[part] !== undefined))
    return date.toLocaleString(locale_of(lang), options);
  return date_formatter(locale_of(lang), options).format(date);
}

const DATE_PARTS = [
  'weekday',
  'year',
  'month',
  'day',
  'dayPeriod',
  'hour',
  'minute',
  'second',
  'fractionalSecondDigits',
  'dateStyle',
  'timeStyle',
] as const satisfies ReadonlyArray<keyof Intl.DateTimeFormatOptions>;

// toLocaleString builds a formatter at every call (about 0.3 ms in the web view): a list of 40
// chats' dates took 16 ms of a frame. Callers use a few fixed sets of options.
const date_formatters = new Map<string, Intl.DateTimeFormat>();

function date_formatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = locale + JSON.stringify(options);
  let f = date_formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    date_formatters.set(key, f);
  }
  return f;
}

export function format_time(iso: string, lang: Lang = get_lang()): string {
  return format_date(iso, { hour: 'numeric', minute: '2-digit' }, lang);
}

export function format_date_time(iso: string, lang: Lang = get_lang()): string {
  return format_date(
    iso,
    {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
    },
    lang,
  );
}

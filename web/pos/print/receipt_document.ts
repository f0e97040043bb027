import type { CartLine, Payment, ReceiptSettings, Sale } from '../records';
import { get_lang, get_locale, pick_text } from '../../shared/i18n';
import { escape_html, format_money, format_number, get_method_label } from '../../shared/format';
import { line_money, sub_money } from '../../shared/money';

/** The fields of a Sale-shaped record that a print reads. */
export type PrintRecord = Pick<Sale, 'at' | 'note' | 'receipt_no' | 'kind' | 'items'> &
  Partial<
    Pick<
      Sale,
      | 'subtotal'
      | 'discount'
      | 'total'
      | 'paid'
      | 'payments'
      | 'later'
      | 'staff_name'
      | 'customer_name'
      | 'phone'
    >
  >;

export interface PrintShop {
  name: string;
  phone?: string;
  website?: string;
}

export interface PrintOptions {
  width?: number;
  kitchen?: boolean;
}

/** The maker's web address on the brand line of every print. */
export const MAKER_WEB_ADDRESS = 'tavrin.app';

export const DEFAULT_PAPER_MM = 80;

export const ORDER_LABEL_PATTERN = /^(?:ترابيزة|تيك أواي|صالة|دليفري|Table|Takeaway|Dine-in|Delivery)[^·]*/;

/** The paper width: the option, else the settings, else 80 mm (an unusable width counts as none). */
export function paper_width(options: PrintOptions, settings: ReceiptSettings | null): number {
  for (const w of [options.width, settings?.width]) {
    const n = Number(w);
    if (w !== undefined && w !== null && Number.isFinite(n) && n > 6) return n;
  }
  return DEFAULT_PAPER_MM;
}

/** A line's name without the parenthesised options, which then print on lines of their own. */
export function strip_option_suffix(line: Pick<CartLine, 'name' | 'mods'>): string {
  if (!line.mods || line.mods.length === 0) return line.name;
  return line.name.replace(/\s*\([^()]*\)\s*$/, '');
}

export interface SplitNote {
  label: string | null;
  rest: string;
}

/** The order label at the start of a note and what remains of the note after it. */
export function split_order_note(note: string | undefined): SplitNote {
  const text = note ?? '';
  const m = ORDER_LABEL_PATTERN.exec(text);
  if (!m) return { label: null, rest: text };
  return { label: m[0].trim(), rest: text.slice(m[0].length).replace(/^\s*·\s*/, '') };
}

export function print_date_text(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  return new Intl.DateTimeFormat(get_locale(), {
    day: 'numeric',
    month: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  }).format(d);
}

function site_text(website: string): string {
  return website.replace(/^https?:\/\//i, '');
}

// The body is (W − 6) mm on paper as wide as the view. The program's print view lays the page out a
// little narrower than the paper and scales it up, so a fixed width would overflow there: to the
// left in Arabic, where it is cut, and to the right in English, where the print shrinks it. An
// auto width with the 3 mm margins fills what there is, centred in both directions; long words
// (a name without blanks) break inside the body instead of widening the page.
function style_sheet(w: number, height_mm: number, logo_filter: boolean): string {
  const small = w === 58;
  const px = (a: number, b: number) => (small ? a : b) + 'px';
  return `@page { size: ${w}mm ${height_mm}mm; margin: 0 }
* { box-sizing: border-box }
html, body { -webkit-print-color-adjust: exact; print-color-adjust: exact }
body { width: auto; max-width: ${w - 6}mm; margin: 0 3mm; overflow-wrap: anywhere; word-break: break-word; line-height: 1.45; font-family: Tahoma, "Segoe UI", Arial, "Noto Sans Arabic", "Noto Naskh Arabic", sans-serif; color: #000; font-size: ${px(11, 12)} }
.s { font-size: ${px(10, 11)} }
.c { text-align: center }
.b { font-weight: 700 }
.hd { text-align: center; padding: 4px 0 2px }
.hd img { max-width: 70%; max-height: 22mm; object-fit: contain;${logo_filter ? ' filter: grayscale(1) contrast(1.3);' : ''} margin-bottom: 4px }
.hd h1 { margin: 0 0 2px; letter-spacing: .2px; font-size: ${px(15, 18)} }
.tag { margin: 6px 0 4px; padding: 3px 0; border-top: 2px solid #000; border-bottom: 2px solid #000; text-align: center; font-weight: 700; letter-spacing: .5px }
table { width: 100%; border-collapse: collapse }
.meta td { padding: 1px 0; vertical-align: top }
.meta td:last-child { text-align: end; font-weight: 700 }
hr { border: 0; border-top: 1px dashed #000; margin: 6px 0 }
.it { padding: 3px 0 }
.it + .it { border-top: 1px dotted #999 }
.nm { font-weight: 700 }
.md { padding-inline-start: 10px; display: flex; justify-content: space-between; font-size: ${px(10, 11)} }
.ln { display: flex; justify-content: space-between; margin-top: 1px }
.md span, .ln span, .ln b, .grand span { min-width: 0 }
.ln span { color: #333 }
.tot td { padding: 1px 0 }
.tot td:last-child { text-align: end }
.grand { margin: 5px 0; padding: 5px 6px; background: #000; color: #fff; display: flex; justify-content: space-between; font-weight: 700; font-size: ${px(14, 16)}; -webkit-print-color-adjust: exact; print-color-adjust: exact }
.foot { text-align: center; margin-top: 6px }
.brand { text-align: center; font-size: 9px; color: #555; margin: 8px 0 4px }
.kl { margin: 4px 0; padding: 6px; background: #000; color: #fff; text-align: center; font-weight: 700; font-size: ${px(17, 20)}; -webkit-print-color-adjust: exact; print-color-adjust: exact }
.ki { padding: 5px 0; border-bottom: 1px dashed #000; font-size: ${px(14, 16)} }
.ki b { font-size: ${px(16, 18)} }
.km { font-weight: 700; padding-inline-start: 14px; font-size: ${px(13, 14)} }
.kn { margin-top: 6px; padding: 5px; border: 2px solid #000; font-weight: 700 }`;
}

const e = (t: unknown) => escape_html(String(t ?? ''));
const ltr = (t: unknown) => `<span dir="ltr">${e(t)}</span>`;
const row = (label: string, value: string, cls = '') =>
  `<tr${cls ? ` class="${cls}"` : ''}><td>${label}</td><td>${value}</td></tr>`;

function kitchen_body(record: PrintRecord, shop: PrintShop, date: string, split: SplitNote): string {
  const out: string[] = [];
  out.push(`<div class="c b" style="font-size:14px">${e(shop.name)}</div>`);
  out.push(
    `<div class="kl">${split.label !== null ? e(split.label) : pick_text('تذكرة تحضير', 'Kitchen ticket')}</div>`,
  );
  out.push(`<div class="c s">${e(date)} · ${pick_text('رقم', 'No.')} ${e(record.receipt_no)}</div>`);
  out.push('<hr>');
  for (const it of record.items ?? []) {
    let block = `<div class="ki"><b>${e(format_number(Number(it.qty)))}×</b> ${e(strip_option_suffix(it))}`;
    for (const m of it.mods ?? []) block += `<div class="km">← ${e(m.name)}</div>`;
    if (it.note) block += `<div class="km">⚠ ${e(it.note)}</div>`;
    out.push(block + '</div>');
  }
  if (split.rest.trim() !== '') out.push(`<div class="kn">${e(split.rest)}</div>`);
  return out.join('');
}

function receipt_body(
  record: PrintRecord,
  shop: PrintShop,
  settings: ReceiptSettings | null,
  date: string,
  split: SplitNote,
): string {
  const refund = record.kind === 'refund';
  const money = (n: unknown) => e(format_money(Number(n ?? 0)));
  const logo = settings?.logo_data || settings?.logo_url || null;
  const phone = settings?.phone || shop.phone || null;
  const out: string[] = [];

  let head = '<div class="hd">';
  if (logo) head += `<img src="${e(logo)}" alt="">`;
  head += `<h1>${e(shop.name)}</h1>`;
  if (settings?.address) head += `<div class="s">${e(settings.address)}</div>`;
  if (phone) head += `<div class="s" dir="ltr">${e(phone)}</div>`;
  if (settings?.tax_no)
    head += `<div class="s">${pick_text('الرقم الضريبي', 'Tax no.')}: ${ltr(settings.tax_no)}</div>`;
  if (settings?.commercial_reg)
    head += `<div class="s">${pick_text('سجل تجاري', 'C.R.')}: ${ltr(settings.commercial_reg)}</div>`;
  out.push(head + '</div>');

  out.push(
    `<div class="tag">${refund ? pick_text('فاتورة مرتجع', 'REFUND') : pick_text('فاتورة بيع', 'SALES RECEIPT')}</div>`,
  );

  let meta = '<table class="meta">';
  meta += row(pick_text('رقم الفاتورة', 'Receipt no.'), ltr(record.receipt_no));
  meta += row(pick_text('التاريخ', 'Date'), e(date));
  meta += row(pick_text('الكاشير', 'Cashier'), e(record.staff_name));
  if (split.label !== null) meta += row(pick_text('الطلب', 'Order'), e(split.label));
  if (record.customer_name) {
    meta += row(
      pick_text('العميل', 'Customer'),
      e(record.customer_name) + (record.phone ? ' · ' + ltr(record.phone) : ''),
    );
  }
  out.push(meta + '</table>', '<hr>');

  for (const it of record.items ?? []) {
    const qty = Number(it.qty);
    const unit = Number(it.unit_price);
    let block = `<div class="it"><div class="nm">${e(strip_option_suffix(it))}</div>`;
    for (const m of it.mods ?? []) {
      const price = Number(m.price);
      block += `<div class="md"><span>+ ${e(m.name)}</span><span>${price !== 0 ? money(price) : ''}</span></div>`;
    }
    if (it.note) block += `<div class="md"><span>${e(it.note)}</span></div>`;
    block += `<div class="ln"><span>${e(format_number(qty))} × ${money(unit)}</span><b>${money(line_money(unit, qty))}</b></div>`;
    out.push(block + '</div>');
  }
  out.push('<hr>');

  const total = Number(record.total ?? 0);
  const paid = Number(record.paid ?? 0);
  const discount = Number(record.discount ?? 0);
  const count = (record.items ?? []).reduce((sum, it) => sum + Number(it.qty), 0);
  let tot = '<table class="tot">';
  tot += row(pick_text('عدد الأصناف', 'Items'), e(format_number(count)));
  if (discount !== 0) {
    tot += row(pick_text('الإجمالي قبل الخصم', 'Subtotal'), money(record.subtotal));
    tot += row(pick_text('الخصم', 'Discount'), '-' + money(discount));
  }
  out.push(tot + '</table>');
  out.push(
    `<div class="grand"><span>${refund ? pick_text('المرتجع', 'Refund') : pick_text('الإجمالي', 'Total')}</span><span>${money(total)}</span></div>`,
  );

  let pay = '<table class="tot">';
  for (const p of record.payments ?? []) pay += row(e(get_method_label(p.method)), money(p.amount));
  // A refund carries its sale's collected balances as they stood; it did not collect them.
  const later: readonly Payment[] = refund ? [] : (record.later ?? []);
  for (const p of later) {
    pay += row(
      `${e(get_method_label(p.method))} (${pick_text('تحصيل الباقي', 'balance paid')})`,
      money(p.amount),
    );
  }
  const change = sub_money(paid, total);
  if (change > 0) pay += row(pick_text('الباقي للعميل', 'Change'), money(change), 'b');
  const due = sub_money(total, paid);
  if (due > 0) pay += row(pick_text('الباقي على العميل', 'Balance due'), money(due), 'b');
  out.push(pay + '</table>');

  if (split.rest.trim() !== '') out.push('<hr>', `<div class="s">${e(split.rest)}</div>`);
  out.push('<hr>');

  let foot = '<div class="foot">';
  if (settings?.footer) foot += `<div class="s">${e(settings.footer)}</div>`;
  foot += `<div class="b" style="margin-top:3px">${pick_text('شكرًا لزيارتك', 'Thank you for your visit')}</div>`;
  if (shop.website) foot += `<div class="s" dir="ltr">${e(site_text(shop.website))}</div>`;
  out.push(foot + '</div>');
  return out.join('');
}

/**
 * The whole print document. `height_mm` is the paper length: the printer first lays the document
 * out to measure it, then prints it on one strip of exactly that length. Without `logo_filter` the
 * logo is drawn as given (the program hands in a copy it greyed itself).
 */
export function build_receipt_document(
  record: PrintRecord,
  shop: PrintShop,
  options: PrintOptions,
  settings: ReceiptSettings | null,
  height_mm = 297,
  logo_filter = true,
): string {
  const w = paper_width(options, settings);
  const lang = get_lang() === 'en' ? 'en' : 'ar';
  const date = print_date_text(record.at);
  const split = split_order_note(record.note);
  const body = options.kitchen
    ? kitchen_body(record, shop, date, split)
    : receipt_body(record, shop, settings, date, split);
  return (
    '<!doctype html>' +
    `<html lang="${lang}" dir="${lang === 'ar' ? 'rtl' : 'ltr'}">` +
    `<head><meta charset="utf-8"><style>${style_sheet(w, height_mm, logo_filter)}</style></head>` +
    `<body>${body}<div class="brand">Tavrin POS · ${e(MAKER_WEB_ADDRESS)}</div></body></html>`
  );
}

// Orders customers placed on WhatsApp or the shop's website, as the dialog shows and prints them.
// Everything here comes from strangers: a field may be missing, of another kind, or a text made to
// look like markup. Nothing is trusted as it comes: amounts and quantities are read as numbers
// (never joined as texts), texts stay texts, and an entry that is not an order at all is left out.
import type { CartLine, Catalog, OnlineOrder } from '../records';
import type { PrintOptions, PrintRecord, PrintShop } from '../print';
import { latin_digits } from '../../shared/digits';
import { text_in, type Bilingual, type Lang } from '../../shared/i18n';

/** How far back the dialog looks: two days. */
export const ONLINE_ORDERS_WINDOW_MS = 172_800_000;

export const WEBSITE_NOTE: Bilingual = { ar: 'أوردر من الموقع', en: 'Website order' };
export const WHATSAPP_NOTE: Bilingual = { ar: 'أوردر من الواتساب', en: 'WhatsApp order' };
/** The name on every printed online order, in both languages. */
export const ONLINE_STAFF_NAME = 'تافرين';
const NOTE_SEPARATOR = ' · ';

/** The `since` of the request: now minus the window, as an ISO time. */
export function orders_since(now: number): string {
  return new Date(now - ONLINE_ORDERS_WINDOW_MS).toISOString();
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A number sent as a number or as a decimal text ("55", "155.00", "٥٥"); null for anything else
 * (missing, null, an empty or non-numeric text, an object, NaN, Infinity).
 */
export function read_number(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const text = latin_digits(value)
    .replace(/\u066b/g, '.')
    .trim();
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(text)) return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** A text field: a text as it is, a number written out, anything else as null. */
export function read_text(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

/** The entries of an answer that can be orders at all; the rest are left out. */
export function readable_orders(list: unknown): OnlineOrder[] {
  return Array.isArray(list) ? list.filter(is_object).map((o) => o as unknown as OnlineOrder) : [];
}

export interface OrderItemView {
  name: string;
  qty: number;
  unit_price: number;
}

/** The order's items that are objects, with their fields read; in the order's order. */
export function order_items(order: OnlineOrder): OrderItemView[] {
  const items: unknown = (order as unknown as Record<string, unknown>).items;
  if (!Array.isArray(items)) return [];
  return items.filter(is_object).map((it) => ({
    name: read_text(it.name) ?? '',
    qty: read_number(it.qty) ?? 0,
    unit_price: read_number(it.unit_price) ?? 0,
  }));
}

function field(order: OnlineOrder, name: string): unknown {
  return (order as unknown as Record<string, unknown>)[name];
}

export function is_website_order(order: OnlineOrder): boolean {
  return field(order, 'source') === 'website';
}

/** The order's total, or null when it has none that reads as a number ("—" on screen). */
export function order_total(order: OnlineOrder): number | null {
  return read_number(field(order, 'total'));
}

/** The customer's name; null when there is none (the dialog then says "Customer"). */
export function order_customer(order: OnlineOrder): string | null {
  return read_text(field(order, 'customer_name'));
}

/** The note printed with the order: where it came from, then its address and notes. */
export function order_note(order: OnlineOrder, lang: Lang): string {
  const origin = is_website_order(order) ? WEBSITE_NOTE : WHATSAPP_NOTE;
  const parts = [
    text_in(lang, origin.ar, origin.en),
    read_text(field(order, 'address')) ?? '',
    read_text(field(order, 'notes')) ?? '',
  ];
  return parts.filter((p) => p.trim() !== '').join(NOTE_SEPARATOR);
}

/** The Sale-shaped record an order prints as; nothing of it is stored. */
export function online_order_record(order: OnlineOrder, lang: Lang): PrintRecord & { id: string } {
  const id = read_text(field(order, 'id')) ?? '';
  const items: CartLine[] = order_items(order).map((it, i) => ({
    key: String(i),
    product_id: '',
    variant_id: null,
    name: it.name,
    qty: it.qty,
    unit_price: it.unit_price,
  }));
  const total = order_total(order) ?? 0;
  return {
    id: 'remote:' + id,
    kind: 'sale',
    receipt_no: id.slice(0, 8).toUpperCase(),
    items,
    subtotal: total,
    total,
    discount: 0,
    paid: 0,
    payments: [],
    customer_name: order_customer(order) ?? '',
    phone: read_text(field(order, 'phone')) ?? '',
    note: order_note(order, lang),
    staff_name: ONLINE_STAFF_NAME,
    at: read_text(field(order, 'created_at')) ?? '',
  };
}

/** The shop on an online order's print: the tenant's name and phone, no website. */
export function online_order_shop(cat: Catalog): PrintShop {
  return { name: cat.tenant?.name ?? '', phone: cat.tenant?.phone };
}

/** Only the tenant's industry decides: a restaurant prints a kitchen ticket, any other a receipt. */
export function online_order_print_options(cat: Catalog): PrintOptions {
  return { kitchen: cat.tenant?.industry === 'resto' };
}

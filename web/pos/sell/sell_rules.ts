// What the sell screen computes: the product list, what Enter in the search box does, cart line
// changes, totals with the cashier's discount limit, and the reserved-product rule. No React here.
import type { CartLine, Catalog, Product, Staff, Variant } from '../records';
import { digits_only, latin_digits } from '../../shared/digits';
import {
  line_money,
  parse_amount_text,
  parse_number_text,
  percent_of,
  sub_money,
  sum_money,
  to_piastres,
  to_pounds,
} from '../../shared/money';
import { price_value } from '../cart/cart_lines';

export const RESERVED_SKU_PREFIX = 'TAVRIN-';
export const MAX_PRODUCT_TILES = 300;
export const MAX_LINE_NOTE_CHARS = 200;
export const MIN_RESERVED_MOBILE_DIGITS = 10;
export const CASHIER_DISCOUNT_LIMIT = 0.1;

export function is_manager(staff: Pick<Staff, 'role'> | null | undefined): boolean {
  return staff?.role === 'manager';
}

/** Worked out once per catalogue. */
export interface CatalogIndex {
  variants_by_product: Map<string, Variant[]>;
  reserved_ids: Set<string>;
  categories: string[];
}

export function index_catalog(cat: Catalog): CatalogIndex {
  const variants_by_product = new Map<string, Variant[]>();
  for (const v of cat.variants ?? []) {
    const list = variants_by_product.get(v.product_id);
    if (list) list.push(v);
    else variants_by_product.set(v.product_id, [v]);
  }
  const reserved_ids = new Set<string>();
  const seen = new Set<string>();
  const categories: string[] = [];
  for (const p of cat.products ?? []) {
    if (typeof p.sku === 'string' && p.sku.startsWith(RESERVED_SKU_PREFIX)) reserved_ids.add(p.id);
    if (p.category && !seen.has(p.category)) {
      seen.add(p.category);
      categories.push(p.category);
    }
  }
  return { variants_by_product, reserved_ids, categories };
}

/** The products shown as tiles, in catalogue order, at most MAX_PRODUCT_TILES. */
export function list_products(
  products: readonly Product[],
  search: string,
  category: string | null,
): Product[] {
  const q = latin_digits(search.trim()).toLowerCase();
  const out: Product[] = [];
  for (const p of products) {
    if (category !== null && p.category !== category) continue;
    if (q && !product_matches(p, q)) continue;
    out.push(p);
    if (out.length >= MAX_PRODUCT_TILES) break;
  }
  return out;
}

interface SearchKeys {
  name_ar: string;
  name_en: string;
  sku: string | null;
  barcode: string | null;
}

// Each product's texts as the search reads them, worked out once per product object (a
// catalogue's products stay the same objects), not again on every keystroke.
const search_keys = new WeakMap<Product, SearchKeys>();

function keys_of(p: Product): SearchKeys {
  let k = search_keys.get(p);
  if (!k) {
    const read = (text: string | undefined) => latin_digits(text ?? '').toLowerCase();
    k = {
      name_ar: read(p.name_ar),
      name_en: read(p.name_en),
      sku: typeof p.sku === 'string' ? read(p.sku) : null,
      barcode: typeof p.barcode === 'string' ? latin_digits(p.barcode) : null,
    };
    search_keys.set(p, k);
  }
  return k;
}

/** `q` is trimmed, lower-cased and in Latin digits; names and codes are read the same way. */
function product_matches(p: Product, q: string): boolean {
  const k = keys_of(p);
  return k.name_ar.includes(q) || k.name_en.includes(q) || k.sku === q || k.barcode === q;
}

/** A scanned or typed code against a catalogue code: exact, whatever digits either was written in. */
function same_code(code: unknown, text: string): boolean {
  return typeof code === 'string' && latin_digits(code) === text;
}

/** The price a tile shows: null for no price and for one that cannot be charged ("—"). */
export function tile_price(p: Pick<Product, 'price'>): number | null {
  const v = price_value(p.price);
  return v !== null && Number.isFinite(v) ? v : null;
}

/** What Enter in the search box does. `clear` says whether the search text is emptied. */
export type SearchAction =
  | { kind: 'none'; clear: false }
  | { kind: 'add_variant'; product: Product; variant: Variant; clear: true }
  | { kind: 'missing_product'; clear: true }
  | { kind: 'tap'; product: Product; clear: true };

export function resolve_search(cat: Catalog, search: string, category: string | null): SearchAction {
  const text = latin_digits(search.trim());
  if (!text) return { kind: 'none', clear: false };
  const products = cat.products ?? [];
  const variant = (cat.variants ?? []).find((v) => same_code(v.barcode, text) || same_code(v.sku, text));
  if (variant) {
    const product = products.find((p) => p.id === variant.product_id);
    return product
      ? { kind: 'add_variant', product, variant, clear: true }
      : { kind: 'missing_product', clear: true };
  }
  const exact = products.find((p) => same_code(p.barcode, text) || same_code(p.sku, text));
  if (exact) return { kind: 'tap', product: exact, clear: true };
  const listed = list_products(products, text, category);
  if (listed.length === 1) return { kind: 'tap', product: listed[0], clear: true };
  return { kind: 'none', clear: false };
}

// ---- cart lines ----------------------------------------------------------------------------

/** Merges a freshly built line (without qty) into the cart: same key raises qty by 1. */
export function merge_line(cart: readonly CartLine[], line: Omit<CartLine, 'qty'>): CartLine[] {
  const at = cart.findIndex((l) => l.key === line.key);
  if (at < 0) return [...cart, { ...line, qty: 1 } as CartLine];
  return cart.map((l, i) => (i === at ? { ...l, qty: l.qty + 1 } : l));
}

export function increase_line(cart: readonly CartLine[], key: string): CartLine[] {
  return cart.map((l) => (l.key === key ? { ...l, qty: l.qty + 1 } : l));
}

/** "−" on a line. A cashier may not reduce what the kitchen already has. */
export function decrease_line(
  cart: readonly CartLine[],
  key: string,
  manager: boolean,
): { ok: true; cart: CartLine[] } | { ok: false; reason: 'sent' } {
  const line = cart.find((l) => l.key === key);
  if (!line) return { ok: true, cart: [...cart] };
  const sent = line.sent ?? 0;
  if (line.qty <= sent && !manager) return { ok: false, reason: 'sent' };
  if (line.qty <= 1) return { ok: true, cart: cart.filter((l) => l.key !== key) };
  const qty = line.qty - 1;
  const next: CartLine = { ...line, qty };
  const new_sent = Math.min(sent, qty);
  if (new_sent > 0) next.sent = new_sent;
  else delete next.sent;
  return { ok: true, cart: cart.map((l) => (l.key === key ? next : l)) };
}

export function set_line_note(cart: readonly CartLine[], key: string, text: string): CartLine[] {
  const note = text.slice(0, MAX_LINE_NOTE_CHARS);
  return cart.map((l) => (l.key === key ? { ...l, note } : l));
}

// ---- totals --------------------------------------------------------------------------------

/**
 * The discount in pounds for a typed value; the same expression serves the cashier's limit. It is
 * never negative and never more than a positive subtotal: nothing can be taken off a subtotal of
 * 0 or less, and a value that is negative or not a number takes nothing off.
 */
export function discount_amount(subtotal: number, value: number, percent: boolean): number {
  const base = Number.isFinite(subtotal) && subtotal > 0 ? subtotal : 0;
  const v = Number.isFinite(value) && value > 0 ? value : 0;
  const asked = percent ? percent_of(base, v) : v;
  return to_pounds(Math.min(to_piastres(base), to_piastres(asked)));
}

/** The largest discount a cashier may give on this subtotal (10 % through the percent rule). */
export function cashier_discount_cap(subtotal: number): number {
  return discount_amount(subtotal, CASHIER_DISCOUNT_LIMIT * 100, true);
}

/**
 * The discount box after a change. A typed percent sign ("%" or the Arabic "٪") selects percent
 * mode and leaves the box, so "10%" is 10 % whichever way the toggle stood.
 */
export function discount_field_change(typed: string): { text: string; percent: boolean } {
  const text = typed.replace(/[%\u066a]/g, '');
  return { text, percent: text !== typed };
}

export interface Totals {
  subtotal: number;
  discount: number;
  total: number;
  limit_exceeded: boolean;
}

export function compute_totals(
  cart: readonly CartLine[],
  discount_text: string,
  percent: boolean,
  manager: boolean,
): Totals {
  const subtotal = sum_money(cart.map((l) => line_money(l.unit_price, l.qty)));
  // A percent is a share, not an amount: it is read as typed and the discount is rounded after.
  const value = percent ? parse_number_text(discount_text) : parse_amount_text(discount_text);
  const discount = discount_amount(subtotal, value, percent);
  const total = sub_money(subtotal, discount);
  // Compared in whole piastres, not as a ratio: a rounded 10 % may sit just above 0.1 of the subtotal.
  const limit_exceeded =
    !manager && subtotal > 0 && to_piastres(discount) > to_piastres(cashier_discount_cap(subtotal));
  return { subtotal, discount, total, limit_exceeded };
}

/** Digits in any of the cashier's scripts count (the stored mobile keeps what was typed). */
export function digit_count(text: string): number {
  return digits_only(text).length;
}

/** True while a reserved product is in the cart without a usable company mobile. */
export function reserved_blocks(
  cart: readonly CartLine[],
  reserved_ids: Set<string>,
  mobile: string,
): boolean {
  if (!cart.some((l) => reserved_ids.has(l.product_id))) return false;
  return digit_count(mobile) < MIN_RESERVED_MOBILE_DIGITS;
}

export function has_customer(details: { name: string; mobile: string }): boolean {
  return details.name.trim() !== '' || details.mobile.trim() !== '';
}

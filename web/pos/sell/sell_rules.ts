// What the sell screen computes: the product list, what Enter in the search box does, cart line
// changes, totals with the cashier's discount limit, and the reserved-product rule. No React here.
import type { CartLine, Catalog, Product, Staff, Variant } from '../records';
import { parse_number_text, round2 } from '../../shared/format';
import { price_value } from '../cart/cart_lines';

export const RESERVED_SKU_PREFIX = 'TAVRIN-';
export const MAX_PRODUCT_TILES = 300;
export const MAX_LINE_NOTE_CHARS = 200;
export const MIN_RESERVED_MOBILE_DIGITS = 10;
export const CASHIER_DISCOUNT_LIMIT = 0.1;
const LIMIT_TOLERANCE = 1e-9;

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
  const q = search.trim().toLowerCase();
  const out: Product[] = [];
  for (const p of products) {
    if (category !== null && p.category !== category) continue;
    if (q && !product_matches(p, q)) continue;
    out.push(p);
    if (out.length >= MAX_PRODUCT_TILES) break;
  }
  return out;
}

function product_matches(p: Product, q: string): boolean {
  return (
    (p.name_ar ?? '').toLowerCase().includes(q) ||
    (p.name_en ?? '').toLowerCase().includes(q) ||
    (typeof p.sku === 'string' && p.sku.toLowerCase() === q) ||
    (typeof p.barcode === 'string' && p.barcode === q)
  );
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
  const text = search.trim();
  if (!text) return { kind: 'none', clear: false };
  const products = cat.products ?? [];
  const variant = (cat.variants ?? []).find((v) => v.barcode === text || v.sku === text);
  if (variant) {
    const product = products.find((p) => p.id === variant.product_id);
    return product
      ? { kind: 'add_variant', product, variant, clear: true }
      : { kind: 'missing_product', clear: true };
  }
  const exact = products.find((p) => p.barcode === text || p.sku === text);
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
  return round2(Math.min(base, percent ? (base * v) / 100 : v));
}

/** The largest discount a cashier may give on this subtotal (10 % through the percent rule). */
export function cashier_discount_cap(subtotal: number): number {
  return discount_amount(subtotal, round2(CASHIER_DISCOUNT_LIMIT * 100), true);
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
  const subtotal = round2(cart.reduce((s, l) => s + l.unit_price * l.qty, 0));
  const discount = discount_amount(subtotal, parse_number_text(discount_text), percent);
  const total = round2(subtotal - discount);
  // Compared in rounded pounds, not as a ratio: a rounded 10 % may sit just above 0.1 of the subtotal.
  const limit_exceeded =
    !manager && subtotal > 0 && discount > cashier_discount_cap(subtotal) + LIMIT_TOLERANCE;
  return { subtotal, discount, total, limit_exceeded };
}

export function digit_count(text: string): number {
  return text.replace(/[^0-9]/g, '').length;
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

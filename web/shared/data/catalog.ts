// The catalogue as the backend sends it to a paired device (tenant, device, staff, products and
// their options, tables, receipt settings) and the check that an answer can serve as one. Every
// window reads it from the store; the field names are the backend's wire format.

export interface Tenant {
  id: string;
  name: string;
  phone?: string;
  website?: string;
  industry?: string;
}

export interface Device {
  id: string;
  name: string;
}

export interface Staff {
  id: string;
  name: string;
  role: string;
  pin_hash: string;
}

export type Price = number | string | null;

export interface Product {
  id: string;
  name_ar: string;
  name_en?: string;
  sku?: string;
  barcode?: string;
  price: Price;
  category?: string;
  image?: string;
}

export interface Variant {
  id: string;
  product_id: string;
  name: string;
  price?: Price;
  sku?: string;
  barcode?: string;
  stock?: number;
}

export interface ModifierOption {
  id: string;
  name: string;
  price: number | string;
}

export interface ModifierGroup {
  id: string;
  name: string;
  options: ModifierOption[];
  product_ids: string[];
  categories: string[];
  sort: number;
  min_select: number;
  max_select: number;
}

export interface Table {
  id: string;
  name: string;
  area?: string;
  seats?: number;
}

export interface ReceiptSettings {
  logo_url?: string;
  phone?: string;
  address?: string;
  tax_no?: string;
  commercial_reg?: string;
  footer?: string;
  width?: number;
  logo_data?: string | null;
}

export interface ReceiptLogoCache {
  url: string;
  data: string;
}

export interface Catalog {
  tenant: Tenant;
  device: Device;
  staff: Staff[];
  products: Product[];
  variants: Variant[];
  modifiers?: ModifierGroup[];
  tables?: Table[];
  receipt?: ReceiptSettings | null;
  [other: string]: unknown;
}

// ---- reading an answer ----------------------------------------------------------------------

function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function has_text(o: Record<string, unknown>, field: string): boolean {
  return typeof o[field] === 'string';
}

/**
 * Why an answer cannot serve as the catalogue, or null when it can. The screens need the tenant,
 * the device and the three lists; the optional parts, when present, must have their kind.
 */
export function catalog_problem(answer: unknown): string | null {
  if (!is_object(answer)) return 'not an object';
  const tenant = answer.tenant;
  if (!is_object(tenant) || !has_text(tenant, 'id') || !has_text(tenant, 'name')) return 'tenant';
  const device = answer.device;
  if (!is_object(device) || !has_text(device, 'id')) return 'device';
  for (const list of ['staff', 'products', 'variants'] as const) {
    if (!Array.isArray(answer[list]) || !(answer[list] as unknown[]).every(is_object)) return list;
  }
  for (const list of ['modifiers', 'tables'] as const) {
    if (answer[list] !== undefined && !Array.isArray(answer[list])) return list;
  }
  if (answer.receipt !== undefined && answer.receipt !== null && !is_object(answer.receipt)) return 'receipt';
  return null;
}

export function is_catalog(answer: unknown): answer is Catalog {
  return catalog_problem(answer) === null;
}

// ---- prices -------------------------------------------------------------------------------------

/**
 * The largest price the till takes: beyond it an amount in piastres is no longer an exact whole
 * number, so nothing could be counted right.
 */
export const MAX_PRICE = Math.floor(Number.MAX_SAFE_INTEGER / 100);

const DECIMAL_TEXT = /^\s*\+?(\d+\.?\d*|\.\d+)\s*$/;

/**
 * A catalogue price as an amount: null when there is none (missing or null), NaN when something is
 * there that cannot be charged (a text that is not a decimal number, a negative or non-finite
 * number, one above MAX_PRICE, or any other kind), else the amount.
 */
export function price_amount(p: unknown): number | null {
  if (p === null || p === undefined) return null;
  let n = Number.NaN;
  if (typeof p === 'number') n = p;
  else if (typeof p === 'string' && DECIMAL_TEXT.test(p)) n = Number(p);
  return Number.isFinite(n) && n >= 0 && n <= MAX_PRICE ? n : Number.NaN;
}

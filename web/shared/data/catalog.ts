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

// ---- the screens' reader ----------------------------------------------------------------------

/** The kinds of entry the reader may leave out. */
export type EntryKind = 'staff' | 'products' | 'categories' | 'variants' | 'modifiers' | 'options' | 'tables';

export interface CatalogRead {
  /** The catalogue as the screens see it: only entries they can show and sell. */
  cat: Catalog;
  /** How many entries were left out, in all and by kind. */
  left_out: number;
  left_out_by: Record<EntryKind, number>;
}

type Entry = Record<string, unknown>;

/** Whether a price field has one of the kinds a price may have (its value may still be unusable). */
function is_price_kind(p: unknown): boolean {
  return p === null || p === undefined || typeof p === 'number' || typeof p === 'string';
}

const is_text = (v: unknown): v is string => typeof v === 'string';
const is_count = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function texts_present(e: Entry, fields: readonly string[]): boolean {
  for (const f of fields) if (typeof e[f] !== 'string') return false;
  return true;
}

/**
 * The entry without the optional fields whose kind is wrong; the same object when none is. The
 * optional fields only add to an entry (a search word, a picture, a heading), so the entry stays.
 */
function without_bad_fields(e: Entry, texts: readonly string[], counts: readonly string[] = []): Entry {
  let out: Entry | null = null;
  const drop = (f: string) => {
    out ??= { ...e };
    delete out[f];
  };
  for (const f of texts) if (e[f] !== undefined && !is_text(e[f])) drop(f);
  for (const f of counts) if (e[f] !== undefined && e[f] !== null && !is_count(e[f])) drop(f);
  return out ?? e;
}

function read_list<T>(list: unknown, read: (e: Entry) => T | null): { kept: T[]; dropped: number } {
  const kept: T[] = [];
  let dropped = 0;
  if (!Array.isArray(list)) return { kept, dropped };
  for (const e of list) {
    const r = is_object(e) ? read(e) : null;
    if (r === null) dropped += 1;
    else kept.push(r);
  }
  return { kept, dropped };
}

/** A group's count field: absent counts as 0; a number or a decimal text; anything else is wrong. */
function group_count(v: unknown): number | null {
  if (v === undefined || v === null) return 0;
  if (is_count(v)) return v;
  if (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
  return null;
}

function text_list(v: unknown): string[] | null {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) return null;
  return v.every(is_text) ? (v as string[]) : v.filter(is_text);
}

/**
 * The catalogue as the screens read it, or null when the answer cannot serve as one at all (see
 * `catalog_problem`). Entries that lack a field the screens need, or have it of the wrong kind,
 * are left out one by one and counted: staff without a text id, name or PIN hash; products without
 * a text id or Arabic name, or whose price is of no price kind; variants without a text id,
 * product id or name; option groups without a text id or name, or with lists or counts of the
 * wrong kind; options without a text id or name, or whose price cannot be charged; tables without
 * a text id or name. A product's category that is not a text is left out (the product stays,
 * under "All"). Optional fields of the wrong kind are dropped and their entry kept. A price that
 * cannot be charged stays as it is: the product shows and refuses to sell like one without price.
 * The answer itself is not changed: it is stored whole.
 */
export function read_catalog(answer: unknown): CatalogRead | null {
  if (catalog_problem(answer) !== null) return null;
  const a = answer as Entry;
  const by: Record<EntryKind, number> = {
    staff: 0,
    products: 0,
    categories: 0,
    variants: 0,
    modifiers: 0,
    options: 0,
    tables: 0,
  };

  const staff = read_list(a.staff, (e) => {
    if (!texts_present(e, ['id', 'name', 'pin_hash'])) return null;
    // Any role but "manager" is a cashier, so a role of another kind is read as none.
    return (is_text(e.role) ? e : { ...e, role: '' }) as unknown as Staff;
  });
  by.staff = staff.dropped;

  const products = read_list(a.products, (e) => {
    if (!texts_present(e, ['id', 'name_ar']) || !is_price_kind(e.price)) return null;
    let p = without_bad_fields(e, ['name_en', 'sku', 'barcode', 'image']);
    // A null category is none; any other kind that is not a text is a category left out.
    if (p.category !== undefined && !is_text(p.category)) {
      if (p.category !== null) by.categories += 1;
      p = p === e ? { ...e } : p;
      delete p.category;
    }
    return p as unknown as Product;
  });
  by.products = products.dropped;

  const variants = read_list(a.variants, (e) => {
    if (!texts_present(e, ['id', 'product_id', 'name']) || !is_price_kind(e.price)) return null;
    return without_bad_fields(e, ['sku', 'barcode'], ['stock']) as unknown as Variant;
  });
  by.variants = variants.dropped;

  const cat: Catalog = {
    ...(a as Catalog),
    tenant: without_bad_fields(a.tenant as Entry, ['phone', 'website', 'industry']) as unknown as Tenant,
    device: (is_text((a.device as Entry).name)
      ? a.device
      : { ...(a.device as Entry), name: '' }) as unknown as Device,
    staff: staff.kept,
    products: products.kept,
    variants: variants.kept,
  };

  if (a.modifiers !== undefined) {
    const groups = read_list(a.modifiers, (e) => {
      if (!texts_present(e, ['id', 'name'])) return null;
      const product_ids = text_list(e.product_ids);
      const categories = text_list(e.categories);
      const sort = group_count(e.sort);
      const min_select = group_count(e.min_select);
      const max_select = group_count(e.max_select);
      if (product_ids === null || categories === null) return null;
      if (sort === null || min_select === null || max_select === null) return null;
      if (e.options !== undefined && e.options !== null && !Array.isArray(e.options)) return null;
      const options = read_list(e.options, (o) => {
        if (!texts_present(o, ['id', 'name'])) return null;
        return Number.isNaN(price_amount(o.price)) ? null : (o as unknown as ModifierOption);
      });
      by.options += options.dropped;
      return {
        ...e,
        options: options.kept,
        product_ids,
        categories,
        sort,
        min_select,
        max_select,
      } as unknown as ModifierGroup;
    });
    by.modifiers = groups.dropped;
    cat.modifiers = groups.kept;
  }

  if (a.tables !== undefined) {
    const tables = read_list(a.tables, (e) =>
      texts_present(e, ['id', 'name'])
        ? (without_bad_fields(e, ['area'], ['seats']) as unknown as Table)
        : null,
    );
    by.tables = tables.dropped;
    cat.tables = tables.kept;
  }

  if (is_object(a.receipt)) {
    cat.receipt = without_bad_fields(
      a.receipt,
      ['logo_url', 'phone', 'address', 'tax_no', 'commercial_reg', 'footer'],
      ['width'],
    ) as ReceiptSettings;
  }

  const left_out = Object.values(by).reduce((s, n) => s + n, 0);
  return { cat, left_out, left_out_by: by };
}

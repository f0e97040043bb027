import type { CartLine, Catalog, LineOption, ModifierGroup, Price, Product, Variant } from '../records';
import { pick_text, type Bilingual } from '../../shared/i18n';
import { round2 } from '../../shared/money';
import { price_amount } from '../../shared/data/catalog';

/** A cart line as it comes from a product: the cart sets `qty` (and later `note`, `sent`). */
export type NewCartLine = Omit<CartLine, 'qty'>;

export type OrderTypeName = 'takeaway' | 'dine_in' | 'delivery';

/** The order types' names as pairs, for rendering in the language being drawn. */
export const ORDER_TYPE_TEXTS: Readonly<Record<OrderTypeName, Bilingual>> = {
  takeaway: { ar: 'تيك أواي', en: 'Takeaway' },
  dine_in: { ar: 'صالة', en: 'Dine-in' },
  delivery: { ar: 'دليفري', en: 'Delivery' },
};

export const ORDER_TYPE_LABELS: Record<OrderTypeName, () => string> = {
  takeaway: () => pick_text(ORDER_TYPE_TEXTS.takeaway.ar, ORDER_TYPE_TEXTS.takeaway.en),
  dine_in: () => pick_text(ORDER_TYPE_TEXTS.dine_in.ar, ORDER_TYPE_TEXTS.dine_in.en),
  delivery: () => pick_text(ORDER_TYPE_TEXTS.delivery.ar, ORDER_TYPE_TEXTS.delivery.en),
};

/** Tables, or a tenant that calls itself a restaurant. */
export function is_restaurant_mode(cat: Pick<Catalog, 'tables' | 'tenant'>): boolean {
  return (cat.tables?.length ?? 0) > 0 || cat.tenant?.industry === 'resto';
}

/** The groups offered for a product, by `sort` (equal sorts keep catalogue order). */
export function find_option_groups(cat: Pick<Catalog, 'modifiers'>, product: Product): ModifierGroup[] {
  const category = product.category ?? '';
  const kept = (cat.modifiers ?? []).filter(
    (g) =>
      (g.options?.length ?? 0) > 0 &&
      ((g.product_ids ?? []).includes(product.id) ||
        (category !== '' && (g.categories ?? []).includes(category))),
  );
  // Array.prototype.sort is stable, so equal sorts keep their catalogue order.
  return kept.sort((a, b) => Number(a.sort ?? 0) - Number(b.sort ?? 0));
}

/**
 * A catalogue price as a number: null when the price is missing, NaN when it is there but cannot
 * be charged (a text that is not a decimal number, a negative or non-finite amount).
 */
export function price_value(p: Price | undefined): number | null {
  return price_amount(p);
}

/** An option price as a number; options without a usable price add nothing they could not show. */
export function option_price(p: number | string | null | undefined): number {
  const v = price_value(p);
  return v === null ? 0 : v;
}

/**
 * The option part of a line key. A name is written alone unless it occurs in more than one of the
 * product's groups or holds the "+" that joins the parts: then its group's id comes first, so that
 * "Sugar: None + Ice: Extra" and "Sugar: Extra + Ice: None" stay two lines.
 */
export function option_key(mods: readonly LineOption[], groups: readonly ModifierGroup[] | null): string {
  const parts = mods.map((m) => {
    // Without the product's groups nothing tells whether a name recurs: every part names its group.
    if (groups === null) return m.group + ':' + m.name;
    const holders = groups.filter((g) => g.options.some((o) => o.name === m.name));
    if (holders.length <= 1 && !m.name.includes('+')) return m.name;
    const own = holders.find((g) => g.name === m.group) ?? groups.find((g) => g.name === m.group);
    return (own?.id ?? m.group) + ':' + m.name;
  });
  // Plain code-unit order, no locale rules.
  return parts.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).join('+');
}

/**
 * The cart line for a product, an optional variant and the chosen options; null when the product
 * cannot be priced (no price, or a price that is not a number). `groups` are the product's option
 * groups (find_option_groups): the key needs them to tell equal option names of two groups apart.
 * A caller with options but without the groups gets a key whose every option names its group.
 */
export function build_cart_line(
  product: Product,
  variant: Variant | null | undefined,
  mods: readonly LineOption[],
  groups?: readonly ModifierGroup[],
): NewCartLine | null {
  const variant_price = variant ? price_value(variant.price) : null;
  const base = variant_price !== null ? variant_price : price_value(product.price);
  if (base === null || !Number.isFinite(base)) return null;
  // An option that cannot be charged (or would take money off) makes the line unpriceable too.
  // The catalogue's prices may carry a third decimal: the sum is rounded, not each price.
  const prices = mods.map((m) => price_amount(m.price));
  if (prices.some((x) => x === null || !Number.isFinite(x))) return null;
  const extra = prices.reduce((sum: number, x) => sum + (x as number), 0);
  const unit_price = round2(base + extra);
  if (!Number.isFinite(unit_price)) return null;

  const id = variant ? variant.id : product.id;
  let name = product.name_ar;
  if (variant) name += ' · ' + variant.name;
  if (mods.length > 0) name += ' (' + mods.map((m) => m.name).join('، ') + ')';

  const line: NewCartLine = {
    key: id + '|' + option_key(mods, groups ?? (mods.length > 0 ? null : [])),
    product_id: product.id,
    variant_id: variant ? variant.id : null,
    name,
    unit_price,
  };
  if (mods.length > 0) line.mods = mods.map((m) => ({ ...m }));
  return line;
}

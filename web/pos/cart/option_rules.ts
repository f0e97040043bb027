import type { LineOption, ModifierGroup, Product, Variant } from '../records';
import { round2 } from '../../shared/money';
import { option_price, price_value } from './cart_lines';

/** Group id to the ids of the options chosen in it. */
export type Selection = Record<string, string[]>;

/** A required group with a single option starts with it chosen; every other group starts empty. */
export function initial_selection(groups: readonly ModifierGroup[]): Selection {
  const sel: Selection = {};
  for (const g of groups) {
    sel[g.id] = Number(g.min_select) >= 1 && g.options.length === 1 ? [g.options[0].id] : [];
  }
  return sel;
}

export function tap_option(sel: Selection, group: ModifierGroup, option_id: string): Selection {
  const chosen = sel[group.id] ?? [];
  const max = Number(group.max_select);
  let next: string[];
  if (chosen.includes(option_id)) next = chosen.filter((id) => id !== option_id);
  else if (max === 1) next = [option_id];
  else if (max > 0 && chosen.length >= max) return sel;
  else next = [...chosen, option_id];
  return { ...sel, [group.id]: next };
}

export function missing_groups(groups: readonly ModifierGroup[], sel: Selection): ModifierGroup[] {
  return groups.filter((g) => (sel[g.id] ?? []).length < Number(g.min_select));
}

/** Group order, then each group's own option order (not the order of the taps). */
export function chosen_options(groups: readonly ModifierGroup[], sel: Selection): LineOption[] {
  const out: LineOption[] = [];
  for (const g of groups) {
    const chosen = sel[g.id] ?? [];
    for (const o of g.options) {
      if (chosen.includes(o.id)) out.push({ group: g.name, name: o.name, price: option_price(o.price) });
    }
  }
  return out;
}

export function shown_total(
  product: Product,
  variant: Variant | null | undefined,
  chosen: readonly LineOption[],
): number {
  const raw = (variant ? price_value(variant.price) : null) ?? price_value(product.price) ?? 0;
  const base = Number.isFinite(raw) ? raw : 0;
  const total = round2(base + chosen.reduce((sum, o) => sum + o.price, 0));
  return Number.isFinite(total) ? total : base;
}

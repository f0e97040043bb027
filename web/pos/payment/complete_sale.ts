// Completing a sale: number it, store it together with its outbox entry, print it.
// The caller resets the screen once this resolves; a rejection means nothing was stored.
import type { CartLine, Catalog, Payment, Sale, Shift, Staff } from '../records';
import { format_money, format_receipt_no, new_uuid } from '../../shared/format';
import { pick_text } from '../../shared/i18n';
import { print_receipt } from '../print';
import { build_sale, sale_outbox_entry, sale_outcome } from './sale_record';
import { next_receipt_counter, store_sale_with_entry } from './ledger';
import type { Totals } from '../sell/sell_rules';

export interface SaleContext {
  cat: Catalog;
  staff: Staff;
  shift: Shift;
  cart: readonly CartLine[];
  totals: Pick<Totals, 'subtotal' | 'discount' | 'total'>;
  customer: { name: string; mobile: string; note: string };
  tenders: Payment[];
  order_label?: string;
}

export function shop_of(cat: Catalog) {
  return { name: cat.tenant?.name ?? '', phone: cat.tenant?.phone, website: cat.tenant?.website };
}

export async function complete_sale(ctx: SaleContext): Promise<Sale> {
  const counter = await next_receipt_counter();
  const sale = build_sale({
    id: new_uuid(),
    receipt_no: format_receipt_no(ctx.cat.device?.id ?? '', counter),
    cart: ctx.cart,
    subtotal: ctx.totals.subtotal,
    discount: ctx.totals.discount,
    total: ctx.totals.total,
    tenders: ctx.tenders,
    customer_name: ctx.customer.name,
    phone: ctx.customer.mobile,
    note: ctx.customer.note,
    order_label: ctx.order_label,
    shift_id: ctx.shift.id,
    staff_name: ctx.staff.name,
    at: new Date().toISOString(),
  });
  await store_sale_with_entry(sale, sale_outbox_entry(sale));
  try {
    print_receipt(sale, shop_of(ctx.cat), {});
  } catch {
    // The sale is stored; a reprint from the receipts history covers a failed print.
  }
  return sale;
}

export function sale_outcome_text(sale: Pick<Sale, 'paid' | 'total'>): string {
  const outcome = sale_outcome(sale.paid, sale.total);
  if (outcome.kind === 'change') {
    const change = format_money(outcome.amount);
    return pick_text(`اتسجّلت · الباقي للعميل ${change}`, `Saved · change due ${change}`);
  }
  if (outcome.kind === 'deposit') {
    const rest = format_money(outcome.amount);
    return pick_text(`اتسجّلت بمقدّم · الباقي ${rest}`, `Saved with a deposit · ${rest} left`);
  }
  return pick_text('اتسجّلت', 'Saved');
}

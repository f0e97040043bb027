// Completing a sale: number it, store it together with its outbox entry (in restaurant mode also
// the kitchen ticket of its unsent lines and the paid check), print it. The caller resets the
// screen once this resolves; a rejection means nothing was stored.
import type { CartLine, Catalog, Check, KitchenTicket, Payment, Sale, Shift, Staff } from '../records';
import { make_ticket, take_unsent_lines } from '../kitchen/ticket_rules';
import { print_kitchen_ticket } from '../kitchen/kitchen_print';
import { format_money, format_receipt_no, new_uuid } from '../../shared/format';
import { pick_text } from '../../shared/i18n';
import { print_receipt } from '../print';
import { build_sale, sale_outcome } from './sale_record';
import { next_receipt_counter, store_completed_sale } from './ledger';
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
  /** Restaurant mode: what goes to the kitchen and which check the sale pays. */
  restaurant?: SaleKitchen;
}

export interface SaleKitchen {
  order_type: string;
  check: Check | null;
  /** The kitchen ticket's label, given the receipt number. */
  kitchen_label: (receipt_no: string) => string;
  print_kitchen: boolean;
}

/** The paper kitchen ticket follows the receipt by this much. */
export const KITCHEN_SEND_DELAY_MS = 1200;

export interface Completed {
  sale: Sale;
  ticket: KitchenTicket | null;
  check: Check | null;
}

/** Restaurant mode's completion; without `ctx.restaurant` the same as `complete_sale`. */
export async function complete_sale_with_kitchen(ctx: SaleContext): Promise<Completed> {
  const counter = await next_receipt_counter();
  const now = Date.now();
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
    at: new Date(now).toISOString(),
  });
  const r = ctx.restaurant;
  const lines = r ? take_unsent_lines(ctx.cart) : [];
  const note = ctx.customer.note.trim();
  const ticket =
    r && lines.length > 0
      ? make_ticket(
          {
            check_id: r.check?.id ?? null,
            sale_id: sale.id,
            label: r.kitchen_label(sale.receipt_no),
            order_type: r.order_type,
            items: lines,
            note,
          },
          new_uuid(),
          sale.at,
        )
      : null;
  const check = await store_completed_sale(sale, ticket, r?.check ?? null, now);
  try {
    print_receipt(sale, shop_of(ctx.cat), {});
  } catch {
    // The sale is stored; a reprint from the receipts history covers a failed print.
  }
  if (ticket && r?.print_kitchen) {
    // Only the paper waits, so the receipt starts printing first; the ticket is stored already.
    const paper = {
      lines,
      label: ticket.label,
      note,
      receipt_no: sale.receipt_no,
      shift_id: ctx.shift.id,
      staff_name: ctx.staff.name,
    };
    setTimeout(() => print_kitchen_ticket(ctx.cat, paper), KITCHEN_SEND_DELAY_MS);
  }
  return { sale, ticket, check };
}

export function shop_of(cat: Catalog) {
  return { name: cat.tenant?.name ?? '', phone: cat.tenant?.phone, website: cat.tenant?.website };
}

export async function complete_sale(ctx: SaleContext): Promise<Sale> {
  return (await complete_sale_with_kitchen(ctx)).sale;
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

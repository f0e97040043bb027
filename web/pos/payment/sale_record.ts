// The Sale as completion builds it, and the copy that goes into the outbox.
import { make_sale, type CartLine, type Payment, type Sale } from '../records';
export { sale_outbox_entry } from '../records';
import { sub_money } from '../../shared/money';

export interface SaleInput {
  id: string;
  receipt_no: string;
  cart: readonly CartLine[];
  subtotal: number;
  discount: number;
  total: number;
  tenders: readonly Payment[];
  customer_name: string;
  phone: string;
  /** The receipt note as typed; restaurant mode puts the order label before it. */
  note: string;
  order_label?: string;
  shift_id: string;
  staff_name: string;
  at: string;
}

export function build_sale(input: SaleInput): Sale {
  const note = [input.order_label ?? '', input.note.trim()].filter((p) => p !== '').join(' · ');
  return make_sale({
    id: input.id,
    receipt_no: input.receipt_no,
    items: input.cart,
    subtotal: input.subtotal,
    discount: input.discount,
    total: input.total,
    payments: input.tenders,
    customer_name: input.customer_name,
    phone: input.phone,
    note,
    shift_id: input.shift_id,
    staff_name: input.staff_name,
    at: input.at,
  });
}

export type Outcome =
  { kind: 'change'; amount: number } | { kind: 'deposit'; amount: number } | { kind: 'paid' };

export function sale_outcome(tendered: number, total: number): Outcome {
  if (tendered > total) return { kind: 'change', amount: sub_money(tendered, total) };
  if (tendered < total) return { kind: 'deposit', amount: sub_money(total, tendered) };
  return { kind: 'paid' };
}

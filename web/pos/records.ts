// The plain records that the screens, the local store, the printer and the backend exchange. They
// are stored and uploaded as they are, so the field names below are the backend's wire format.
// The catalogue's records are shared with the other windows (shared/data/catalog).
import type { QueuedEntry } from '../shared/data/store';
import { add_money, round2, sub_money, sum_money } from '../shared/money';

export {
  catalog_problem,
  is_catalog,
  read_catalog,
  type CatalogRead,
  type Catalog,
  type Device,
  type ModifierGroup,
  type ModifierOption,
  type Price,
  type Product,
  type ReceiptLogoCache,
  type ReceiptSettings,
  type Staff,
  type Table,
  type Tenant,
  type Variant,
} from '../shared/data/catalog';

export type OrderType = 'takeaway' | 'dine_in' | 'delivery';
export type PaymentMethod = 'cash' | 'card' | 'instapay' | 'wallet';
export type CheckStatus = 'open' | 'paid' | 'void';
export type TicketStatus = 'new' | 'preparing' | 'ready' | 'served';
export type OutboxType = 'sale' | 'shift' | 'settle' | 'check' | 'ticket';

export interface LineOption {
  group: string;
  name: string;
  price: number;
}

export interface CartLine {
  key: string;
  product_id: string;
  variant_id: string | null;
  name: string;
  unit_price: number;
  mods?: LineOption[];
  qty: number;
  note?: string;
  sent?: number;
}

export interface Payment {
  id: string;
  /** "cash", "card", "instapay" or "wallet"; kept as text because it travels as text. */
  method: string;
  amount: number;
  at: string;
}

export interface Sale {
  id: string;
  kind: 'sale' | 'refund';
  refund_of: string | null;
  receipt_no: string;
  items: CartLine[];
  subtotal: number;
  discount: number;
  total: number;
  paid: number;
  payments: Payment[];
  customer_name: string;
  phone: string;
  note: string;
  shift_id: string;
  staff_name: string;
  at: string;
  later?: Payment[];
  refunded?: boolean;
}

/** A collected balance in the shift that collected it; `id` is "settle:" + the Payment's id. */
export type SettleRecord = Sale;

export interface Settlement {
  id: string;
  sale_id: string;
  amount: number;
  method: string;
  at: string;
}

export interface Shift {
  id: string;
  staff_id: string;
  staff_name: string;
  opened_at: string;
  opening_cash: number;
  closed_at: string | null;
  counted_cash: number | null;
  expected_cash: number | null;
  sales_count: number | null;
  sales_total: number | null;
  note: string;
}

export interface Check {
  id: string;
  table_id: string | null;
  table_name: string | null;
  order_type: string;
  guests: null;
  items: CartLine[];
  note: string;
  staff_name: string;
  status: string;
  sale_id: string | null;
  opened_at: string;
  updated_at: string;
}

export interface KitchenTicket {
  check_id: string | null;
  sale_id: string | null;
  label: string;
  order_type: string;
  items: CartLine[];
  note: string;
  id: string;
  status: string;
  created_at: string;
}

export type OutboxBody = Sale | Shift | Settlement | Check | KitchenTicket;

export interface OutboxEntry extends QueuedEntry {
  key: string;
  type: OutboxType;
  body: OutboxBody;
  at: string;
}

export interface OnlineOrderItem {
  name: string;
  qty: number;
  unit_price?: number | string;
}

export interface OnlineOrder {
  id: string;
  items: OnlineOrderItem[];
  total?: number | string;
  customer_name?: string;
  phone?: string;
  source: string;
  address?: string;
  notes?: string;
  created_at: string;
}

// ---- outbox entries -------------------------------------------------------------------------

export function outbox_key(type: OutboxType, id: string): string {
  return type + ':' + id;
}

/** The queued copy of a new sale: the backend never counts change given as takings. */
export function sale_outbox_entry(sale: Sale): OutboxEntry {
  const body: Sale = sale.paid > sale.total ? { ...sale, paid: sale.total } : { ...sale };
  return { key: outbox_key('sale', sale.id), type: 'sale', body, at: sale.at };
}

/** A refund is queued as stored. */
export function refund_outbox_entry(refund: Sale): OutboxEntry {
  return { key: outbox_key('sale', refund.id), type: 'sale', body: refund, at: refund.at };
}

/** `at` is the time of queuing at opening and `closed_at` at closing. */
export function shift_outbox_entry(shift: Shift, now: string): OutboxEntry {
  return { key: outbox_key('shift', shift.id), type: 'shift', body: shift, at: shift.closed_at ?? now };
}

export function settle_outbox_entry(settlement: Settlement): OutboxEntry {
  return { key: outbox_key('settle', settlement.id), type: 'settle', body: settlement, at: settlement.at };
}

export function check_outbox_entry(check: Check): OutboxEntry {
  return { key: outbox_key('check', check.id), type: 'check', body: check, at: check.updated_at };
}

export function ticket_outbox_entry(ticket: KitchenTicket): OutboxEntry {
  return { key: outbox_key('ticket', ticket.id), type: 'ticket', body: ticket, at: ticket.created_at };
}

// ---- sales, refunds, balances ---------------------------------------------------------------

export function is_settle_record(record: { id: string }): boolean {
  return record.id.startsWith('settle:');
}

/** What is still owed on a sale; 0 when it is paid in full or over. */
export function balance_due(sale: Pick<Sale, 'total' | 'paid'>): number {
  // Compared in piastres: an old record paid 9.996 on 10 owes nothing.
  const due = sub_money(sale.total, sale.paid);
  return due > 0 ? due : 0;
}

/** The change given; 0 when nothing was paid over the total. */
export function change_given(sale: Pick<Sale, 'total' | 'paid'>): number {
  const change = sub_money(sale.paid, sale.total);
  return change > 0 ? change : 0;
}

/** Lines as a Sale keeps them: the kitchen's `sent` counts stay with the cart. */
export function strip_sent(items: readonly CartLine[]): CartLine[] {
  return items.map((line) => {
    const copy = { ...line };
    delete copy.sent;
    return copy;
  });
}

/** What a new sale is made of: the Sale's own fields, less those `make_sale` fills in. */
export type SaleFields = Omit<
  Sale,
  'kind' | 'refund_of' | 'paid' | 'later' | 'refunded' | 'items' | 'payments'
> & {
  items: readonly CartLine[];
  payments: readonly Payment[];
};

/** A new sale with its fields in the wire order; `paid` is the sum of the tenders. */
export function make_sale(f: SaleFields): Sale {
  return {
    id: f.id,
    kind: 'sale',
    refund_of: null,
    receipt_no: f.receipt_no,
    items: strip_sent(f.items),
    subtotal: f.subtotal,
    discount: f.discount,
    total: f.total,
    paid: sum_money(f.payments.map((p) => p.amount)),
    payments: [...f.payments],
    customer_name: f.customer_name.trim(),
    phone: f.phone.trim(),
    note: f.note,
    shift_id: f.shift_id,
    staff_name: f.staff_name,
    at: f.at,
  };
}

export interface RefundFields {
  id: string;
  payment_id: string;
  receipt_no: string;
  shift_id: string;
  staff_name: string;
  at: string;
}

/**
 * What a refund gives back: what was actually taken (the smaller of paid and total), to the
 * piastre, since a sale stored before amounts were rounded at input may hold a third decimal.
 */
export function refund_amount(sale: Pick<Sale, 'total' | 'paid'>): number {
  return round2(Math.min(sale.paid, sale.total));
}

/** A whole refund in cash of `refund_amount`. */
export function make_refund(sale: Sale, f: RefundFields): Sale {
  const amount = refund_amount(sale);
  const refund: Sale = {
    ...sale,
    id: f.id,
    kind: 'refund',
    refund_of: sale.id,
    receipt_no: f.receipt_no,
    payments: [{ id: f.payment_id, method: 'cash', amount, at: f.at }],
    paid: amount,
    total: amount,
    shift_id: f.shift_id,
    staff_name: f.staff_name,
    at: f.at,
  };
  delete refund.refunded;
  return refund;
}

/** The sale after a collection: `paid` raised and the payment added to `later`. */
export function with_collected(sale: Sale, payment: Payment): Sale {
  return { ...sale, paid: add_money(sale.paid, payment.amount), later: [...(sale.later ?? []), payment] };
}

/** `collected` is the sale after the collection (see `with_collected`). */
export function make_settle_record(collected: Sale, payment: Payment, shift_id: string): SettleRecord {
  return {
    ...collected,
    id: 'settle:' + payment.id,
    kind: 'sale',
    items: [],
    subtotal: 0,
    discount: 0,
    total: 0,
    paid: payment.amount,
    payments: [payment],
    shift_id,
    at: payment.at,
    receipt_no: collected.receipt_no,
  };
}

export function make_settlement(sale_id: string, payment: Payment): Settlement {
  return { id: payment.id, sale_id, amount: payment.amount, method: payment.method, at: payment.at };
}

// ---- shifts ---------------------------------------------------------------------------------

export interface ShiftOpening {
  id: string;
  staff_id: string;
  staff_name: string;
  opened_at: string;
  opening_cash: number;
}

export function open_shift(f: ShiftOpening): Shift {
  return {
    id: f.id,
    staff_id: f.staff_id,
    staff_name: f.staff_name,
    opened_at: f.opened_at,
    opening_cash: f.opening_cash,
    closed_at: null,
    counted_cash: null,
    expected_cash: null,
    sales_count: null,
    sales_total: null,
    note: '',
  };
}

export interface ShiftClosing {
  closed_at: string;
  counted_cash: number;
  expected_cash: number;
  sales_count: number;
  sales_total: number;
  note: string;
}

export function close_shift(shift: Shift, f: ShiftClosing): Shift {
  return {
    ...shift,
    closed_at: f.closed_at,
    counted_cash: f.counted_cash,
    expected_cash: f.expected_cash,
    sales_count: f.sales_count,
    sales_total: f.sales_total,
    note: f.note.trim(),
  };
}

// ---- what comes from the backend ------------------------------------------------------------

/** A Check as the backend may send it: missing note, staff name or items read as empty. */
export function read_check(raw: Partial<Check> & { id: string }): Check {
  return {
    ...(raw as Check),
    note: typeof raw.note === 'string' ? raw.note : '',
    staff_name: typeof raw.staff_name === 'string' ? raw.staff_name : '',
    items: Array.isArray(raw.items) ? raw.items : [],
  };
}

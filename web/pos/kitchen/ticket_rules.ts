// Kitchen tickets as the sell screen and the kitchen display decide about them: the unsent lines,
// the ticket made of them, the order of statuses, ages, lateness and labels. No React, no store.
import type { CartLine, Check, KitchenTicket, TicketStatus } from '../records';
import type { LangText } from '../../shared/lang_context';
import { ORDER_TYPE_TEXTS, type OrderTypeName } from '../cart';

/** `tickets_local` keeps a device's tickets this long. */
export const LOCAL_TICKET_KEEP_MS = 43_200_000;
/** A ticket not ready after this many minutes is late. */
export const LATE_MINUTES = 15;

export const NEXT_TICKET_STATUS: Readonly<Record<TicketStatus, TicketStatus>> = {
  new: 'preparing',
  preparing: 'ready',
  ready: 'served',
  served: 'served',
};

export const DISPLAY_COLUMNS = ['new', 'preparing', 'ready'] as const;

export function next_status(status: string): TicketStatus {
  return Object.hasOwn(NEXT_TICKET_STATUS, status) ? NEXT_TICKET_STATUS[status as TicketStatus] : 'preparing';
}

/** The lines whose `qty` exceeds `sent`, each a copy with `qty` reduced by `sent`. */
export function take_unsent_lines(lines: readonly CartLine[]): CartLine[] {
  const out: CartLine[] = [];
  for (const line of lines) {
    const sent = line.sent ?? 0;
    if (line.qty > sent) out.push({ ...line, qty: line.qty - sent });
  }
  return out;
}

export function unsent_count(lines: readonly CartLine[]): number {
  return take_unsent_lines(lines).reduce((n, l) => n + l.qty, 0);
}

/**
 * The cart after a ticket carried `carried`: each line's `sent` raised by what the ticket took of
 * it (never past its `qty`), so units added while the ticket was being stored stay unsent.
 */
export function mark_sent(cart: readonly CartLine[], carried: readonly CartLine[]): CartLine[] {
  const taken = new Map<string, number>();
  for (const line of carried) taken.set(line.key, (taken.get(line.key) ?? 0) + line.qty);
  return cart.map((line) => {
    const add = taken.get(line.key);
    if (!add) return line;
    return { ...line, sent: Math.min(line.qty, (line.sent ?? 0) + add) };
  });
}

export interface TicketFields {
  check_id: string | null;
  sale_id: string | null;
  label: string;
  order_type: string;
  items: CartLine[];
  note: string;
}

export function make_ticket(f: TicketFields, id: string, now: string): KitchenTicket {
  return {
    check_id: f.check_id,
    sale_id: f.sale_id,
    label: f.label,
    order_type: f.order_type,
    items: f.items,
    note: f.note,
    id,
    status: 'new',
    created_at: now,
  };
}

function time_of(text: unknown): number {
  return typeof text === 'string' ? Date.parse(text) : NaN;
}

/** Tickets made less than 12 hours before `now`; unreadable times go. */
export function is_recent(ticket: Pick<KitchenTicket, 'created_at'>, now: number): boolean {
  const t = time_of(ticket?.created_at);
  return !Number.isNaN(t) && now - t < LOCAL_TICKET_KEEP_MS;
}

export function prune_local(list: readonly KitchenTicket[], now: number): KitchenTicket[] {
  return list.filter((t) => is_recent(t, now));
}

/** Whole minutes from the ticket's making to the display's clock, halves up, never below 0. */
export function ticket_age(created_at: string, clock: number): number {
  const t = time_of(created_at);
  if (Number.isNaN(t)) return 0;
  return Math.max(0, Math.floor((clock - t) / 60_000 + 0.5));
}

/** Late by age outside the ready column, or marked by the backend with a leading "❌". */
export function is_late(ticket: Pick<KitchenTicket, 'label' | 'status'>, age: number): boolean {
  if (typeof ticket.label === 'string' && ticket.label.startsWith('❌')) return true;
  return age >= LATE_MINUTES && ticket.status !== 'ready';
}

type Pick2 = LangText['pick_text'];

export function order_type_text(order_type: string, pick_text: Pick2): string {
  if (Object.hasOwn(ORDER_TYPE_TEXTS, order_type)) {
    const t = ORDER_TYPE_TEXTS[order_type as OrderTypeName];
    return pick_text(t.ar, t.en);
  }
  return pick_text('طلب', 'Order');
}

/** The ticket's label, or its order type's name when it has none. */
export function ticket_label(ticket: Pick<KitchenTicket, 'label' | 'order_type'>, pick_text: Pick2): string {
  const label = typeof ticket.label === 'string' ? ticket.label.trim() : '';
  return label !== '' ? label : order_type_text(ticket.order_type, pick_text);
}

/** The cart's order label: the table's name for a table's check (never a receipt number). */
export function make_order_label(
  check: Pick<Check, 'table_name'> | null,
  order_type: string,
  pick_text: Pick2,
  receipt_no?: string,
): string {
  const table = check?.table_name;
  if (typeof table === 'string' && table !== '') {
    const word = pick_text('ترابيزة', 'Table');
    // a table already called "ترابيزة 1" is not labelled "ترابيزة ترابيزة 1"
    if (table === word || table.toLowerCase().startsWith(word.toLowerCase() + ' ')) return table;
    return `${word} ${table}`;
  }
  const name = order_type_text(order_type, pick_text);
  return receipt_no ? `${name} #${receipt_no}` : name;
}

/** Each item of a ready ticket as "2× Tea", for one line. */
export function item_parts(items: readonly CartLine[], t: Pick<LangText, 'format_number'>): string[] {
  return (items ?? []).map((i) => `${t.format_number(i.qty)}× ${i.name}`);
}

export function item_separator(lang: LangText['lang']): string {
  return lang === 'ar' ? '، ' : ', ';
}

/** The items of a ready ticket on one line: "2× Tea، 1× Cake". */
export function items_line(items: readonly CartLine[], t: Pick<LangText, 'lang' | 'format_number'>): string {
  return item_parts(items, t).join(item_separator(t.lang));
}

// Kitchen tickets in the local store: a new ticket lands in `tickets_local` and in the outbox in one
// transaction (the list read inside it, so two sends never drop each other), and a status the
// backend could not take is held in `tickets_local`.
import type { KitchenTicket } from '../records';
import { ticket_outbox_entry } from '../records';
import { enqueue_in, kv_get, list_outbox, request_result, with_stores } from '../../shared/data/store';
import { new_uuid } from '../../shared/format';
import { make_ticket, prune_local, type TicketFields } from './ticket_rules';

export const LOCAL_TICKETS_KEY = 'tickets_local';

function as_list(stored: unknown): KitchenTicket[] {
  return Array.isArray(stored) ? (stored as KitchenTicket[]) : [];
}

/** Appends the ticket to `tickets_local` and queues it, inside a transaction over `kv` and `outbox`. */
export async function add_ticket_in(tx: IDBTransaction, ticket: KitchenTicket, now: number): Promise<void> {
  const kv = tx.objectStore('kv');
  const list = prune_local(as_list(await request_result(kv.get(LOCAL_TICKETS_KEY))), now);
  list.push(ticket);
  await request_result(kv.put(list, LOCAL_TICKETS_KEY));
  await enqueue_in(tx, ticket_outbox_entry(ticket));
}

/** A ticket of the items, stored and queued; null (nothing stored) when there are no items. */
export async function create_ticket(
  fields: TicketFields,
  now: number = Date.now(),
): Promise<KitchenTicket | null> {
  if (fields.items.length === 0) return null;
  const ticket = make_ticket(fields, new_uuid(), new Date(now).toISOString());
  await with_stores(['kv', 'outbox'], 'readwrite', (tx) => add_ticket_in(tx, ticket, now));
  return ticket;
}

export async function read_local_tickets(): Promise<KitchenTicket[]> {
  return as_list(await kv_get(LOCAL_TICKETS_KEY));
}

/** The ids of tickets still waiting in the outbox. */
export async function queued_ticket_ids(): Promise<Set<string>> {
  const entries = await list_outbox();
  return new Set(entries.filter((e) => e.type === 'ticket').map((e) => e.key.slice('ticket:'.length)));
}

/** Holds a status on this device only: neither queued nor sent again. */
export async function hold_local_status(id: string, status: string): Promise<void> {
  await with_stores(['kv'], 'readwrite', async (tx) => {
    const kv = tx.objectStore('kv');
    const list = as_list(await request_result(kv.get(LOCAL_TICKETS_KEY)));
    if (!list.some((t) => t?.id === id)) return;
    await request_result(
      kv.put(
        list.map((t) => (t?.id === id ? { ...t, status } : t)),
        LOCAL_TICKETS_KEY,
      ),
    );
  });
}

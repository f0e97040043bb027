// Writes that must land together or not at all. Each function is one IndexedDB transaction over
// the stores it names, so a failed outbox write never leaves a stored sale, refund or settlement
// that the backend would not learn of.
import {
  balance_due,
  is_settle_record,
  sale_outbox_entry,
  type Check,
  type KitchenTicket,
  type OutboxEntry,
  type Sale,
  type SettleRecord,
} from '../records';
import { enqueue_in, next_receipt_counter_in, request_result, with_stores } from '../../shared/data/store';
import { add_ticket_in } from '../kitchen/ticket_store';
import { update_check_in } from '../tables/check_store';

/** Raises the device's receipt counter (read and write in one transaction); the new value. */
export function next_receipt_counter(): Promise<number> {
  return with_stores(['kv'], 'readwrite', (tx) => next_receipt_counter_in(tx));
}

/** The new sale and its outbox entry. */
export async function store_sale_with_entry(sale: Sale, entry: OutboxEntry): Promise<void> {
  await with_stores(['sales', 'outbox'], 'readwrite', async (tx) => {
    await request_result(tx.objectStore('sales').put(sale));
    await enqueue_in(tx, entry);
  });
}

/**
 * A restaurant sale: the sale, its queued copy, the ticket of its unsent lines (in `tickets_local`
 * and queued) and the paid check (in the map and queued), all of it or none. The paid check as
 * stored, or null without a check.
 */
export function store_completed_sale(
  sale: Sale,
  ticket: KitchenTicket | null,
  check: Check | null,
  now: number,
): Promise<Check | null> {
  return with_stores(['sales', 'outbox', 'kv'], 'readwrite', async (tx) => {
    await request_result(tx.objectStore('sales').put(sale));
    await enqueue_in(tx, sale_outbox_entry(sale));
    if (ticket) await add_ticket_in(tx, ticket, now);
    if (!check) return null;
    return update_check_in(tx, check, { status: 'paid', sale_id: sale.id, items: sale.items }, now);
  });
}

export class AlreadyRefunded extends Error {
  constructor() {
    super('already refunded');
  }
}

export class NothingDue extends Error {
  constructor() {
    super('nothing due');
  }
}

async function read_sale(tx: IDBTransaction, id: string): Promise<Sale | undefined> {
  return request_result<Sale | undefined>(tx.objectStore('sales').get(id));
}

/**
 * The refund, the sale marked refunded and the refund's outbox entry. The sale is read again inside
 * the transaction, so a sale refunded meanwhile (another press, another dialog) is refused.
 */
export function store_refund(sale_id: string, make: (stored: Sale) => { refund: Sale; entry: OutboxEntry }) {
  return with_stores(['sales', 'outbox'], 'readwrite', async (tx) => {
    const stored = await read_sale(tx, sale_id);
    // A SettleRecord is part of its sale, never a sale of its own to refund.
    if (!stored || stored.kind !== 'sale' || stored.refunded || is_settle_record(stored)) {
      throw new AlreadyRefunded();
    }
    const { refund, entry } = make(stored);
    const sales = tx.objectStore('sales');
    await request_result(sales.put(refund));
    await request_result(sales.put({ ...stored, refunded: true }));
    await enqueue_in(tx, entry);
    return refund;
  });
}

/** The sale with its balance collected, the SettleRecord and the Settlement's outbox entry. */
export function store_collection(
  sale_id: string,
  make: (stored: Sale) => { updated: Sale; settle_record: SettleRecord; entry: OutboxEntry },
) {
  return with_stores(['sales', 'outbox'], 'readwrite', async (tx) => {
    const stored = await read_sale(tx, sale_id);
    if (!stored || stored.kind !== 'sale' || stored.refunded || !(balance_due(stored) > 0)) {
      throw new NothingDue();
    }
    const { updated, settle_record, entry } = make(stored);
    const sales = tx.objectStore('sales');
    await request_result(sales.put(updated));
    await request_result(sales.put(settle_record));
    await enqueue_in(tx, entry);
    return updated;
  });
}

// Writes that must land together or not at all. Each function is one IndexedDB transaction over
// the stores it names, so a failed outbox write never leaves a stored sale, refund or settlement
// that the backend would not learn of.
import { balance_due, is_settle_record, type OutboxEntry, type Sale, type SettleRecord } from '../records';
import { enqueue_in, next_receipt_counter_in, request_result, with_stores } from '../../shared/data/store';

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

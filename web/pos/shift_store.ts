// A shift's two writes land together or not at all: the open shift under `kv` `shift` and its
// outbox entry. Written one after the other, a failure or a kill between them left a shift the
// backend never heard of, or a shift the backend held as closed still open on the till (which then
// went on selling in it, and a second close rewrote the backend's figures).
import { shift_outbox_entry, type OutboxEntry, type Shift } from './records';
import { enqueue_in, request_result, with_stores } from '../shared/data/store';

export const SHIFT_KEY = 'shift';

/** Stores the opened shift and queues it, the entry stamped by `now` after the store write. */
export async function store_opened_shift(shift: Shift, now: () => string): Promise<OutboxEntry> {
  return with_stores(['kv', 'outbox'], 'readwrite', async (tx) => {
    await request_result(tx.objectStore('kv').put(shift, SHIFT_KEY));
    return enqueue_in(tx, shift_outbox_entry(shift, now()));
  });
}

/**
 * Queues the closed shift and forgets the open one. Only that same shift leaves `kv` `shift`: an
 * open shift of another id is never deleted by closing this one.
 */
export async function store_closed_shift(closed: Shift, entry: OutboxEntry): Promise<OutboxEntry> {
  return with_stores(['kv', 'outbox'], 'readwrite', async (tx) => {
    const queued = await enqueue_in(tx, entry);
    const kv = tx.objectStore('kv');
    const open = await request_result<Shift | undefined>(kv.get(SHIFT_KEY));
    if (open?.id === closed.id) await request_result(kv.delete(SHIFT_KEY));
    return queued;
  });
}

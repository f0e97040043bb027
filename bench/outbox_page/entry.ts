// The outbox drain inside the program's own page (WebKit's IndexedDB), for bench/outbox_webkit.mjs:
// the synchroniser and the store as the page ships them, pointed at a database of their own. Built
// as one script that the bench injects through WebDriver; it leaves `window.__outbox_bench`.
import { configure_pos_client } from '../../web/pos/backend';
import { make_sale, sale_outbox_entry, type OutboxEntry } from '../../web/pos/records';
import {
  count_outbox,
  enqueue_in,
  kv_put,
  list_outbox,
  list_outbox_head,
  use_database,
  with_stores,
} from '../../web/shared/data/store';
import { push_outbox_outcome, type HeadReader } from '../../web/pos/sync';

/** The whole outbox listed on every push, the batch cut from it (how the synchroniser used to read). */
const whole_listing: HeadReader = async (limit) => {
  return (await list_outbox<OutboxEntry>()).slice(0, limit);
};

const head: HeadReader = (limit) => list_outbox_head<OutboxEntry>(limit);

/** How each drain reads the outbox, and whether the store may delete by key ranges. */
const WAYS: Record<string, [HeadReader, boolean]> = {
  before: [whole_listing, false],
  head: [head, false],
  now: [head, true],
};
const KEY_RANGES = globalThis.IDBKeyRange;

function sale(n: number) {
  const at = new Date().toISOString();
  const items = [1, 2, 3].map((i) => ({
    key: `v${i}|سكر زيادة`,
    product_id: `p${i}`,
    variant_id: `v${i}`,
    name: `قهوة تركي · دبل (سكر زيادة)`,
    unit_price: 50,
    mods: [{ group: 'السكر', name: 'زيادة', price: 0 }],
    qty: i,
  }));
  return make_sale({
    id: crypto.randomUUID(),
    receipt_no: `7A1C-${String(n).padStart(6, '0')}`,
    items,
    subtotal: 300,
    discount: 0,
    total: 300,
    payments: [{ id: crypto.randomUUID(), method: 'cash', amount: 500, at }],
    customer_name: '',
    phone: '',
    note: '',
    shift_id: 'c1a2b3c4-0000-4000-8000-000000000001',
    staff_name: 'كريم',
    at,
  });
}

function drop(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.deleteDatabase(name);
    req.onsuccess = () => resolve();
    req.onerror = () => reject(req.error);
  });
}

export interface DrainRun {
  how: string;
  backlog: number;
  seconds: number;
  pushes: number;
  per_push_ms: number[];
  /** Time spent in all, ms: reading the outbox, waiting for the backend, the rest (deletes, count). */
  phases: { read: number; call: number; rest: number };
}

/** Queues `backlog` sales in a fresh database and drains them to the backend; the page's clock. */
async function drain(
  how: string,
  backlog: number,
  backend: { url: string; key: string; token: string },
): Promise<DrainRun> {
  const way = WAYS[how];
  if (!way) throw new Error(`unknown drain: ${how}`);
  const [reads, ranges] = way;
  const phases = { read: 0, call: 0, rest: 0 };
  const reader: HeadReader = async (limit) => {
    const t = performance.now();
    try {
      return await reads(limit);
    } finally {
      phases.read += performance.now() - t;
    }
  };
  const timed_fetch: typeof fetch = async (...args) => {
    const t = performance.now();
    try {
      return await fetch(...args);
    } finally {
      phases.call += performance.now() - t;
    }
  };
  const name = `bench-drain-${how}`;
  use_database(null); // closes a connection of an earlier run
  await drop(name);
  use_database(indexedDB, name);
  configure_pos_client({ base_url: backend.url, api_key: backend.key, fetch: timed_fetch });
  await kv_put('token', backend.token);
  await with_stores(['outbox'], 'readwrite', async (tx) => {
    for (let i = 0; i < backlog; i += 1) await enqueue_in(tx, sale_outbox_entry(sale(i)));
  });
  if ((await count_outbox()) !== backlog) throw new Error('the backlog was not queued');
  const per_push_ms: number[] = [];
  // without key ranges the store deletes key by key, as it used to
  globalThis.IDBKeyRange = (ranges ? KEY_RANGES : undefined) as typeof IDBKeyRange;
  const t0 = performance.now();
  let left = backlog;
  while (left > 0) {
    const p0 = performance.now();
    const outcome = await push_outbox_outcome(reader);
    if (!outcome.reached || outcome.deleted === 0)
      throw new Error(`a push did not drain: ${JSON.stringify(outcome)}`);
    left = outcome.left;
    per_push_ms.push(performance.now() - p0);
  }
  const seconds = (performance.now() - t0) / 1000;
  globalThis.IDBKeyRange = KEY_RANGES;
  phases.rest = seconds * 1000 - phases.read - phases.call;
  use_database(null);
  await drop(name);
  return { how, backlog, seconds, pushes: per_push_ms.length, per_push_ms, phases };
}

(window as unknown as { __outbox_bench: unknown }).__outbox_bench = { drain };

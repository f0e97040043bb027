// Outbox figures against the local backend: how fast a backlog of 10,000 queued entries drains, and
// how long writing one sale with its outbox entry takes. Run by bench/outbox.sh. The drain runs
// three times in the same process: as the synchroniser used to work (each push lists the whole
// outbox and cuts the batch from it; acknowledged entries are read and deleted key by key), with
// only the first 100 and the count listed, and as it works now (also deleting by key ranges).
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { spawn_backend, type BackendHandle } from '../tests/backend/spawn.mjs';
import { BACKEND_KEY } from '../web/shared/config';
import { configure_pos_client, reset_pos_client } from '../web/pos/backend';
import { store_sale_with_entry } from '../web/pos/payment/ledger';
import { make_sale, sale_outbox_entry, type OutboxEntry, type Sale } from '../web/pos/records';
import {
  count_outbox,
  enqueue_in,
  kv_put,
  list_outbox,
  list_outbox_head,
  reset_db_for_tests,
  with_stores,
} from '../web/shared/data/store';
import { push_outbox_outcome, type HeadReader } from '../web/pos/sync';

const BACKLOG = 10_000;
const WRITES = 1_000;
const WARM_UP = 50;

let backend: BackendHandle;

beforeAll(async () => {
  backend = await spawn_backend({ key: BACKEND_KEY });
  configure_pos_client({ base_url: backend.url });
});

afterAll(async () => {
  reset_pos_client();
  reset_db_for_tests();
  await backend?.stop();
});

function sale(n: number): Sale {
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

function quantile(sorted: readonly number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

test('writing one sale with its outbox entry', async () => {
  reset_db_for_tests(new IDBFactory(), 'bench-write');
  const times: number[] = [];
  for (let i = 0; i < WARM_UP + WRITES; i += 1) {
    const s = sale(i);
    const t0 = performance.now();
    await store_sale_with_entry(s, sale_outbox_entry(s));
    if (i >= WARM_UP) times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  expect(await count_outbox()).toBe(WARM_UP + WRITES);
  console.log(
    `sale + outbox entry, one transaction (${WRITES} writes): median ${quantile(times, 0.5).toFixed(3)} ms,` +
      ` p95 ${quantile(times, 0.95).toFixed(3)} ms`,
  );
});

/** The whole outbox listed on every push, the batch cut from it. */
const whole_listing: HeadReader = async (limit) => {
  return (await list_outbox<OutboxEntry>()).slice(0, limit);
};

const head: HeadReader = (limit) => list_outbox_head<OutboxEntry>(limit);

const DRAINS: [string, HeadReader, boolean][] = [
  ['before: whole outbox listed, deleted key by key', whole_listing, false],
  ['first 100 listed, deleted key by key', head, false],
  ['now: first 100 listed, deleted by ranges', head, true],
];

test.each(DRAINS)('draining 10,000 queued entries, %s', async (how, read_head, ranges) => {
  // without key ranges the store deletes key by key, as it used to
  globalThis.IDBKeyRange = (ranges ? IDBKeyRange : undefined) as typeof globalThis.IDBKeyRange;
  reset_db_for_tests(new IDBFactory(), `bench-drain-${DRAINS.findIndex((d) => d[0] === how)}`);
  await backend.reset();
  await kv_put('token', await backend.new_token());
  await with_stores(['outbox'], 'readwrite', async (tx) => {
    for (let i = 0; i < BACKLOG; i += 1) await enqueue_in(tx, sale_outbox_entry(sale(i)));
  });
  expect(await count_outbox()).toBe(BACKLOG);
  const t0 = performance.now();
  const per_push: number[] = [];
  let left = BACKLOG;
  while (left > 0) {
    const p0 = performance.now();
    left = (await push_outbox_outcome(read_head)).left;
    per_push.push(performance.now() - p0);
  }
  const seconds = (performance.now() - t0) / 1000;
  const runs = per_push.length;
  const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const { totals } = await backend.records();
  expect(totals.by_type.sale).toBe(BACKLOG);
  console.log(
    `drain ${BACKLOG} entries, ${how}, in ${runs} pushes: ${seconds.toFixed(2)} s, ${Math.round(BACKLOG / seconds)} entries/s,` +
      ` ${((seconds * 1000) / runs).toFixed(1)} ms per push of 100 (first ten ${mean(per_push.slice(0, 10)).toFixed(1)} ms,` +
      ` last ten ${mean(per_push.slice(-10)).toFixed(1)} ms)`,
  );
});

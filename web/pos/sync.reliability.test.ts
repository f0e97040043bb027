// The outbox against the local backend with random faults: a thousand records queued across many
// pushes, some queued again while their older version is on the way. Whatever fails on the way, at
// the end nothing is left queued and the backend holds each record once, in its latest version.
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { spawn_backend, type BackendHandle } from '../../tests/backend/spawn.mjs';
import { make_rng } from '../../tests/backend/faults.mjs';
import { BACKEND_KEY } from '../shared/config';
import { BadAnswer, PosError, PosTimeout, configure_pos_client, reset_pos_client } from './backend';
import type { Check, KitchenTicket, OutboxBody, OutboxEntry, Shift } from './records';
import {
  close_shift,
  make_sale,
  make_settlement,
  open_shift,
  sale_outbox_entry,
  settle_outbox_entry,
  shift_outbox_entry,
  ticket_outbox_entry,
} from './records';
import { count_outbox, enqueue_outbox, kv_put, reset_db_for_tests } from '../shared/data/store';
import { save_check } from './checks';
import { push_outbox, push_outbox_outcome, reset_sync_for_tests } from './sync';

const RECORDS = 1000;
// RELIABILITY_SEED repeats a given run.
const SEED = Number(process.env.RELIABILITY_SEED ?? 20260101);
// Short enough for a quick run, long enough that only the injected delays outlast it on a busy machine.
const CLIENT_TIMEOUT_MS = 750;

const rng = make_rng(SEED);
const pick = <T>(list: readonly T[]): T => list[Math.floor(rng() * list.length)];
const uuid = () => crypto.randomUUID();
// A coarse clock, as some machines have: versions queued close together get the same time, which
// must not let a newer version pass for the one in flight.
const now = () => new Date(Math.floor(Date.now() / 50) * 50).toISOString();

let backend: BackendHandle;

beforeAll(async () => {
  backend = await spawn_backend({ key: BACKEND_KEY });
});

afterAll(async () => {
  reset_pos_client();
  reset_db_for_tests();
  await backend?.stop();
});

// What the test queued last under each key: the backend must end up with exactly these.
const latest = new Map<string, OutboxBody>();
const open_checks = new Map<string, Check>();
const open_shifts = new Map<string, Shift>();
let queued_versions = 0;
let requeued = 0;
let requeued_in_flight = 0;

async function queue(entry: OutboxEntry): Promise<void> {
  await enqueue_outbox(entry);
  latest.set(entry.key, entry.body);
  queued_versions += 1;
}

function line(n: number) {
  return {
    key: `p${n}|`,
    product_id: `p${n}`,
    variant_id: null,
    name: `صنف ${n}`,
    unit_price: 10 + n,
    qty: 1 + n,
  };
}

async function save(check: Check): Promise<void> {
  await save_check(check);
  latest.set(`check:${check.id}`, check);
  queued_versions += 1;
  if (check.status === 'open') open_checks.set(check.id, check);
  else open_checks.delete(check.id);
}

// One new record of a type drawn with the shares a busy restaurant day might have.
async function create_one(): Promise<void> {
  const r = rng();
  const at = now();
  if (r < 0.45) {
    const total = Math.round(rng() * 50000) / 100;
    const cash = { id: uuid(), method: 'cash', amount: total + (rng() < 0.3 ? 20 : 0), at };
    const sale = make_sale({
      id: uuid(),
      receipt_no: `R-${queued_versions}`,
      items: [line(1), line(2)],
      subtotal: total,
      discount: 0,
      total,
      payments: [cash],
      customer_name: '',
      phone: '',
      note: '',
      shift_id: 'shift',
      staff_name: 'كريم',
      at,
    });
    await queue(sale_outbox_entry(sale));
  } else if (r < 0.55) {
    const shift = open_shift({
      id: uuid(),
      staff_id: 's',
      staff_name: 'منى',
      opened_at: at,
      opening_cash: 500,
    });
    open_shifts.set(shift.id, shift);
    await queue(shift_outbox_entry(shift, at));
  } else if (r < 0.65) {
    const payment = { id: uuid(), method: 'card', amount: 25, at };
    await queue(settle_outbox_entry(make_settlement(uuid(), payment)));
  } else if (r < 0.85) {
    await save({
      id: uuid(),
      table_id: 't1',
      table_name: 'ترابيزة 1',
      order_type: 'dine_in',
      guests: null,
      items: [line(3)],
      note: '',
      staff_name: 'كريم',
      status: 'open',
      sale_id: null,
      opened_at: at,
      updated_at: at,
    });
  } else {
    const ticket: KitchenTicket = {
      check_id: null,
      sale_id: null,
      label: 'تيك أواي',
      order_type: 'takeaway',
      items: [line(4)],
      note: '',
      id: uuid(),
      status: 'new',
      created_at: at,
    };
    await queue(ticket_outbox_entry(ticket));
  }
}

// A newer version of a record that is already queued or sent: a check changes, a shift closes.
async function requeue(key: string): Promise<boolean> {
  const [type, id] = key.split(':');
  if (type === 'check') {
    const check = open_checks.get(id);
    if (!check) return false;
    const items = [...check.items, line(check.items.length + 5)];
    const status = rng() < 0.2 ? pick(['paid', 'void']) : 'open';
    await save({ ...check, items, status, updated_at: now() });
  } else if (type === 'shift') {
    const shift = open_shifts.get(id);
    if (!shift) return false;
    open_shifts.delete(id);
    const closed = close_shift(shift, {
      closed_at: now(),
      counted_cash: 900,
      expected_cash: 900,
      sales_count: 3,
      sales_total: 400,
      note: '',
    });
    await queue(shift_outbox_entry(closed, now()));
  } else {
    return false;
  }
  requeued += 1;
  return true;
}

async function requeue_some_of(keys: readonly string[], in_flight: boolean): Promise<void> {
  const n = 1 + Math.floor(rng() * 4);
  for (let i = 0; i < n && keys.length > 0; i += 1) {
    if ((await requeue(pick(keys))) && in_flight) requeued_in_flight += 1;
  }
}

// The network as the client sees it, with records queued again just before a batch leaves and
// just after its answer arrives (before the client deletes what was acknowledged).
function fetch_with_requeues(): typeof fetch {
  return async (input, init) => {
    const body = JSON.parse(String(init?.body)) as { action: string; checks?: Check[]; shifts?: Shift[] };
    const keys = [
      ...(body.checks ?? []).map((c) => `check:${c.id}`),
      ...(body.shifts ?? []).map((s) => `shift:${s.id}`),
    ];
    if (keys.length > 0 && rng() < 0.35) await requeue_some_of(keys, true);
    const answer = await fetch(input, init);
    if (keys.length > 0 && rng() < 0.35) await requeue_some_of(keys, true);
    return answer;
  };
}

function failure_kind(e: unknown): string {
  if (e instanceof PosTimeout) return 'time-out';
  if (e instanceof PosError) return `status ${e.status}`;
  if (e instanceof BadAnswer) return 'unusable answer';
  if (e instanceof TypeError) return 'network';
  throw e;
}

test('a thousand records reach the backend once each, in their latest version, through random faults', async () => {
  reset_db_for_tests(new IDBFactory(), 'reliability');
  reset_sync_for_tests();
  configure_pos_client({
    base_url: backend.url,
    timeout_ms: CLIENT_TIMEOUT_MS,
    fetch: fetch_with_requeues(),
  });
  await kv_put('token', await backend.new_token());
  await backend.fault({
    kind: 'random',
    action: 'push',
    seed: SEED,
    rates: { error: 0.12, timeout: 0.06, drop: 0.08, partial: 0.2, non_json: 0.05 },
    timeout_ms: CLIENT_TIMEOUT_MS * 2,
  });

  const started = performance.now();
  const failures: Record<string, number> = {};
  let created = 0;
  let runs = 0;
  let skipped_concurrent = 0;
  let left = Infinity;
  while (created < RECORDS || left > 0) {
    runs += 1;
    expect(runs).toBeLessThan(3000);
    const wave = Math.min(RECORDS - created, Math.floor(rng() * 30));
    for (let i = 0; i < wave; i += 1) await create_one();
    created += wave;
    if (rng() < 0.3)
      await requeue_some_of(
        [...open_checks.keys()].map((id) => `check:${id}`),
        false,
      );

    const run = push_outbox_outcome().then(
      (o) => o.left,
      (e: unknown) => {
        const kind = failure_kind(e);
        failures[kind] = (failures[kind] ?? 0) + 1;
        return null;
      },
    );
    // A second run while the first is on its way sends nothing.
    if (rng() < 0.2) {
      await push_outbox();
      skipped_concurrent += 1;
    }
    // New records also arrive while a batch is on its way.
    if (created < RECORDS && rng() < 0.3) {
      await create_one();
      created += 1;
    }
    const result = await run;
    left = result ?? (await count_outbox());
  }
  const seconds = (performance.now() - started) / 1000;

  expect(await count_outbox()).toBe(0);
  const { records, totals } = await backend.records();
  const held = new Map<string, unknown>();
  for (const [type, by_id] of Object.entries(records)) {
    for (const [id, rec] of Object.entries(by_id)) held.set(`${type}:${id}`, rec.body);
  }
  expect(held.size).toBe(RECORDS);
  expect(latest.size).toBe(RECORDS);
  const stale = [...latest].filter(([key, body]) => JSON.stringify(held.get(key)) !== JSON.stringify(body));
  expect(stale.map(([key]) => key)).toEqual([]);

  const picked = (await backend.faults())[0].picked as Record<string, number>;
  console.log(
    [
      `outbox reliability (seed ${SEED}, ${seconds.toFixed(1)} s):`,
      `  records ${RECORDS} (${JSON.stringify(totals.by_type)}), versions queued ${queued_versions},` +
        ` queued again ${requeued} (${requeued_in_flight} while their batch was on its way)`,
      `  synchroniser runs ${runs}, push requests ${totals.by_action.push}, concurrent runs that sent nothing ${skipped_concurrent}`,
      `  faults injected ${JSON.stringify(picked)}`,
      `  failures seen by the client ${JSON.stringify(failures)}`,
      `  deliveries ${totals.deliveries}, resends of an unchanged body ${totals.duplicates}, records lost 0, stale 0`,
    ].join('\n'),
  );
  expect(requeued_in_flight).toBeGreaterThan(0);
  expect(Object.keys(failures).length).toBeGreaterThanOrEqual(3);
});

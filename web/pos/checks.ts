// Open checks of a restaurant: the map of checks in the store's kv, saved together with each
// check's outbox entry.
import { current_db, enqueue_in, request_result, with_stores } from '../shared/data/store';
import type { Check } from './records';
import { check_outbox_entry } from './records';

export const CHECK_KEEP_MS = 86_400_000;

export type CheckMap = Record<string, Check>;

// The map as this page last read or stored it, with the database it came from: the tables dialog
// draws it at once and reads the store after (another window may have written since).
let known: { db: IDBDatabase; map: CheckMap } | null = null;

/** Remembers the map once the transaction that read or wrote it has committed. */
function keep_on_complete(tx: IDBTransaction, map: CheckMap) {
  tx.addEventListener('complete', () => {
    known = { db: tx.db, map };
  });
}

/** The map as this page last read or stored it; null when it has none for the open database. */
export function known_checks(): CheckMap | null {
  return known !== null && known.db === current_db() ? known.map : null;
}

export async function read_checks(): Promise<CheckMap> {
  return with_stores(['kv'], 'readonly', async (tx) => {
    const stored = await read_map_in(tx);
    const map = stored && typeof stored === 'object' ? stored : {};
    keep_on_complete(tx, map);
    return map;
  });
}

/**
 * Drops closed checks last changed more than 24 hours before `now`; open checks and checks whose
 * time cannot be read stay. Returns a new map.
 */
export function purge_checks(map: CheckMap, now: number): CheckMap {
  const kept: CheckMap = {};
  for (const [id, check] of Object.entries(map)) {
    const changed = Date.parse(check?.updated_at);
    const stale = check?.status !== 'open' && !Number.isNaN(changed) && now - changed > CHECK_KEEP_MS;
    if (!stale) kept[id] = check;
  }
  return kept;
}

function read_map_in(tx: IDBTransaction): Promise<CheckMap | undefined> {
  return request_result<CheckMap | undefined>(tx.objectStore('kv').get('checks'));
}

function as_map(stored: CheckMap | undefined): CheckMap {
  return stored && typeof stored === 'object' ? { ...stored } : {};
}

/** Stores a check in the map and queues it, inside a transaction over `kv` and `outbox`. */
export async function save_check_in(tx: IDBTransaction, check: Check, now: number): Promise<void> {
  const map = as_map(await read_map_in(tx));
  map[check.id] = check;
  const stored = purge_checks(map, now);
  await request_result(tx.objectStore('kv').put(stored, 'checks'));
  await enqueue_in(tx, check_outbox_entry(check));
  keep_on_complete(tx, stored);
}

/** The checks map and the check's outbox entry, written in one transaction. */
export async function save_check(check: Check, now: number = Date.now()): Promise<void> {
  await with_stores(['kv', 'outbox'], 'readwrite', (tx) => save_check_in(tx, check, now));
}

/**
 * A new version of a check (`make` gets the version stored now, if any) stored and queued inside
 * a transaction over `kv` and `outbox`; the version as stored.
 */
export async function put_check_version_in(
  tx: IDBTransaction,
  id: string,
  make: (stored: Check | undefined) => Check,
  now: number,
): Promise<Check> {
  const map = as_map(await read_map_in(tx));
  const next = make(Object.hasOwn(map, id) ? map[id] : undefined);
  map[id] = next;
  const stored = purge_checks(map, now);
  await request_result(tx.objectStore('kv').put(stored, 'checks'));
  await enqueue_in(tx, check_outbox_entry(next));
  keep_on_complete(tx, stored);
  return next;
}

/**
 * Merges what the backend holds into the map as it is when the write happens (a check saved while
 * the answer was on its way stays), in one transaction; nothing is queued. The map as stored.
 */
export async function merge_into_checks(merge: (map: CheckMap) => { map: CheckMap; changed: boolean }) {
  return with_stores(['kv'], 'readwrite', async (tx) => {
    const { map, changed } = merge(as_map(await read_map_in(tx)));
    if (changed) await request_result(tx.objectStore('kv').put(map, 'checks'));
    keep_on_complete(tx, map);
    return map;
  });
}

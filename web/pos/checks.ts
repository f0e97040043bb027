// Open checks of a restaurant: the map of checks in the store's kv, saved together with each
// check's outbox entry.
import { enqueue_in, kv_get, request_result, with_stores } from '../shared/data/store';
import type { Check } from './records';
import { check_outbox_entry } from './records';

export const CHECK_KEEP_MS = 86_400_000;

export type CheckMap = Record<string, Check>;

export async function read_checks(): Promise<CheckMap> {
  const map = await kv_get<CheckMap>('checks');
  return map && typeof map === 'object' ? map : {};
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

/** The checks map and the check's outbox entry, written in one transaction. */
export async function save_check(check: Check, now: number = Date.now()): Promise<void> {
  await with_stores(['kv', 'outbox'], 'readwrite', async (tx) => {
    const kv = tx.objectStore('kv');
    const stored = await request_result<CheckMap | undefined>(kv.get('checks'));
    const map: CheckMap = stored && typeof stored === 'object' ? { ...stored } : {};
    map[check.id] = check;
    await request_result(kv.put(purge_checks(map, now), 'checks'));
    await enqueue_in(tx, check_outbox_entry(check));
  });
}

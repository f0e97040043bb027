// Checks as the screens change them: every version stamped past the one it replaces, stored in
// the map and queued in one transaction; the backend's checks merged into the map at write time.
import type { Check } from '../records';
import { with_stores } from '../../shared/data/store';
import { fetch_checks } from '../backend';
import { merge_into_checks, put_check_version_in, type CheckMap } from '../checks';
import { merge_checks, with_changes } from './table_rules';

/** The check with the changes, stamped, stored and queued; the version as stored. */
export function update_check(
  check: Check,
  changes: Partial<Check>,
  now: number = Date.now(),
): Promise<Check> {
  return with_stores(['kv', 'outbox'], 'readwrite', (tx) => update_check_in(tx, check, changes, now));
}

/** `update_check` inside a transaction over `kv` and `outbox`. */
export function update_check_in(
  tx: IDBTransaction,
  check: Check,
  changes: Partial<Check>,
  now: number = Date.now(),
): Promise<Check> {
  const iso = new Date(now).toISOString();
  return put_check_version_in(tx, check.id, (stored) => with_changes(check, changes, iso, stored), now);
}

/** Asks the backend for the tenant's checks and merges them in; the map as stored. */
export async function load_remote_checks(): Promise<CheckMap> {
  const answer = await fetch_checks();
  return merge_into_checks((map) => merge_checks(map, answer));
}

// The synchroniser: uploads the outbox in batches of 100 (key order) and deletes what the backend
// acknowledged, unless it was queued again meanwhile. One upload at a time per page.
import { BadAnswer, BAD_PUSH_ANSWER, call_pos, read_device_token, type Json } from './backend';
import type { OutboxEntry } from './records';
import { count_outbox, delete_outbox_versions, list_outbox_head } from '../shared/data/store';

export const PUSH_BATCH = 100;

let PUSH_IN_FLIGHT = false;

export function is_push_in_flight(): boolean {
  return PUSH_IN_FLIGHT;
}

/** What one run of the synchroniser did. */
export interface PushOutcome {
  /** Entries still in the outbox. */
  left: number;
  /** True only when a batch went to the backend and its answer came back usable. */
  reached: boolean;
  /** Entries sent in this run (0 when nothing was sent). */
  sent: number;
  /** Entries deleted as acknowledged. */
  deleted: number;
}

const LISTS = [
  ['sale', 'sales'],
  ['shift', 'shifts'],
  ['settle', 'settles'],
  ['check', 'checks'],
  ['ticket', 'tickets'],
] as const;

const REQUIRED_ACKS = new Set(['sales', 'shifts', 'settles']);

/** The five lists of a push, each in batch order; empty ones included. */
export function split_batch(batch: readonly OutboxEntry[]): Record<string, unknown[]> {
  const lists: Record<string, unknown[]> = {};
  for (const [type, list] of LISTS) lists[list] = batch.filter((e) => e.type === type).map((e) => e.body);
  return lists;
}

/**
 * The keys that the answer acknowledges. An answer without `sales`, `shifts` or `settles` is not
 * usable and throws; absent `checks` or `tickets` acknowledge nothing.
 */
export function acknowledged_keys(answer: Json): Set<string> {
  const keys = new Set<string>();
  for (const [type, list] of LISTS) {
    const ids = answer[list];
    if (!Array.isArray(ids)) {
      if (REQUIRED_ACKS.has(list)) throw new BadAnswer(BAD_PUSH_ANSWER);
      continue;
    }
    for (const id of ids) if (typeof id === 'string') keys.add(type + ':' + id);
  }
  return keys;
}

/** Reads the first `limit` entries of the outbox, in key order. */
export type HeadReader = (limit: number) => Promise<OutboxEntry[]>;

/**
 * One run of the synchroniser with its outcome. Like `push_outbox` it fails with the call's error
 * (PosError, time-out, network error) or a BadAnswer for an unusable answer, deleting nothing.
 * `reached` lets the caller's online indicator tell a real exchange from a run that sent nothing
 * (no token, empty outbox, another upload running). Only the batch is read from the outbox, not
 * the whole backlog, and the outbox is counted once, at the end (a count walks the whole store in
 * the web view); `read_head` is there for the benchmark's comparison.
 */
export async function push_outbox_outcome(
  read_head: HeadReader = list_outbox_head<OutboxEntry>,
): Promise<PushOutcome> {
  const token = await read_device_token();
  const batch = await read_head(PUSH_BATCH);
  if (!token || batch.length === 0 || PUSH_IN_FLIGHT) {
    // a head shorter than a batch is the whole outbox; only a longer one needs counting
    const left = batch.length < PUSH_BATCH ? batch.length : await count_outbox();
    return { left, reached: false, sent: 0, deleted: 0 };
  }
  PUSH_IN_FLIGHT = true;
  try {
    const answer = await call_pos({ action: 'push', ...split_batch(batch) }, token);
    const acked = acknowledged_keys(answer);
    // only what this batch sent, in the version it sent, may go
    const versions = new Map<string, string>();
    for (const entry of batch) if (acked.has(entry.key)) versions.set(entry.key, entry.at);
    const deleted = versions.size > 0 ? await delete_outbox_versions(versions) : [];
    return { left: await count_outbox(), reached: true, sent: batch.length, deleted: deleted.length };
  } finally {
    PUSH_IN_FLIGHT = false;
  }
}

/** The synchroniser as the screens know it: resolves with the number of entries left. */
export async function push_outbox(): Promise<number> {
  return (await push_outbox_outcome()).left;
}

/** For tests: forget an upload that a test abandoned. */
export function reset_sync_for_tests(): void {
  PUSH_IN_FLIGHT = false;
}

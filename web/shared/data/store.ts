// The local store: one IndexedDB database shared by both windows. Every record lands here first;
// the synchroniser uploads the outbox later. Every operation is one transaction and resolves only
// once that transaction has committed, so a caller that goes on after a write can rely on it.
// The store does not look inside what it keeps: a feature names its own record types through the
// type parameters below.

import type { Bilingual } from '../i18n';

export const DB_NAME = 'tavrin-pos';
export const DB_VERSION = 1;

export type StoreName = 'kv' | 'outbox' | 'sales';
export type StoreMode = 'readonly' | 'readwrite';

/** What the outbox needs of an entry: its key (one entry per key) and its stamp. */
export interface QueuedEntry {
  key: string;
  type: string;
  body: unknown;
  at: string;
}

/** What the sales store indexes a record by. */
export interface SalesRecord {
  id: string;
  at: string;
  shift_id: string;
}

let factory: IDBFactory | null = null;
let db_name = DB_NAME;
let db_version = DB_VERSION;
let opening: Promise<IDBDatabase> | null = null;
// The database the current opening gave, for callers that must know it without waiting.
let opened: IDBDatabase | null = null;

/** How long an opening waits for other windows to let go of an older version before it gives up. */
export const BLOCKED_WAIT_MS = 3_000;

/** The local store cannot be opened now; `text` is what a screen may show. */
export class StoreUnavailable extends Error {
  readonly text: Bilingual;
  constructor(text: Bilingual) {
    super(text.en);
    this.name = 'StoreUnavailable';
    this.text = text;
  }
}

export const STORE_BLOCKED: Bilingual = {
  ar: 'بيانات الجهاز مفتوحة في شباك تاني بنسخة أقدم. اقفل الشباك ده وجرّب تاني.',
  en: 'The device’s data is open in another window of an older version. Close that window and try again.',
};

export const STORE_NEWER: Bilingual = {
  ar: 'بيانات الجهاز اتحدّثت لنسخة أحدث من البرنامج. اقفل البرنامج وافتحه تاني.',
  en: 'The device’s data was upgraded by a newer version of the program. Close the program and open it again.',
};

/**
 * Points the store at another factory, database name and/or version and forgets the current
 * opening (tests use a fresh fake factory per test). With no arguments it returns to the page's
 * own database.
 */
export function use_database(
  next_factory: IDBFactory | null = null,
  name: string = DB_NAME,
  version: number = DB_VERSION,
): void {
  const previous = opening;
  opening = null;
  opened = null;
  factory = next_factory;
  db_name = name;
  db_version = version;
  previous?.then(
    (db) => db.close(),
    () => {},
  );
}

/** For tests: close the open database and open a fresh one of that factory on next use. */
export function reset_db_for_tests(next_factory?: IDBFactory, name: string = DB_NAME): void {
  use_database(next_factory ?? null, name);
}

function upgrade(db: IDBDatabase): void {
  if (!db.objectStoreNames.contains('kv')) db.createObjectStore('kv');
  if (!db.objectStoreNames.contains('outbox')) db.createObjectStore('outbox', { keyPath: 'key' });
  if (!db.objectStoreNames.contains('sales')) {
    const sales = db.createObjectStore('sales', { keyPath: 'id' });
    sales.createIndex('at', 'at', { unique: false });
    sales.createIndex('shift_id', 'shift_id', { unique: false });
  }
}

/**
 * The open database, shared by every operation of the page. A failed opening is forgotten, so the
 * next call tries again instead of failing until a reload. Both windows share the database: when
 * another one asks for a newer version this connection closes at once (so that window never waits
 * on us) and the next call opens again; when older connections elsewhere hold up our own upgrade,
 * the opening gives up after BLOCKED_WAIT_MS with a clear error rather than hang.
 */
export function open_db(): Promise<IDBDatabase> {
  if (opening) return opening;
  const source = factory ?? globalThis.indexedDB;
  const name = db_name;
  const version = db_version;
  const attempt: Promise<IDBDatabase> = new Promise<IDBDatabase>((resolve, reject) => {
    if (!source) {
      reject(new Error('no IndexedDB'));
      return;
    }
    let given_up = false;
    let blocked_timer: ReturnType<typeof setTimeout> | null = null;
    const settle = () => {
      if (blocked_timer !== null) clearTimeout(blocked_timer);
      blocked_timer = null;
    };
    const request = source.open(name, version);
    request.onupgradeneeded = () => upgrade(request.result);
    request.onblocked = () => {
      blocked_timer ??= setTimeout(() => {
        given_up = true;
        reject(new StoreUnavailable(STORE_BLOCKED));
      }, BLOCKED_WAIT_MS);
    };
    request.onsuccess = () => {
      settle();
      const db = request.result;
      if (given_up) {
        // the caller was told it failed; the next call opens afresh
        db.close();
        return;
      }
      const forget = () => {
        if (opening !== attempt) return;
        opening = null;
        opened = null;
      };
      db.onversionchange = () => {
        db.close();
        forget();
      };
      // closed by the web view itself (storage cleared, disk trouble): open again on next use
      db.onclose = forget;
      if (opening === attempt) opened = db;
      resolve(db);
    };
    request.onerror = () => {
      settle();
      const error = request.error;
      reject(
        error?.name === 'VersionError'
          ? new StoreUnavailable(STORE_NEWER)
          : (error ?? new Error('cannot open the local store')),
      );
    };
  });
  opening = attempt;
  attempt.catch(() => {
    if (opening === attempt) opening = null;
  });
  return attempt;
}

/** The open database, if the page has one now (null before the first opening settles). */
export function current_db(): IDBDatabase | null {
  return opened;
}

function tx_failure(tx: IDBTransaction): Error {
  return tx.error ?? new DOMException('transaction aborted', 'AbortError');
}

async function begin(names: readonly StoreName[], mode: StoreMode): Promise<IDBTransaction> {
  const db = await open_db();
  try {
    return db.transaction([...names], mode);
  } catch (e) {
    // another window's upgrade closed this connection between the opening and now: open again
    if (!(e instanceof DOMException && e.name === 'InvalidStateError')) throw e;
    const again = await open_db();
    if (again === db) throw e;
    return again.transaction([...names], mode);
  }
}

/**
 * One transaction over every named store. `fn` gets the transaction and may read and write any of
 * those stores through it, with request callbacks or by awaiting `request_result` (await nothing
 * else: a transaction commits as soon as it has no pending request). The result is `fn`'s value,
 * handed over only once the transaction has committed. A throw or rejection of `fn` aborts the
 * transaction and fails with that error; an abort or a failed request fails with the transaction's
 * error.
 */
export async function with_stores<T>(
  names: readonly StoreName[],
  mode: StoreMode,
  fn: (tx: IDBTransaction) => T | Promise<T>,
): Promise<T> {
  const tx = await begin(names, mode);
  return new Promise<T>((resolve, reject) => {
    let value: T;
    let thrown: { error: unknown } | null = null;
    let settled = false;
    let working = false;
    const fail = (error: unknown) => {
      if (settled) return;
      settled = true;
      reject(error);
    };
    const abort_with = (error: unknown) => {
      thrown ??= { error };
      try {
        tx.abort();
      } catch {
        // already finished: the error still goes to the caller
      }
      fail(error);
    };
    tx.oncomplete = () => {
      if (settled) return;
      settled = true;
      if (thrown) reject(thrown.error);
      else if (working) reject(new Error('the transaction ended before its work did'));
      else resolve(value);
    };
    tx.onabort = () => fail(thrown ? thrown.error : tx_failure(tx));
    tx.onerror = () => {
      // the abort that follows reports it
    };
    try {
      const out = fn(tx);
      if (out instanceof Promise) {
        working = true;
        out.then(
          (v) => {
            working = false;
            value = v;
          },
          (e: unknown) => {
            working = false;
            abort_with(e);
          },
        );
      } else {
        value = out;
      }
    } catch (e) {
      abort_with(e);
    }
  });
}

/** A request's result as a promise, for use inside `with_stores`. */
export function request_result<T = unknown>(request: IDBRequest): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result as T);
    request.onerror = () => reject(request.error);
  });
}

/** One transaction on one store with at most one request; its result at commit. */
export async function with_store<T = unknown>(
  name: StoreName,
  mode: StoreMode,
  maker: (store: IDBObjectStore) => IDBRequest | void,
): Promise<T | undefined> {
  return with_stores([name], mode, (tx) => {
    const request = maker(tx.objectStore(name));
    if (!request) return undefined;
    return request_result<T>(request);
  });
}

// ---- kv ------------------------------------------------------------------------------------

export function kv_get<T = unknown>(key: string): Promise<T | undefined> {
  return with_store<T>('kv', 'readonly', (s) => s.get(key));
}

export async function kv_put(key: string, value: unknown): Promise<void> {
  await with_store('kv', 'readwrite', (s) => s.put(value, key));
}

export const kv_set = kv_put;

/**
 * Deletes `key` only while it still holds `expected` (compared with ===, so for texts and numbers),
 * read and deleted in one transaction. Resolves with whether it deleted.
 */
export async function kv_delete_if(key: string, expected: unknown): Promise<boolean> {
  return with_stores(['kv'], 'readwrite', async (tx) => {
    const kv = tx.objectStore('kv');
    if ((await request_result(kv.get(key))) !== expected) return false;
    await request_result(kv.delete(key));
    return true;
  });
}

export async function kv_delete(key: string): Promise<void> {
  await with_store('kv', 'readwrite', (s) => s.delete(key));
}

// ---- outbox --------------------------------------------------------------------------------

/**
 * The stamp of a version queued over `previous`: the wanted time, or 1 ms past the stamp it
 * replaces when the clock gives no later time (same millisecond, clock set back). The synchroniser
 * tells versions apart by this stamp, so two versions of one key never share it.
 */
export function next_stamp(previous: string | undefined, wanted: string): string {
  if (previous === undefined) return wanted;
  const before = Date.parse(previous);
  if (Number.isNaN(before)) return wanted === previous ? new Date().toISOString() : wanted;
  const want = Date.parse(wanted);
  if (!Number.isNaN(want) && want > before) return wanted;
  return new Date(before + 1).toISOString();
}

/**
 * Queues an entry inside a transaction that includes `outbox`, replacing a queued entry of the same
 * key with a later stamp. Resolves with the entry as stored.
 */
export async function enqueue_in<E extends QueuedEntry>(tx: IDBTransaction, entry: E): Promise<E> {
  const store = tx.objectStore('outbox');
  const queued = await request_result<QueuedEntry | undefined>(store.get(entry.key));
  const stored = { ...entry, at: next_stamp(queued?.at, entry.at) };
  await request_result(store.put(stored));
  return stored;
}

export async function enqueue_outbox(entry: QueuedEntry): Promise<void> {
  await with_stores(['outbox'], 'readwrite', (tx) => enqueue_in(tx, entry));
}

export async function list_outbox<E extends QueuedEntry = QueuedEntry>(): Promise<E[]> {
  // getAll on a store gives key order (IndexedDB compares text keys by UTF-16 code units)
  return (await with_store<E[]>('outbox', 'readonly', (s) => s.getAll())) ?? [];
}

/**
 * The first `limit` entries in key order. Only the head is read, so a long backlog costs the same
 * as a short one (unlike `count_outbox`, which the web view answers by walking the whole store).
 */
export async function list_outbox_head<E extends QueuedEntry = QueuedEntry>(limit: number): Promise<E[]> {
  return (await with_store<E[]>('outbox', 'readonly', (s) => s.getAll(null, limit))) ?? [];
}

export async function count_outbox(): Promise<number> {
  return (await with_store<number>('outbox', 'readonly', (s) => s.count())) ?? 0;
}

export async function delete_outbox_keys(keys: readonly string[]): Promise<void> {
  await with_stores(['outbox'], 'readwrite', (tx) => {
    const store = tx.objectStore('outbox');
    for (const key of keys) store.delete(key);
  });
}

/**
 * Deletes, in one transaction, each entry whose stamp is still the one given for its key; an
 * entry queued again meanwhile (new stamp) stays. Resolves with the keys deleted, in key order.
 * It reads the entries between the lowest and the highest key given and deletes each run of
 * neighbours that may go as one range: two requests for a batch taken from the head of the
 * outbox, instead of a read and a delete per key (keys far apart read everything between them).
 * Where no key ranges exist (a test's bare factory) it reads and deletes key by key.
 */
export async function delete_outbox_versions(versions: ReadonlyMap<string, string>): Promise<string[]> {
  const ranges = globalThis.IDBKeyRange as typeof IDBKeyRange | undefined;
  return with_stores(['outbox'], 'readwrite', async (tx) => {
    if (versions.size === 0) return [];
    const store = tx.objectStore('outbox');
    // JavaScript compares texts by UTF-16 code units, as IndexedDB orders text keys
    const keys = [...versions.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    if (!ranges) {
      const reads = keys.map(async (key) => {
        const queued = await request_result<QueuedEntry | undefined>(store.get(key));
        if (!queued || queued.at !== versions.get(key)) return null;
        await request_result(store.delete(key));
        return key;
      });
      return (await Promise.all(reads)).filter((k): k is string => k !== null);
    }
    const span = ranges.bound(keys[0], keys[keys.length - 1]);
    const queued = await request_result<QueuedEntry[]>(store.getAll(span));
    const deleted: string[] = [];
    let run: [string, string] | null = null;
    const close_run = () => {
      if (run) store.delete(ranges.bound(run[0], run[1]));
      run = null;
    };
    for (const entry of queued) {
      if (versions.get(entry.key) === entry.at) {
        deleted.push(entry.key);
        run = run ? [run[0], entry.key] : [entry.key, entry.key];
      } else {
        close_run(); // this one stays: it was not sent, or it was queued again since
      }
    }
    close_run();
    return deleted;
  });
}

// ---- sales ---------------------------------------------------------------------------------

export async function put_sale<R extends SalesRecord>(record: R): Promise<void> {
  await with_store('sales', 'readwrite', (s) => s.put(record));
}

export function get_sale<R extends SalesRecord = SalesRecord>(id: string): Promise<R | undefined> {
  return with_store<R>('sales', 'readonly', (s) => s.get(id));
}

export async function list_sales_since<R extends SalesRecord = SalesRecord>(since: string): Promise<R[]> {
  const found = await with_store<R[]>('sales', 'readonly', (s) =>
    s.index('at').getAll(IDBKeyRange.lowerBound(since)),
  );
  return found ?? [];
}

export async function list_shift_sales<R extends SalesRecord = SalesRecord>(shift_id: string): Promise<R[]> {
  const found = await with_store<R[]>('sales', 'readonly', (s) => s.index('shift_id').getAll(shift_id));
  return found ?? [];
}

/** Takes the next receipt counter inside a transaction that includes `kv`. */
export async function next_receipt_counter_in(tx: IDBTransaction): Promise<number> {
  const kv = tx.objectStore('kv');
  const current = Number(await request_result(kv.get('receipt_counter')));
  const next = (Number.isFinite(current) && current > 0 ? Math.floor(current) : 0) + 1;
  await request_result(kv.put(next, 'receipt_counter'));
  return next;
}

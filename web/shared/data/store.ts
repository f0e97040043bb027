// The local store: one IndexedDB database shared by both windows. Every record lands here first;
// the synchroniser uploads the outbox later. Every operation is one transaction and resolves only
// once that transaction has committed, so a caller that goes on after a write can rely on it.
// The store does not look inside what it keeps: a feature names its own record types through the
// type parameters below.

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
let opening: Promise<IDBDatabase> | null = null;

/**
 * Points the store at another factory and/or database name and forgets the current opening (tests
 * use a fresh fake factory per test). With no arguments it returns to the page's own database.
 */
export function use_database(next_factory: IDBFactory | null = null, name: string = DB_NAME): void {
  const previous = opening;
  opening = null;
  factory = next_factory;
  db_name = name;
  previous?.then(
    (db) => db.close(),
    () => {},
  );
}

/** For tests: close the open database and open a fresh one of that factory on next use. */
export function reset_db_for_tests(next_factory?: IDBFactory, name: string = DB_NAME): void {
  use_database(next_factory ?? null, name);
}

export function open_db(): Promise<IDBDatabase> {
  if (opening) return opening;
  opening = new Promise<IDBDatabase>((resolve, reject) => {
    const source = factory ?? globalThis.indexedDB;
    if (!source) {
      reject(new Error('no IndexedDB'));
      return;
    }
    const request = source.open(db_name, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('kv')) db.createObjectStore('kv');
      if (!db.objectStoreNames.contains('outbox')) db.createObjectStore('outbox', { keyPath: 'key' });
      if (!db.objectStoreNames.contains('sales')) {
        const sales = db.createObjectStore('sales', { keyPath: 'id' });
        sales.createIndex('at', 'at', { unique: false });
        sales.createIndex('shift_id', 'shift_id', { unique: false });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('cannot open the local store'));
  });
  return opening;
}

function tx_failure(tx: IDBTransaction): Error {
  return tx.error ?? new DOMException('transaction aborted', 'AbortError');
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
  const db = await open_db();
  return new Promise<T>((resolve, reject) => {
    const tx = db.transaction([...names], mode);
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
 * entry queued again meanwhile (new stamp) stays. Resolves with the keys deleted.
 */
export async function delete_outbox_versions(versions: ReadonlyMap<string, string>): Promise<string[]> {
  return with_stores(['outbox'], 'readwrite', async (tx) => {
    const store = tx.objectStore('outbox');
    const reads = [...versions].map(async ([key, at]) => {
      const queued = await request_result<QueuedEntry | undefined>(store.get(key));
      if (!queued || queued.at !== at) return null;
      await request_result(store.delete(key));
      return key;
    });
    return (await Promise.all(reads)).filter((k): k is string => k !== null);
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

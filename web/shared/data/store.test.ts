import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  count_outbox,
  delete_outbox_keys,
  delete_outbox_versions,
  enqueue_in,
  enqueue_outbox,
  get_sale,
  kv_delete,
  kv_get,
  kv_put,
  list_outbox,
  list_sales_since,
  list_shift_sales,
  next_receipt_counter_in,
  next_stamp,
  kv_delete_if,
  list_outbox_head,
  open_db,
  put_sale,
  BLOCKED_WAIT_MS,
  STORE_BLOCKED,
  STORE_NEWER,
  StoreUnavailable,
  use_database,
  request_result,
  type QueuedEntry,
  reset_db_for_tests,
  with_store,
  with_stores,
} from './store';

let factory: IDBFactory;
beforeEach(() => {
  factory = new IDBFactory();
  reset_db_for_tests(factory);
});

function entry(key: string, at = '2026-01-01T10:00:00.000Z'): QueuedEntry {
  const [type, id] = key.split(':');
  return { key, type, body: { id }, at };
}

function sale(id: string, at: string, shift_id = 's1') {
  return {
    id,
    kind: 'sale',
    refund_of: null,
    receipt_no: 'ABCD-00001',
    items: [],
    subtotal: 10,
    discount: 0,
    total: 10,
    paid: 10,
    payments: [],
    customer_name: '',
    phone: '',
    note: '',
    shift_id,
    staff_name: 'Mona',
    at,
  };
}

describe('opening', () => {
  it('creates the three stores with their key paths and indexes, once', async () => {
    const db = await open_db();
    expect([...db.objectStoreNames].sort()).toEqual(['kv', 'outbox', 'sales']);
    const tx = db.transaction(['kv', 'outbox', 'sales']);
    expect(tx.objectStore('kv').keyPath).toBeNull();
    expect(tx.objectStore('outbox').keyPath).toBe('key');
    const sales = tx.objectStore('sales');
    expect(sales.keyPath).toBe('id');
    expect([...sales.indexNames].sort()).toEqual(['at', 'shift_id']);
    expect(sales.index('at').unique).toBe(false);
    expect(sales.index('shift_id').keyPath).toBe('shift_id');
    expect(db.name).toBe('tavrin-pos');
    expect(db.version).toBe(1);

    await kv_put('lang', 'en');
    reset_db_for_tests(factory); // a second page load on the same profile
    expect(await kv_get('lang')).toBe('en');
    expect(await open_db()).toBe(await open_db());
  });
});

function open_raw(version: number, on_versionchange?: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise<IDBDatabase>((resolve, reject) => {
    const req = factory.open('tavrin-pos', version);
    req.onsuccess = () => {
      const db = req.result;
      if (on_versionchange) db.onversionchange = () => on_versionchange(db);
      resolve(db);
    };
    req.onerror = () => reject(req.error);
  });
}

/** An opening that fails once the way `how` says, then opens the fake database as usual. */
function flaky_factory(how: 'throws' | 'error event'): { factory: IDBFactory; opens: () => number } {
  let opens = 0;
  const flaky = {
    open(name: string, version?: number) {
      opens += 1;
      if (opens > 1) return factory.open(name, version);
      const error = new DOMException('disk busy', 'UnknownError');
      if (how === 'throws') throw error;
      const req = { error } as unknown as IDBOpenDBRequest;
      setTimeout(() => req.onerror?.(new Event('error')));
      return req;
    },
  };
  return { factory: flaky as unknown as IDBFactory, opens: () => opens };
}

describe('a failed opening', () => {
  it.each(['throws', 'error event'] as const)('is forgotten, so the next call opens (%s)', async (how) => {
    const flaky = flaky_factory(how);
    reset_db_for_tests(flaky.factory);
    const first = await kv_put('lang', 'en').catch((e: unknown) => e);
    expect(first).toBeInstanceOf(DOMException);
    expect((first as DOMException).name).toBe('UnknownError');
    await kv_put('lang', 'en');
    expect(await kv_get('lang')).toBe('en');
    expect(flaky.opens()).toBe(2);
    expect(await open_db()).toBe(await open_db()); // and kept once it worked
    expect(flaky.opens()).toBe(2);
  });

  it('of a profile a newer program upgraded fails clearly, and tries again on every call', async () => {
    (await open_raw(2)).close();
    const first = await kv_get('lang').catch((e: unknown) => e);
    expect(first).toBeInstanceOf(StoreUnavailable);
    expect((first as StoreUnavailable).text).toEqual(STORE_NEWER);
    const second = await kv_put('lang', 'en').catch((e: unknown) => e);
    expect(second).toBeInstanceOf(StoreUnavailable);
    expect(second).not.toBe(first); // a new attempt, not the kept failure
  });
});

describe('two windows on one database', () => {
  it('closes for another connection that asks for a newer version, which opens at once', async () => {
    await kv_put('lang', 'en');
    const ours = await open_db();
    const closing = vi.spyOn(ours, 'close');
    const newer = await open_raw(2); // would wait forever if we held on
    expect(newer.version).toBe(2);
    expect(closing).toHaveBeenCalled();
    // our next use opens again and meets the newer version: a clear error, no hang
    await expect(kv_get('lang')).rejects.toBeInstanceOf(StoreUnavailable);
    newer.close();
  });

  it('opens again after the other window upgraded and a later program version is in use', async () => {
    await kv_put('lang', 'en');
    const ours = await open_db();
    const newer = await open_raw(2);
    newer.close();
    use_database(factory, 'tavrin-pos', 2); // this page now knows version 2
    expect(await kv_get('lang')).toBe('en');
    expect(await open_db()).not.toBe(ours);
  });

  it('does not hang when an older window keeps the database open during our upgrade', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const holder = await open_raw(1); // an old window that ignores versionchange
      use_database(factory, 'tavrin-pos', 2);
      const attempt = kv_get('lang').catch((e: unknown) => e);
      await vi.waitFor(() => expect(vi.getTimerCount()).toBeGreaterThan(0));
      await vi.advanceTimersByTimeAsync(BLOCKED_WAIT_MS);
      const error = await attempt;
      expect(error).toBeInstanceOf(StoreUnavailable);
      expect((error as StoreUnavailable).text).toEqual(STORE_BLOCKED);
      holder.close();
      vi.useRealTimers();
      // once the old window has gone, the next call opens (the given-up opening is closed)
      await kv_put('lang', 'ar');
      expect(await kv_get('lang')).toBe('ar');
      expect((await open_db()).version).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('an operation that meets a connection closed by a versionchange opens again', async () => {
    await kv_put('lang', 'en');
    const ours = await open_db();
    const read = kv_get('lang'); // has its connection, has not begun its transaction yet
    ours.onversionchange?.(new Event('versionchange') as IDBVersionChangeEvent);
    expect(await read).toBe('en');
    expect(await open_db()).not.toBe(ours);
  });
});

describe('kv', () => {
  it('gets nothing for an absent key, replaces, deletes', async () => {
    expect(await kv_get('nothing')).toBeUndefined();
    await kv_put('receipt_counter', 4);
    await kv_put('receipt_counter', 5);
    expect(await kv_get('receipt_counter')).toBe(5);
    await kv_delete('receipt_counter');
    await kv_delete('receipt_counter');
    expect(await kv_get('receipt_counter')).toBeUndefined();
  });
});

describe('kv_delete_if', () => {
  it.each([
    ['the value expected', 'new', 'new', true, undefined],
    ['another value', 'new', 'old', false, 'new'],
    ['an absent key', undefined, 'old', false, undefined],
  ])('deletes only while the key holds it: %s', async (_, stored, expected, deleted, left) => {
    if (stored !== undefined) await kv_put('token', stored);
    expect(await kv_delete_if('token', expected)).toBe(deleted);
    expect(await kv_get('token')).toBe(left);
  });
});

describe('with_stores', () => {
  it('hands over the result only once the transaction has committed', async () => {
    const result = with_stores(['kv', 'sales'], 'readwrite', async (tx) => {
      await request_result(tx.objectStore('kv').put(1, 'a'));
      const before = await request_result(tx.objectStore('kv').get('a'));
      tx.objectStore('sales').put(sale('x', '2026-01-01T00:00:00.000Z'));
      return before;
    });
    expect(await result).toBe(1);
    // a fresh connection sees both writes
    reset_db_for_tests(factory);
    expect(await kv_get('a')).toBe(1);
    expect(await get_sale('x')).toMatchObject({ id: 'x' });
  });

  it.each([
    [
      'a synchronous throw',
      () => {
        throw new Error('boom');
      },
    ],
    [
      'a rejection after a write',
      async (tx: IDBTransaction) => {
        await request_result(tx.objectStore('kv').put(1, 'a'));
        throw new Error('boom');
      },
    ],
  ])('writes nothing on %s and fails with its error', async (_name, fn) => {
    await expect(
      with_stores(['kv', 'outbox'], 'readwrite', (tx) => {
        tx.objectStore('outbox').put(entry('sale:1'));
        return fn(tx);
      }),
    ).rejects.toThrow('boom');
    expect(await kv_get('a')).toBeUndefined();
    expect(await list_outbox()).toEqual([]);
  });

  it('fails when the transaction is aborted, and a failed request keeps all writes out', async () => {
    await expect(with_stores(['kv'], 'readwrite', (tx) => tx.abort())).rejects.toBeTruthy();
    await put_sale(sale('dup', '2026-01-01T00:00:00.000Z'));
    await expect(
      with_stores(['sales', 'kv'], 'readwrite', (tx) => {
        tx.objectStore('kv').put(1, 'b');
        tx.objectStore('sales').add(sale('dup', '2026-01-02T00:00:00.000Z'));
      }),
    ).rejects.toBeTruthy();
    expect(await kv_get('b')).toBeUndefined();
  });

  it('fails rather than report success when its work outlives the transaction', async () => {
    const late = with_stores(['kv'], 'readwrite', async (tx) => {
      await new Promise((r) => setTimeout(r, 0)); // not a request: the transaction commits meanwhile
      tx.objectStore('kv').put(1, 'late');
    });
    await expect(late).rejects.toBeTruthy();
    expect(await kv_get('late')).toBeUndefined();
  });

  it('with_store gives the request result, or nothing without a request', async () => {
    await kv_put('k', 'v');
    expect(await with_store('kv', 'readonly', (s) => s.get('k'))).toBe('v');
    expect(await with_store('kv', 'readonly', () => undefined)).toBeUndefined();
  });

  it('takes receipt counters one after another inside transactions', async () => {
    const take = () => with_stores(['kv'], 'readwrite', (tx) => next_receipt_counter_in(tx));
    expect(await take()).toBe(1);
    expect(await Promise.all([take(), take()])).toEqual([2, 3]);
    expect(await kv_get('receipt_counter')).toBe(3);
  });
});

describe('outbox', () => {
  it('keeps one entry per key and lists in key order', async () => {
    for (const key of ['ticket:1', 'shift:1', 'sale:b', 'check:1', 'sale:a', 'settle:1']) {
      await enqueue_outbox(entry(key));
    }
    await enqueue_outbox({
      ...entry('sale:b', '2026-01-01T11:00:00.000Z'),
      body: { id: 'b', v: 2 } as never,
    });
    const listed = await list_outbox();
    expect(listed.map((e) => e.key)).toEqual([
      'check:1',
      'sale:a',
      'sale:b',
      'settle:1',
      'shift:1',
      'ticket:1',
    ]);
    expect(listed[2].body).toEqual({ id: 'b', v: 2 });
    expect(await count_outbox()).toBe(6);
  });

  it.each([
    ['the same millisecond', '2026-01-01T10:00:00.000Z', '2026-01-01T10:00:00.001Z'],
    ['a clock set back', '2026-01-01T09:00:00.000Z', '2026-01-01T10:00:00.001Z'],
    ['a later time', '2026-01-01T10:00:05.000Z', '2026-01-01T10:00:05.000Z'],
  ])('stamps a version queued again at %s later than the one it replaces', async (_n, wanted, stamped) => {
    await enqueue_outbox(entry('check:1', '2026-01-01T10:00:00.000Z'));
    await enqueue_outbox(entry('check:1', wanted));
    expect((await list_outbox())[0].at).toBe(stamped);
  });

  it('stamps: first version as given, unreadable stamps replaced by readable ones', () => {
    expect(next_stamp(undefined, 'x')).toBe('x');
    expect(next_stamp('2026-01-01T10:00:00.999Z', '2026-01-01T10:00:00.999Z')).toBe(
      '2026-01-01T10:00:01.000Z',
    );
    expect(next_stamp('garbage', '2026-01-01T10:00:00.000Z')).toBe('2026-01-01T10:00:00.000Z');
    expect(next_stamp('garbage', 'garbage')).not.toBe('garbage');
  });

  it('deletes all keys in one transaction; empty and unknown keys are fine', async () => {
    await enqueue_outbox(entry('sale:1'));
    await enqueue_outbox(entry('sale:2'));
    await delete_outbox_keys([]);
    await delete_outbox_keys(['sale:1', 'sale:9']);
    expect((await list_outbox()).map((e) => e.key)).toEqual(['sale:2']);
  });

  it.each([
    ['delete_outbox_keys', () => delete_outbox_keys(['sale:1', {} as never])],
    [
      'delete_outbox_versions',
      () =>
        delete_outbox_versions(
          new Map([
            ['sale:1', '2026-01-01T10:00:00.000Z'],
            [{} as never, '2026-01-01T10:00:00.000Z'],
          ]),
        ),
    ],
  ])('a failing %s deletes none of its keys', async (_name, run) => {
    await enqueue_outbox(entry('sale:1'));
    await expect(run()).rejects.toBeTruthy();
    expect((await list_outbox()).map((e) => e.key)).toEqual(['sale:1']);
  });

  it('deletes a version only while its stamp is still the one given', async () => {
    await enqueue_outbox(entry('sale:1', '2026-01-01T10:00:00.000Z'));
    await enqueue_outbox(entry('sale:2', '2026-01-01T10:00:00.000Z'));
    await enqueue_outbox(entry('sale:2', '2026-01-01T10:00:00.000Z')); // queued again: new stamp
    const deleted = await delete_outbox_versions(
      new Map([
        ['sale:1', '2026-01-01T10:00:00.000Z'],
        ['sale:2', '2026-01-01T10:00:00.000Z'],
        ['sale:3', '2026-01-01T10:00:00.000Z'],
      ]),
    );
    expect(deleted).toEqual(['sale:1']);
    expect((await list_outbox()).map((e) => e.key)).toEqual(['sale:2']);
  });

  it.each([
    ['all of them', 'abcde', 'abcde', 'abcde'],
    ['a gap in the middle', 'abcde', 'abde', 'abde'],
    ['every other one', 'abcdefg', 'aceg', 'aceg'],
    ['one queued again between them', 'abcde', 'abcde', 'abde', 'c'],
    ['keys not queued at all', 'bd', 'abcde', 'bd'],
    ['none', 'abc', '', ''],
  ])(
    'deletes runs of neighbours and keeps what lies between: %s',
    async (_, queued, given, gone, again = '') => {
      const stamp = '2026-01-01T10:00:00.000Z';
      for (const k of queued) await enqueue_outbox(entry('sale:' + k, stamp));
      for (const k of again) await enqueue_outbox(entry('sale:' + k, stamp)); // a later stamp
      await enqueue_outbox(entry('check:z', stamp)); // outside the span, never touched
      await enqueue_outbox(entry('ticket:a', stamp));
      const versions = new Map([...given].reverse().map((k) => ['sale:' + k, stamp] as [string, string]));
      expect(await delete_outbox_versions(versions)).toEqual([...gone].map((k) => 'sale:' + k));
      const left = [...queued].filter((k) => !gone.includes(k)).map((k) => 'sale:' + k);
      expect((await list_outbox()).map((e) => e.key)).toEqual(['check:z', ...left, 'ticket:a']);
    },
  );

  it('enqueue_in joins the caller’s transaction: both writes or none', async () => {
    await expect(
      with_stores(['sales', 'outbox'], 'readwrite', async (tx) => {
        tx.objectStore('sales').put(sale('s', '2026-01-01T00:00:00.000Z'));
        await enqueue_in(tx, entry('sale:s'));
        throw new Error('printer on fire');
      }),
    ).rejects.toThrow('printer on fire');
    expect(await get_sale('s')).toBeUndefined();
    expect(await list_outbox()).toEqual([]);
  });
});

describe('the head of the outbox', () => {
  it.each([0, 1, 3, 5, 8])('gives the first entries in key order (%i queued)', async (n) => {
    const keys = Array.from({ length: n }, (_, i) => `sale:${String.fromCharCode(104 - i)}`);
    for (const key of keys) await enqueue_outbox(entry(key));
    await enqueue_outbox(entry('ticket:a'));
    await enqueue_outbox(entry('check:z'));
    const all = await list_outbox();
    expect(await list_outbox_head(3)).toEqual(all.slice(0, 3));
    expect(await list_outbox_head(100)).toEqual(all);
  });
});

describe('sales', () => {
  it('lists from a time on, bound included, in time order, and by shift', async () => {
    await put_sale(sale('c', '2026-01-03T00:00:00.000Z', 's2'));
    await put_sale(sale('a', '2026-01-01T00:00:00.000Z'));
    await put_sale(sale('b', '2026-01-02T00:00:00.000Z'));
    await put_sale({ ...sale('b', '2026-01-02T00:00:00.000Z'), note: 'again' });
    expect((await list_sales_since('2026-01-02T00:00:00.000Z')).map((s) => s.id)).toEqual(['b', 'c']);
    expect((await list_shift_sales('s1')).map((s) => s.id).sort()).toEqual(['a', 'b']);
    expect(await get_sale('b')).toMatchObject({ note: 'again' });
    expect(await get_sale('zz')).toBeUndefined();
  });
});

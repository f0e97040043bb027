import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import type { Check } from './records';
import { kv_put, list_outbox, reset_db_for_tests } from '../shared/data/store';
import { break_outbox } from '../shared/data/test_support';
import { known_checks, merge_into_checks, read_checks, save_check } from './checks';

beforeEach(() => {
  reset_db_for_tests(new IDBFactory());
});

function check(id: string, status: string, updated_at: string): Check {
  return {
    id,
    table_id: 't1',
    table_name: 'T1',
    order_type: 'dine_in',
    guests: null,
    items: [],
    note: '',
    staff_name: 'Mona',
    status,
    sale_id: null,
    opened_at: updated_at,
    updated_at,
  };
}

describe('open checks', () => {
  it('reads an empty map from an empty store', async () => {
    expect(await read_checks()).toEqual({});
  });
  const now = Date.parse('2026-01-02T12:00:00.000Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const H = 3_600_000;

  it('purges closed checks older than 24 hours on any save, never open ones', async () => {
    await kv_put('checks', {
      old_paid: check('old_paid', 'paid', ago(24 * H + 1)),
      old_void: check('old_void', 'void', ago(30 * H)),
      recent_paid: check('recent_paid', 'paid', ago(23 * H)),
      edge_paid: check('edge_paid', 'paid', ago(24 * H)),
      old_open: check('old_open', 'open', ago(1000 * H)),
      no_time: check('no_time', 'paid', 'not a time'),
    });
    await save_check(check('new', 'open', ago(0)), now);
    expect(Object.keys(await read_checks()).sort()).toEqual([
      'edge_paid',
      'new',
      'no_time',
      'old_open',
      'recent_paid',
    ]);
    expect(await list_outbox()).toEqual([
      { key: 'check:new', type: 'check', body: check('new', 'open', ago(0)), at: ago(0) },
    ]);
  });

  it('writes the map and the outbox entry together or not at all', async () => {
    await save_check(check('c1', 'open', ago(H)), now);
    // the outbox write fails after the map was written in the same transaction
    const spy = break_outbox();
    try {
      await expect(save_check(check('c2', 'open', ago(0)), now)).rejects.toThrow('disk full');
    } finally {
      spy.mockRestore();
    }
    expect(Object.keys(await read_checks())).toEqual(['c1']);
    expect((await list_outbox()).map((e) => e.key)).toEqual(['check:c1']);
  });
});

describe('the map as this page last had it', () => {
  const at = '2026-01-02T12:00:00.000Z';

  it('is known once a read or a write has committed, and stays when a write fails', async () => {
    expect(known_checks()).toBeNull();
    expect(await read_checks()).toEqual({});
    expect(known_checks()).toEqual({});
    await save_check(check('a', 'open', at), Date.parse(at));
    expect(Object.keys(known_checks() ?? {})).toEqual(['a']);
    await merge_into_checks((map) => ({ map: { ...map, b: check('b', 'open', at) }, changed: true }));
    expect(Object.keys(known_checks() ?? {})).toEqual(['a', 'b']);
    const broken = break_outbox();
    await expect(save_check(check('c', 'open', at), Date.parse(at))).rejects.toThrow();
    broken.mockRestore();
    expect(Object.keys(known_checks() ?? {})).toEqual(['a', 'b']);
    expect(Object.keys(await read_checks())).toEqual(['a', 'b']);
  });

  it('is not known for another database (a new start, another store)', async () => {
    await save_check(check('a', 'open', at), Date.parse(at));
    reset_db_for_tests(new IDBFactory());
    expect(known_checks()).toBeNull();
    await kv_put('x', 1);
    expect(known_checks()).toBeNull();
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Check } from '../records';
import { kv_get, list_outbox, reset_db_for_tests } from '../../shared/data/store';
import { configure_pos_client, reset_pos_client } from '../backend';
import { kv_put } from '../../shared/data/store';
import { read_checks } from '../checks';
import { load_remote_checks, update_check } from './check_store';
import { make_check } from './table_rules';

beforeEach(() => {
  reset_db_for_tests(new IDBFactory());
});
afterEach(() => {
  reset_pos_client();
  vi.useRealTimers();
});

function open(id: string, table_id: string, at: string): Check {
  return { ...make_check({ id: table_id, name: table_id }, 'dine_in', 'Mona', id, at), table_id };
}

/** A backend whose answer to `checks` waits until the test gives it. */
function deferred_backend() {
  let give: (checks: unknown[]) => void = () => {};
  const answered = new Promise<unknown[]>((resolve) => (give = resolve));
  configure_pos_client({
    base_url: 'http://backend.test/',
    fetch: (async () => {
      const checks = await answered;
      return new Response(JSON.stringify({ checks }), { status: 200 });
    }) as unknown as typeof fetch,
  });
  return { give };
}

describe('loading the backend checks', () => {
  it('keeps a check saved while the answer was on its way', async () => {
    await kv_put('token', 'tok');
    const backend = deferred_backend();
    const loading = load_remote_checks();
    // meanwhile the till opens a new check on table t2
    const mine = await update_check(open('mine', 't2', '2026-01-02T12:00:00.000Z'), { items: [] });
    backend.give([open('theirs', 't1', '2026-01-02T11:00:00.000Z')]);
    const merged = await loading;
    expect(Object.keys(merged)).toEqual(['mine', 'theirs']);
    expect(Object.keys(await read_checks())).toEqual(['mine', 'theirs']);
    expect((await read_checks()).mine).toEqual(mine);
    // what came from the backend is not sent back
    expect((await list_outbox()).map((e) => e.key)).toEqual(['check:mine']);
  });

  it('stores a backend check with the missing fields filled and queues nothing', async () => {
    await kv_put('token', 'tok');
    deferred_backend().give([
      { id: 'c', status: 'open', table_id: 't1', updated_at: '2026-01-02T12:00:00Z' },
    ]);
    await load_remote_checks();
    expect((await kv_get<Record<string, Check>>('checks'))?.c).toMatchObject({
      items: [],
      note: '',
      staff_name: '',
    });
    expect(await list_outbox()).toEqual([]);
  });
});

describe('update_check', () => {
  it.each([
    ['a frozen clock', ['2026-01-02T12:00:00.000Z', '2026-01-02T12:00:00.000Z', '2026-01-02T12:00:00.000Z']],
    [
      'a clock set back',
      ['2026-01-02T12:00:00.000Z', '2026-01-02T11:00:00.000Z', '2026-01-02T10:00:00.000Z'],
    ],
  ])('keeps every version 1 ms past the one before under %s', async (_name, clocks) => {
    const stamps: string[] = [];
    for (const at of clocks) {
      // each save starts from the same loaded copy, as overlapping saves of the sell screen do
      const current = await update_check(
        open('c', 't1', '2026-01-02T12:00:00.000Z'),
        { note: at },
        Date.parse(at),
      );
      stamps.push(current.updated_at);
    }
    expect(stamps).toEqual([
      '2026-01-02T12:00:00.001Z',
      '2026-01-02T12:00:00.002Z',
      '2026-01-02T12:00:00.003Z',
    ]);
    const [entry] = await list_outbox();
    expect(entry.at).toBe('2026-01-02T12:00:00.003Z');
    expect((await read_checks()).c.updated_at).toBe('2026-01-02T12:00:00.003Z');
  });
});

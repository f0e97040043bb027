import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { close_shift, shift_outbox_entry, type Shift } from './records';
import { kv_get, kv_put, list_outbox, use_database } from '../shared/data/store';
import { break_writes } from '../shared/data/test_support';
import { store_closed_shift, store_opened_shift } from './shift_store';
import { SHIFT } from './sell/fixture';

const CLOSED: Shift = close_shift(SHIFT, {
  closed_at: '2026-12-31T16:00:00.000Z',
  counted_cash: 500,
  expected_cash: 500,
  sales_count: 0,
  sales_total: 0,
  note: '',
});
const closing = () => store_closed_shift(CLOSED, shift_outbox_entry(CLOSED, CLOSED.closed_at!));
const stored = async () => ({ shift: await kv_get('shift'), outbox: await list_outbox() });

beforeEach(() => use_database(new IDBFactory()));
afterEach(() => vi.restoreAllMocks());

describe('opening a shift', () => {
  it('stores the shift and queues it, stamped after the store write', async () => {
    let calls = 0;
    await store_opened_shift(SHIFT, () => `2026-12-31T08:00:00.00${++calls}Z`);
    expect(await stored()).toEqual({
      shift: SHIFT,
      outbox: [{ key: 'shift:shift-1', type: 'shift', body: SHIFT, at: '2026-12-31T08:00:00.001Z' }],
    });
  });

  it.each([
    ['the outbox write', 'outbox'],
    ['the shift write', 'kv'],
  ] as const)('stores nothing when %s fails, and a retry works', async (_, name) => {
    const broken = break_writes(name, 'put');
    await expect(store_opened_shift(SHIFT, () => 'now')).rejects.toMatchObject({
      name: 'QuotaExceededError',
    });
    expect(await stored()).toEqual({ shift: undefined, outbox: [] });
    broken.mockRestore();
    await store_opened_shift(SHIFT, () => 'now');
    expect(await stored()).toMatchObject({ shift: SHIFT, outbox: [{ key: 'shift:shift-1' }] });
  });
});

describe('closing a shift', () => {
  it('queues the closed shift over the opening entry and forgets the open one', async () => {
    await store_opened_shift(SHIFT, () => '2026-12-31T08:00:00.001Z');
    await closing();
    expect(await stored()).toEqual({
      shift: undefined,
      outbox: [{ key: 'shift:shift-1', type: 'shift', body: CLOSED, at: CLOSED.closed_at }],
    });
  });

  it.each([
    ['the outbox write', 'outbox', 'put'],
    ['forgetting the open shift', 'kv', 'delete'],
  ] as const)('changes nothing when %s fails, and a retry works', async (_, name, method) => {
    await kv_put('shift', SHIFT);
    const broken = break_writes(name, method);
    await expect(closing()).rejects.toMatchObject({ name: 'QuotaExceededError' });
    expect(await stored()).toEqual({ shift: SHIFT, outbox: [] });
    broken.mockRestore();
    await closing();
    expect(await stored()).toMatchObject({ shift: undefined, outbox: [{ body: CLOSED }] });
  });

  it('leaves another open shift in place', async () => {
    const other = { ...SHIFT, id: 'shift-2' };
    await kv_put('shift', other);
    await closing();
    expect(await stored()).toMatchObject({ shift: other, outbox: [{ body: CLOSED }] });
  });
});

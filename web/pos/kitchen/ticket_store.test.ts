import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import type { CartLine, KitchenTicket } from '../records';
import { kv_put, list_outbox, reset_db_for_tests } from '../../shared/data/store';
import { break_outbox } from '../../shared/data/test_support';
import { create_ticket, hold_local_status, read_local_tickets } from './ticket_store';

beforeEach(() => {
  reset_db_for_tests(new IDBFactory());
});

const item: CartLine = { key: 'k', product_id: 'p', variant_id: null, name: 'Tea', unit_price: 10, qty: 2 };
const fields = {
  check_id: 'c1',
  sale_id: null,
  label: 'Table 1',
  order_type: 'dine_in',
  items: [item],
  note: '',
};
const now = Date.parse('2026-01-02T12:00:00.000Z');

describe('create_ticket', () => {
  it('makes nothing of no items', async () => {
    expect(await create_ticket({ ...fields, items: [] }, now)).toBeNull();
    expect(await read_local_tickets()).toEqual([]);
    expect(await list_outbox()).toEqual([]);
  });

  it('stores and queues the ticket, dropping entries 12 hours old', async () => {
    const old = { id: 'old', created_at: new Date(now - 43_200_000).toISOString() } as KitchenTicket;
    const kept = { id: 'kept', created_at: new Date(now - 43_140_000).toISOString() } as KitchenTicket;
    await kv_put('tickets_local', [old, kept]);
    const t = await create_ticket(fields, now);
    expect(Object.keys(t!)).toEqual([
      'check_id',
      'sale_id',
      'label',
      'order_type',
      'items',
      'note',
      'id',
      'status',
      'created_at',
    ]);
    expect((await read_local_tickets()).map((x) => x.id)).toEqual(['kept', t!.id]);
    expect(await list_outbox()).toEqual([
      { key: 'ticket:' + t!.id, type: 'ticket', body: t, at: t!.created_at },
    ]);
  });

  it('stores nothing when the outbox write fails', async () => {
    const spy = break_outbox();
    try {
      await expect(create_ticket(fields, now)).rejects.toThrow('disk full');
    } finally {
      spy.mockRestore();
    }
    expect(await read_local_tickets()).toEqual([]);
    expect(await list_outbox()).toEqual([]);
  });

  it('keeps both of two sends in flight', async () => {
    const [a, b] = await Promise.all([create_ticket(fields, now), create_ticket(fields, now + 1)]);
    expect((await read_local_tickets()).map((x) => x.id).sort()).toEqual([a!.id, b!.id].sort());
    expect(await list_outbox()).toHaveLength(2);
  });
});

describe('hold_local_status', () => {
  it('changes only the entry of that id and queues nothing', async () => {
    const t = await create_ticket(fields, now);
    const before = await list_outbox();
    await hold_local_status(t!.id, 'preparing');
    await hold_local_status('other', 'ready');
    expect((await read_local_tickets()).map((x) => x.status)).toEqual(['preparing']);
    expect(await list_outbox()).toEqual(before);
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BadAnswer, configure_pos_client, PosError, reset_pos_client } from './backend';
import type { OutboxEntry, OutboxType } from './records';
import { enqueue_outbox, kv_put, list_outbox, reset_db_for_tests } from '../shared/data/store';
import { is_push_in_flight, push_outbox, push_outbox_outcome, reset_sync_for_tests } from './sync';

type Lists = Record<'sales' | 'shifts' | 'settles' | 'checks' | 'tickets', { id: string; v?: number }[]>;

let pushes: Lists[];
let answer: (lists: Lists) => unknown;
let hold: Promise<void> | null;

const ids = (list: { id: string }[]) => list.map((b) => b.id);
const ack_all = (l: Lists) => ({
  sales: ids(l.sales),
  shifts: ids(l.shifts),
  settles: ids(l.settles),
  checks: ids(l.checks),
  tickets: ids(l.tickets),
});

async function stub_fetch(_url: string | URL | Request, init?: RequestInit): Promise<Response> {
  const lists = JSON.parse(String(init?.body)) as Lists;
  pushes.push(lists);
  if (hold) await hold;
  const body = answer(lists);
  if (body instanceof Response) return body;
  return new Response(JSON.stringify(body), { status: 200 });
}

function entry(type: OutboxType, id: string, at = '2026-01-01T10:00:00.000Z', v = 1): OutboxEntry {
  return { key: `${type}:${id}`, type, body: { id, v } as never, at };
}

beforeEach(async () => {
  reset_db_for_tests(new IDBFactory());
  reset_sync_for_tests();
  pushes = [];
  hold = null;
  answer = ack_all;
  configure_pos_client({ base_url: 'http://backend.test', fetch: stub_fetch as typeof fetch });
  await kv_put('token', 'tok');
});
afterEach(() => {
  reset_pos_client();
  vi.restoreAllMocks();
});

describe('push_outbox', () => {
  it('sends nothing without a token or with an empty outbox', async () => {
    expect(await push_outbox_outcome()).toEqual({ left: 0, reached: false, sent: 0, deleted: 0 });
    await enqueue_outbox(entry('sale', 'a'));
    await kv_put('token', '');
    expect(await push_outbox()).toBe(1);
    expect(pushes).toHaveLength(0);
  });

  it('sends all five lists, each in key order, and deletes what was acknowledged', async () => {
    for (const e of [
      entry('ticket', 't1'),
      entry('sale', 'b'),
      entry('shift', 'h1'),
      entry('sale', 'a'),
      entry('check', 'c1'),
    ]) {
      await enqueue_outbox(e);
    }
    const outcome = await push_outbox_outcome();
    expect(outcome).toEqual({ left: 0, reached: true, sent: 5, deleted: 5 });
    expect(Object.keys(pushes[0]).sort()).toEqual([
      'action',
      'checks',
      'sales',
      'settles',
      'shifts',
      'tickets',
      'version',
    ]);
    expect(pushes[0]).toMatchObject({
      action: 'push',
      sales: [{ id: 'a' }, { id: 'b' }],
      shifts: [{ id: 'h1' }],
      settles: [],
      checks: [{ id: 'c1' }],
      tickets: [{ id: 't1' }],
    });
  });

  it('sends at most 100 entries per call, in key order', async () => {
    const all = Array.from({ length: 150 }, (_, i) => entry('sale', String(i).padStart(3, '0')));
    for (const e of [...all].reverse()) await enqueue_outbox(e);
    await enqueue_outbox(entry('check', 'zz'));
    expect(await push_outbox()).toBe(51);
    expect(ids(pushes[0].checks)).toEqual(['zz']);
    expect(ids(pushes[0].sales)).toEqual(all.slice(0, 99).map((e) => e.body.id));
    expect(await push_outbox()).toBe(0);
    expect(ids(pushes[1].sales)).toEqual(all.slice(99).map((e) => e.body.id));
  });

  it('keeps an entry queued again while its older version was being uploaded', async () => {
    await enqueue_outbox(entry('check', 'c1', '2026-01-01T10:00:00.000Z', 1));
    await enqueue_outbox(entry('sale', 's1'));
    let release!: () => void;
    hold = new Promise((r) => (release = r));
    const running = push_outbox();
    while (pushes.length === 0) await new Promise((r) => setTimeout(r, 0));
    // same millisecond as the version in flight: the stamp still moves on
    await enqueue_outbox(entry('check', 'c1', '2026-01-01T10:00:00.000Z', 2));
    release();
    expect(await running).toBe(1);
    const [left] = await list_outbox();
    expect(left).toMatchObject({ key: 'check:c1', body: { v: 2 } });
    hold = null;
    expect(await push_outbox()).toBe(0);
    expect(pushes[1].checks).toEqual([{ id: 'c1', v: 2 }]);
  });

  it('leaves check and ticket entries when their acknowledgements are absent', async () => {
    for (const t of ['sale', 'shift', 'settle', 'check', 'ticket'] as const)
      await enqueue_outbox(entry(t, 'x'));
    answer = (l) => ({ sales: ids(l.sales), shifts: ids(l.shifts), settles: ids(l.settles) });
    expect(await push_outbox()).toBe(2);
    expect((await list_outbox()).map((e) => e.key)).toEqual(['check:x', 'ticket:x']);
  });

  it('deletes only acknowledged keys of the batch', async () => {
    await enqueue_outbox(entry('sale', 'a'));
    await enqueue_outbox(entry('sale', 'b'));
    answer = () => ({ sales: ['a', 'not-sent', 7], shifts: [], settles: [], checks: ['b'] });
    expect(await push_outbox()).toBe(1);
    expect((await list_outbox()).map((e) => e.key)).toEqual(['sale:b']);
  });

  it.each([
    ['without the sales list', () => ({ shifts: [], settles: [] }), BadAnswer],
    ['with a body that is not JSON', () => new Response('oops', { status: 200 }), BadAnswer],
    ['with status 500', () => new Response('{"error":"db"}', { status: 500 }), PosError],
  ])('an answer %s fails, deletes nothing and frees the next push', async (_name, bad, kind) => {
    await enqueue_outbox(entry('sale', 'a'));
    answer = bad;
    await expect(push_outbox()).rejects.toBeInstanceOf(kind);
    expect(is_push_in_flight()).toBe(false);
    expect(await list_outbox()).toHaveLength(1);
    answer = ack_all;
    expect(await push_outbox()).toBe(0);
  });

  it('two pushes at once make one request; the second only tells the count', async () => {
    await enqueue_outbox(entry('sale', 'a'));
    await enqueue_outbox(entry('sale', 'b'));
    const [first, second] = await Promise.all([push_outbox_outcome(), push_outbox_outcome()]);
    expect(pushes).toHaveLength(1);
    expect(first).toMatchObject({ left: 0, reached: true });
    expect(second).toEqual({ left: 2, reached: false, sent: 0, deleted: 0 });
  });

  it('reads only the batch from the outbox, however long the backlog', async () => {
    for (let i = 0; i < 250; i++) await enqueue_outbox(entry('sale', String(i).padStart(3, '0')));
    const get_all = vi.spyOn(IDBObjectStore.prototype, 'getAll');
    // the head read is limited to the batch; any other read is bounded by the batch's keys
    const whole_reads = () => get_all.mock.calls.filter(([query, count]) => query == null && count !== 100);
    const head_reads = () => get_all.mock.calls.filter(([query, count]) => query == null && count === 100);
    expect(await push_outbox_outcome()).toMatchObject({ left: 150, sent: 100 });
    expect(ids(pushes[0].sales)).toEqual(Array.from({ length: 100 }, (_, i) => String(i).padStart(3, '0')));
    expect(await push_outbox()).toBe(50);
    expect(head_reads()).toHaveLength(2);
    expect(whole_reads()).toEqual([]);
    await kv_put('token', ''); // a run that sends nothing still tells the whole count
    for (let i = 0; i < 200; i++) await enqueue_outbox(entry('ticket', String(i)));
    expect(await push_outbox()).toBe(250);
    expect(whole_reads()).toEqual([]);
  });
});

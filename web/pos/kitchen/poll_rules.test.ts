import { describe, expect, it } from 'vitest';
import type { KitchenTicket } from '../records';
import {
  apply_answer,
  apply_failure,
  FIRST_POLL_STATE,
  record_move,
  settle_move,
  start_poll,
  type PollState,
} from './poll_rules';

const NOW = Date.parse('2026-01-02T12:00:00.000Z');
function ticket(id: string, status = 'new', minutes_ago = 1): KitchenTicket {
  return {
    check_id: null,
    sale_id: null,
    label: id,
    order_type: 'takeaway',
    items: [],
    note: '',
    id,
    status,
    created_at: new Date(NOW - minutes_ago * 60_000).toISOString(),
  };
}

function poll(state: PollState) {
  return start_poll(state);
}

function answer(state: PollState, n: number, list: KitchenTicket[], asked_at = NOW) {
  const out = apply_answer(state, n, asked_at, list);
  if (!out) throw new Error('stale');
  return out;
}

const view = (s: PollState) => s.shown.map((t) => `${t.id}:${t.status}`);

describe('tones', () => {
  it.each([
    ['the first good poll', [], [ticket('a')], false],
    ['one new id', [ticket('a')], [ticket('a'), ticket('b')], true],
    ['two new ids beep once', [ticket('a')], [ticket('a'), ticket('b'), ticket('c')], true],
    ['only statuses changed', [ticket('a')], [ticket('a', 'preparing')], false],
    ['a ticket went away', [ticket('a'), ticket('b')], [ticket('a')], false],
  ])('%s', (name, first, second, beep) => {
    let s = FIRST_POLL_STATE;
    if (name !== 'the first good poll') {
      const p = poll(s);
      s = answer(p.state, p.poll, first).state;
    }
    const p = poll(s);
    expect(answer(p.state, p.poll, second).beep).toBe(beep);
  });
});

describe('answers out of order', () => {
  it('drops an answer older than the one applied: no move back, no second tone', () => {
    let s = FIRST_POLL_STATE;
    const p0 = poll(s);
    s = answer(p0.state, p0.poll, [ticket('a')]).state;
    const slow = poll(s); // held by the backend
    const fast = poll(slow.state);
    const applied = answer(fast.state, fast.poll, [ticket('a', 'ready'), ticket('b')]);
    expect(applied.beep).toBe(true);
    expect(apply_answer(applied.state, slow.poll, NOW, [ticket('a')])).toBeNull();
  });

  it('a late failure does not mark a working display offline', () => {
    let s = FIRST_POLL_STATE;
    const slow = poll(s);
    const fast = poll(slow.state);
    s = answer(fast.state, fast.poll, [ticket('a')]).state;
    expect(apply_failure(s, slow.poll, [], new Set(), NOW)).toBeNull();
  });

  it('an answer to a poll sent before a move never moves that ticket back', () => {
    let s = FIRST_POLL_STATE;
    let p = poll(s);
    s = answer(p.state, p.poll, [ticket('a'), ticket('b')]).state;
    const before = poll(s); // sent before the move, answered after it
    s = record_move(before.state, 'a', 'preparing');
    expect(view(s)).toEqual(['a:preparing', 'b:new']);
    const during = poll(s); // sent while the status request is on its way
    s = settle_move(during.state, 'a');
    s = answer(s, before.poll, [ticket('a'), ticket('b')]).state;
    expect(view(s)).toEqual(['a:preparing', 'b:new']);
    s = answer(s, during.poll, [ticket('a'), ticket('b')]).state;
    expect(view(s)).toEqual(['a:preparing', 'b:new']);
    // a poll sent after the move's request ended shows the backend as it is
    p = poll(s);
    s = answer(p.state, p.poll, [ticket('a', 'ready'), ticket('b')]).state;
    expect(view(s)).toEqual(['a:ready', 'b:new']);
    expect(s.moves).toEqual([]);
  });

  it('"Served" on the ready button: an older answer neither brings it back nor beeps', () => {
    const ready = (t: KitchenTicket) => t.status === 'ready';
    let s = FIRST_POLL_STATE;
    let p = poll(s);
    s = apply_answer(p.state, p.poll, NOW, [ticket('a', 'ready')], ready)!.state;
    const before = poll(s);
    s = settle_move(record_move(before.state, 'a', 'served'), 'a');
    expect(view(s)).toEqual([]);
    const late = apply_answer(s, before.poll, NOW, [ticket('a', 'ready')], ready)!;
    expect(view(late.state)).toEqual([]);
    expect(late.beep).toBe(false);
    // the backend still has it ready after the move ended (it failed): it comes back and beeps
    p = poll(late.state);
    const again = apply_answer(p.state, p.poll, NOW, [ticket('a', 'ready')], ready)!;
    expect(view(again.state)).toEqual(['a:ready']);
    expect(again.beep).toBe(true);
  });
});

describe('offline view', () => {
  const local = [
    ticket('mine-old', 'new', 60), // made before the good list was asked for, not in it: served elsewhere
    ticket('mine-queued', 'new', 60), // made before, but never reached the backend
    ticket('mine-new', 'new', 1), // made after the good list was asked for
    ticket('mine-served', 'served', 1),
    ticket('mine-stale', 'new', 12 * 60),
    ticket('in-list', 'new', 30),
  ];
  it('before any good poll: this device unserved tickets of 12 hours', () => {
    const p = poll(FIRST_POLL_STATE);
    const s = apply_failure(p.state, p.poll, local, new Set(), NOW)!;
    expect(s.offline).toBe(true);
    expect(view(s)).toEqual(['mine-old:new', 'mine-queued:new', 'mine-new:new', 'in-list:new']);
    expect(s.seen).toBeNull();
  });

  it('after a good poll: that list with the moves since, plus what it could not hold', () => {
    let s = FIRST_POLL_STATE;
    let p = poll(s);
    const asked = NOW - 10 * 60_000;
    s = apply_answer(p.state, p.poll, asked, [
      ticket('in-list', 'preparing', 30),
      ticket('other', 'ready'),
    ])!.state;
    s = settle_move(record_move(s, 'other', 'served'), 'other');
    p = poll(s);
    s = apply_failure(p.state, p.poll, local, new Set(['mine-queued']), NOW)!;
    expect(s.offline).toBe(true);
    expect(view(s)).toEqual(['in-list:preparing', 'mine-queued:new', 'mine-new:new']);
    // the ids of the last good poll stay (less the one served here)
    expect([...s.seen!]).toEqual(['in-list']);
    // the next good poll clears offline
    p = poll(s);
    s = answer(p.state, p.poll, [ticket('in-list', 'preparing', 30)]).state;
    expect(s.offline).toBe(false);
  });
});

describe('keep_unchanged', () => {
  it('keeps the shown object of a ticket that did not change', () => {
    let s = FIRST_POLL_STATE;
    let p = poll(s);
    s = answer(p.state, p.poll, [ticket('a'), ticket('b')]).state;
    const [a, b] = s.shown;
    p = poll(s);
    s = answer(p.state, p.poll, [ticket('a'), ticket('b', 'ready')]).state;
    expect(s.shown[0]).toBe(a);
    expect(s.shown[1]).not.toBe(b);
    expect(s.shown[1].status).toBe('ready');
  });
});

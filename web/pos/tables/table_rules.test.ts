import { describe, expect, it } from 'vitest';
import type { CartLine, Check, Table } from '../records';
import { format_money, format_number } from '../../shared/format';
import { text_in, type Lang } from '../../shared/i18n';
import {
  busy_check,
  busy_checks,
  check_amount,
  group_areas,
  make_check,
  merge_checks,
  same_lines,
  table_status_text,
  whole_minutes,
  with_changes,
} from './table_rules';

function check(id: string, over: Partial<Check> = {}): Check {
  return {
    ...make_check({ id: 't1', name: 'T1' }, 'dine_in', 'Mona', id, '2026-01-02T12:00:00.000Z'),
    ...over,
  };
}

function kit(lang: Lang) {
  return {
    pick_text: (ar: string, en: string) => text_in(lang, ar, en),
    format_money: (n: number) => format_money(n, lang),
    format_number: (n: number) => format_number(n, lang),
  };
}

function line(key: string, unit_price: number, qty: number, sent?: number): CartLine {
  const l: CartLine = { key, product_id: key, variant_id: null, name: key, unit_price, qty };
  if (sent !== undefined) l.sent = sent;
  return l;
}

describe('make_check', () => {
  it('opens a check on a table with its fields in order, stamped once', () => {
    const c = make_check({ id: 't9', name: 'تراس 1' }, 'dine_in', 'كريم', 'c1', '2026-01-02T10:00:00.000Z');
    expect(Object.keys(c)).toEqual([
      'id',
      'table_id',
      'table_name',
      'order_type',
      'guests',
      'items',
      'note',
      'staff_name',
      'status',
      'sale_id',
      'opened_at',
      'updated_at',
    ]);
    expect(c).toMatchObject({ table_id: 't9', table_name: 'تراس 1', status: 'open', items: [] });
    expect(c.updated_at).toBe(c.opened_at);
    expect(make_check(null, 'takeaway', 'x', 'c2', 'T')).toMatchObject({ table_id: null, table_name: null });
  });
});

describe('with_changes keeps each version past the one before', () => {
  const at = '2026-01-02T12:00:00.000Z';
  it.each([
    ['a later clock', at, undefined, '2026-01-02T12:00:05.000Z', '2026-01-02T12:00:05.000Z'],
    ['the same millisecond', at, undefined, at, '2026-01-02T12:00:00.001Z'],
    ['a clock set back', at, undefined, '2026-01-02T11:00:00.000Z', '2026-01-02T12:00:00.001Z'],
    [
      'a stored version newer than the one given',
      at,
      '2026-01-02T12:00:03.000Z',
      '2026-01-02T12:00:01.000Z',
      '2026-01-02T12:00:03.001Z',
    ],
    ['an unreadable own time', 'garbage', undefined, at, at],
  ])('%s', (_name, own, stored, now, want) => {
    const next = with_changes(
      check('c', { updated_at: own }),
      { note: 'x' },
      now,
      stored ? { updated_at: stored } : null,
    );
    expect(next.updated_at).toBe(want);
    expect(next.note).toBe('x');
  });
});

describe('merge_checks', () => {
  const local = { c1: check('c1', { updated_at: '2026-01-02T12:00:00.000Z', note: 'local' }) };
  it.each([
    ['a newer answer wins', '2026-01-02T12:05:00.000Z', 'remote', true],
    ['an equal time keeps the local one', '2026-01-02T12:00:00.000Z', 'local', false],
    ['an older answer keeps the local one', '2026-01-02T11:00:00.000Z', 'local', false],
    ['an unreadable answer time never wins', 'soon', 'local', false],
  ])('%s', (_name, updated_at, note, changed) => {
    const out = merge_checks(local, [{ ...check('c1'), updated_at, note: 'remote' }]);
    expect(out.map.c1.note).toBe(note);
    expect(out.changed).toBe(changed);
  });

  it('never replaces an entry whose own time cannot be read', () => {
    const out = merge_checks({ c1: check('c1', { updated_at: 'bad' }) }, [
      check('c1', { updated_at: '2030-01-01T00:00:00Z', note: 'r' }),
    ]);
    expect(out.map.c1.note).toBe('');
    expect(out.changed).toBe(false);
  });

  it('fills missing fields, adds new checks after the local ones and keeps places', () => {
    const map = { a: check('a'), b: check('b') };
    const out = merge_checks(map, [
      { id: 'n', status: 'open', table_id: 't2', updated_at: '2026-01-02T12:00:00.000Z' },
      { ...check('a'), updated_at: '2026-01-02T13:00:00.000Z' },
    ]);
    expect(Object.keys(out.map)).toEqual(['a', 'b', 'n']);
    expect(out.map.n).toMatchObject({ items: [], note: '', staff_name: '' });
    expect(out.map.a.updated_at).toBe('2026-01-02T13:00:00.000Z');
    expect(out.map.b).toBe(map.b);
  });
});

describe('busy_check', () => {
  it.each([
    ['the first open check on the table', { a: check('a'), b: check('b') }, 'a'],
    [
      'paid and void checks free the table',
      { a: check('a', { status: 'paid' }), b: check('b', { status: 'void' }) },
      null,
    ],
    ['a check of another table', { a: check('a', { table_id: 't2' }) }, null],
  ])('%s', (_n, map, want) => {
    expect(busy_check(map, 't1')?.id ?? null).toBe(want);
    // every table at once gives the same
    expect(busy_checks(map).get('t1')?.id ?? null).toBe(want);
  });
});

describe('group_areas', () => {
  it('gives the areas in order of first appearance, tables in catalogue order', () => {
    const tables: Table[] = [
      { id: '1', name: 'A', area: 'Hall' },
      { id: '2', name: 'B' },
      { id: '3', name: 'C', area: 'Hall' },
      { id: '4', name: 'D', area: 'Roof' },
    ];
    expect(group_areas(tables).map((a) => [a.name, a.tables.map((t) => t.id)])).toEqual([
      ['Hall', ['1', '3']],
      ['', ['2']],
      ['Roof', ['4']],
    ]);
  });
});

describe('amounts, minutes and button texts', () => {
  const now = Date.parse('2026-01-02T12:00:00.000Z');
  const ago = (min: number) => new Date(now - min * 60_000).toISOString();
  it('adds 2 × 12.5 and 1 × 30 to 55', () => {
    expect(check_amount([line('a', 12.5, 2), line('b', 30, 1)])).toBe(55);
    expect(check_amount([line('a', 0.1, 3)])).toBe(0.3);
  });
  it.each([
    [89.5, 90],
    [89.49, 89],
    [0, 0],
    [-5, 0],
  ])('%s minutes ago reads %s', (min, want) => {
    expect(whole_minutes(ago(min), now)).toBe(want);
  });
  it('reads 0 for an unreadable opening time', () => {
    expect(whole_minutes('x', now)).toBe(0);
  });
  const busy = check('c', { opened_at: ago(89.5), items: [line('a', 12.5, 2), line('b', 30, 1)] });
  it.each([
    ['en', { id: 't', name: 'T', seats: 4 }, busy, 'EGP 55.00 · 90 min'],
    ['ar', { id: 't', name: 'T', seats: 4 }, busy, '٥٥ ج · ٩٠ د'],
    ['ar', { id: 't', name: 'T', seats: 4 }, null, 'فاضية · ٤ كراسي'],
    ['en', { id: 't', name: 'T', seats: 4 }, null, 'Free · 4 seats'],
    ['en', { id: 't', name: 'T', seats: 0 }, null, 'Free'],
    ['ar', { id: 't', name: 'T' }, null, 'فاضية'],
  ] as const)('%s %j', (lang, table, c, want) => {
    const text = table_status_text(table, c, now, kit(lang));
    if (c && lang === 'en') expect(text).toBe(`${format_money(55, lang)} · ${format_number(90, lang)} min`);
    else if (c) expect(text).toBe(`${format_money(55, lang)} · ${format_number(90, lang)} د`);
    else expect(text).toBe(want);
  });
});

describe('same_lines', () => {
  it.each([
    [[line('a', 1, 1)], [line('a', 1, 1)], true],
    [[line('a', 1, 1)], [line('a', 1, 2)], false],
    [[line('a', 1, 1, 1)], [line('a', 1, 1)], false],
    [[line('a', 1, 1), line('b', 1, 1)], [line('b', 1, 1), line('a', 1, 1)], false],
  ])('%#', (a, b, want) => {
    expect(same_lines(a, b)).toBe(want);
  });
});

import { describe, expect, it } from 'vitest';
import type { CartLine } from '../records';
import { format_number } from '../../shared/format';
import { text_in, type Lang } from '../../shared/i18n';
import {
  is_late,
  items_line,
  make_order_label,
  mark_sent,
  next_status,
  prune_local,
  take_unsent_lines,
  ticket_age,
  ticket_label,
  unsent_count,
} from './ticket_rules';
import { make_ticket } from './ticket_rules';

function line(key: string, qty: number, sent?: number): CartLine {
  const l: CartLine = { key, product_id: key, variant_id: null, name: key, unit_price: 10, qty };
  if (sent !== undefined) l.sent = sent;
  return l;
}
const pick = (lang: Lang) => (ar: string, en: string) => text_in(lang, ar, en);

describe('take_unsent_lines', () => {
  it('keeps what is above sent, carrying sent', () => {
    expect(take_unsent_lines([line('a', 3, 1), line('b', 2, 2), line('c', 1)])).toEqual([
      line('a', 2, 1),
      line('c', 1),
    ]);
    expect(unsent_count([line('a', 3, 1), line('b', 2, 2), line('c', 1)])).toBe(3);
  });
});

describe('mark_sent raises sent by what the ticket carried', () => {
  it.each([
    [
      'nothing changed meanwhile',
      [line('a', 2), line('b', 1, 1)],
      [line('a', 2)],
      [line('a', 2, 2), line('b', 1, 1)],
    ],
    ['"+" during the send stays unsent', [line('a', 3)], [line('a', 2)], [line('a', 3, 2)]],
    [
      'a line added during the send stays unsent',
      [line('a', 2), line('n', 1)],
      [line('a', 2)],
      [line('a', 2, 2), line('n', 1)],
    ],
    ['a line reduced meanwhile is capped at its qty', [line('a', 1)], [line('a', 2)], [line('a', 1, 1)]],
    ['a raised line sent before', [line('a', 4, 2)], [line('a', 2, 2)], [line('a', 4, 4)]],
  ])('%s', (_n, cart, carried, want) => {
    expect(mark_sent(cart, carried)).toEqual(want);
  });
});

describe('NEXT_TICKET_STATUS', () => {
  it.each([
    ['new', 'preparing'],
    ['preparing', 'ready'],
    ['ready', 'served'],
    ['served', 'served'],
  ])('%s → %s', (from, to) => {
    expect(next_status(from)).toBe(to);
  });
});

describe('12 hours in tickets_local', () => {
  const now = Date.parse('2026-01-02T12:00:00.000Z');
  const ago = (ms: number) =>
    make_ticket(
      { check_id: null, sale_id: null, label: '', order_type: 'takeaway', items: [], note: '' },
      String(ms),
      new Date(now - ms).toISOString(),
    );
  it('drops exactly 12 hours and unreadable times, keeps 11:59', () => {
    const twelve = ago(43_200_000);
    const kept = ago(43_200_000 - 60_000);
    const bad = { ...ago(0), id: 'bad', created_at: 'x' };
    expect(prune_local([twelve, kept, bad], now).map((t) => t.id)).toEqual([kept.id]);
  });
});

describe('ages and lateness', () => {
  const clock = Date.parse('2026-01-02T12:00:00.000Z');
  const at = (sec: number) => new Date(clock - sec * 1000).toISOString();
  it.each([
    [14 * 60 + 29, 'new', '', 14, false],
    [14 * 60 + 30, 'new', '', 15, true],
    [14 * 60 + 30, 'preparing', '', 15, true],
    [60 * 60, 'ready', '', 60, false],
    [0, 'ready', '❌ Table 3', 0, true],
    [-120, 'new', '', 0, false],
  ])('%s s, %s, %j: %s min, late %s', (sec, status, label, age, late) => {
    expect(ticket_age(at(sec), clock)).toBe(age);
    expect(is_late({ status, label }, age)).toBe(late);
  });
});

describe('labels', () => {
  it.each([
    ['ar', { label: '', order_type: 'takeaway' }, 'تيك أواي'],
    ['en', { label: '', order_type: 'takeaway' }, 'Takeaway'],
    ['en', { label: '  ', order_type: 'delivery' }, 'Delivery'],
    ['en', { label: 'Table 4', order_type: 'dine_in' }, 'Table 4'],
    ['en', { label: '', order_type: 'boat' }, 'Order'],
  ] as const)('%s %j', (lang, t, want) => {
    expect(ticket_label(t, pick(lang))).toBe(want);
  });
  it.each([
    ['ar', { table_name: 'تراس 1' }, 'dine_in', '12', 'ترابيزة تراس 1'],
    ['en', { table_name: 'T2' }, 'dine_in', undefined, 'Table T2'],
    ['ar', { table_name: 'ترابيزة 1' }, 'dine_in', undefined, 'ترابيزة 1'],
    ['en', { table_name: 'ترابيزة 1' }, 'dine_in', undefined, 'Table ترابيزة 1'],
    ['en', { table_name: 'table 7' }, 'dine_in', undefined, 'table 7'],
    ['ar', { table_name: 'ترابيزات البار' }, 'dine_in', undefined, 'ترابيزة ترابيزات البار'],
    ['en', null, 'takeaway', 'D1-0007', 'Takeaway #D1-0007'],
    ['ar', null, 'delivery', undefined, 'دليفري'],
  ] as const)('order label %s %j', (lang, check, type, receipt, want) => {
    expect(make_order_label(check, type, pick(lang), receipt)).toBe(want);
  });
  it.each([
    ['ar', `${format_number(2, 'ar')}× شاي، ${format_number(1, 'ar')}× كيك`],
    ['en', '2× شاي, 1× كيك'],
  ] as const)('items line %s', (lang, want) => {
    const items = [
      { ...line('a', 2), name: 'شاي' },
      { ...line('b', 1), name: 'كيك' },
    ];
    expect(items_line(items, { lang, format_number: (n) => format_number(n, lang) })).toBe(want);
  });
});

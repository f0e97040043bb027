// What the tables dialog and the sell screen decide about checks: making and changing a check,
// merging the backend's checks into the local map, which check makes a table busy, the areas and
// the texts of the table buttons. No React and no store here.
import type { CartLine, Check, Table } from '../records';
import type { LangText } from '../../shared/lang_context';
import { next_stamp } from '../../shared/data/store';
import { line_money, sum_money } from '../../shared/money';
import { read_check } from '../records';
import type { CheckMap } from '../checks';

export type TextKit = Pick<LangText, 'pick_text' | 'format_money' | 'format_number'>;

/** A new open check for a table (or none); nothing is stored. */
export function make_check(
  table: Pick<Table, 'id' | 'name'> | null,
  order_type: string,
  staff_name: string,
  id: string,
  now: string,
): Check {
  return {
    id,
    table_id: table ? table.id : null,
    table_name: table ? table.name : null,
    order_type,
    guests: null,
    items: [],
    note: '',
    staff_name,
    status: 'open',
    sale_id: null,
    opened_at: now,
    updated_at: now,
  };
}

/**
 * The check with the changes laid over it and a new `updated_at`: now, or 1 ms past the latest of
 * the versions given when the clock gives no later time (two saves in one millisecond, a clock set
 * back). Other devices adopt only a strictly later time, so a newer version must never tie.
 */
export function with_changes(
  check: Check,
  changes: Partial<Check>,
  now: string,
  stored?: Pick<Check, 'updated_at'> | null,
): Check {
  const base = later_stamp(check.updated_at, stored?.updated_at);
  return { ...check, ...changes, updated_at: next_stamp(base, now) };
}

function later_stamp(a: string, b: string | undefined): string {
  if (b === undefined) return a;
  const ta = Date.parse(a);
  const tb = Date.parse(b);
  if (Number.isNaN(tb)) return a;
  if (Number.isNaN(ta)) return b;
  return tb > ta ? b : a;
}

function time_of(text: unknown): number {
  return typeof text === 'string' ? Date.parse(text) : NaN;
}

/**
 * The local map with the backend's checks merged in: a check not held yet is added (after the
 * local ones, in the answer's order); a held one is replaced only by a strictly later readable
 * time, and an entry whose own time cannot be read is never replaced. Entries the answer lacks
 * stay. `changed` tells whether anything was added or replaced.
 */
export function merge_checks(
  local: Readonly<CheckMap>,
  answer: readonly (Partial<Check> & { id: string })[],
): { map: CheckMap; changed: boolean } {
  const map: CheckMap = { ...local };
  let changed = false;
  for (const raw of answer) {
    if (!raw || typeof raw.id !== 'string') continue;
    const held = Object.hasOwn(map, raw.id) ? map[raw.id] : undefined;
    if (held) {
      const theirs = time_of(raw.updated_at);
      const ours = time_of(held.updated_at);
      if (Number.isNaN(theirs) || Number.isNaN(ours) || !(theirs > ours)) continue;
    }
    map[raw.id] = read_check(raw);
    changed = true;
  }
  return { map, changed };
}

/** The first open check of the map (in its order) on the table; null when the table is free. */
export function busy_check(map: Readonly<CheckMap>, table_id: string): Check | null {
  for (const check of Object.values(map)) {
    if (check && check.status === 'open' && check.table_id === table_id) return check;
  }
  return null;
}

/** Each table's busy check as `busy_check` gives it, for every table at once (one pass over the map). */
export function busy_checks(map: Readonly<CheckMap>): Map<string, Check> {
  const by_table = new Map<string, Check>();
  for (const check of Object.values(map)) {
    if (!check || check.status !== 'open' || typeof check.table_id !== 'string') continue;
    if (!by_table.has(check.table_id)) by_table.set(check.table_id, check);
  }
  return by_table;
}

export interface Area {
  /** The area's text; "" for tables without one (drawn without a heading). */
  name: string;
  tables: Table[];
}

/** The areas in the order they first appear, each with its tables in catalogue order. */
export function group_areas(tables: readonly Table[]): Area[] {
  const areas = new Map<string, Table[]>();
  for (const table of tables) {
    const name = typeof table.area === 'string' ? table.area : '';
    const list = areas.get(name);
    if (list) list.push(table);
    else areas.set(name, [table]);
  }
  return [...areas].map(([name, list]) => ({ name, tables: list }));
}

/** What a check's lines come to, to the piastre. */
export function check_amount(items: readonly CartLine[]): number {
  return sum_money(items.map((l) => line_money(l.unit_price, l.qty)));
}

/** Whole minutes from `from` to `now`, halves up, never below 0; 0 for a time that cannot be read. */
export function whole_minutes(from: string, now: number): number {
  const start = time_of(from);
  if (Number.isNaN(start)) return 0;
  return Math.max(0, Math.floor((now - start) / 60_000 + 0.5));
}

/** The second line of a table button. */
export function table_status_text(table: Table, check: Check | null, now: number, t: TextKit): string {
  if (check) {
    const amount = t.format_money(check_amount(check.items ?? []));
    const minutes = t.format_number(whole_minutes(check.opened_at, now));
    return `${amount} · ${minutes} ${t.pick_text('د', 'min')}`;
  }
  const seats = typeof table.seats === 'number' && Number.isFinite(table.seats) ? table.seats : 0;
  if (seats > 0) {
    const n = t.format_number(seats);
    return t.pick_text(`فاضية · ${n} كراسي`, `Free · ${n} seats`);
  }
  return t.pick_text('فاضية', 'Free');
}

/** Lines compared in full, field by field and in order. */
export function same_lines(a: readonly CartLine[], b: readonly CartLine[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((line, i) => JSON.stringify(line) === JSON.stringify(b[i]));
}

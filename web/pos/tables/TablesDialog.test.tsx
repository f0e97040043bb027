import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, Check } from '../records';
import { apply_lang } from '../../shared/i18n';
import { configure_pos_client, reset_pos_client } from '../backend';
import { kv_get, kv_put, list_outbox, use_database } from '../../shared/data/store';
import { TablesDialog } from './TablesDialog';
import { update_check } from './check_store';
import { make_check } from './table_rules';

const CAT = {
  tenant: { id: 'ten', name: 'Nile Cafe' },
  tables: [
    { id: 't1', name: 'H1', area: 'Hall', seats: 4 },
    { id: 't2', name: 'X' },
    { id: 't3', name: 'H2', area: 'Hall', seats: 2 },
    { id: 't4', name: 'R1', area: 'Roof', seats: 0 },
  ],
} as unknown as Catalog;

function open_on(table_id: string, id: string): Check {
  return {
    ...make_check(
      { id: table_id, name: table_id },
      'dine_in',
      'Mona',
      id,
      new Date(Date.now() - 10 * 60_000).toISOString(),
    ),
    items: [{ key: 'a', product_id: 'a', variant_id: null, name: 'Tea', unit_price: 12.5, qty: 2 }],
  };
}

function backend(answer: () => Promise<Response>) {
  configure_pos_client({ base_url: 'http://backend.test', fetch: answer as unknown as typeof fetch });
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(() => new Promise((r) => setTimeout(r, 5)));
}

beforeEach(async () => {
  apply_lang('en');
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
});
afterEach(() => reset_pos_client());

describe('TablesDialog', () => {
  it('draws the areas in order, busy tables from the backend, and stores what came without queuing', async () => {
    backend(async () => new Response(JSON.stringify({ checks: [open_on('t3', 'remote')] }), { status: 200 }));
    const picks: [string, string | null][] = [];
    render(
      <TablesDialog cat={CAT} onPick={(t, c) => picks.push([t.id, c?.id ?? null])} onClose={() => {}} />,
    );
    await settle();
    const headings = screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent);
    expect(headings).toEqual(['Hall', 'Roof']);
    const buttons = screen.getAllByRole('button').filter((b) => b.classList.contains('table-btn'));
    expect(buttons.map((b) => b.textContent)).toEqual([
      'H1Free · 4 seats',
      'H225 EGP · 10 min',
      'XFree',
      'R1Free',
    ]);
    expect(screen.queryByRole('status')).toBeNull();
    await userEvent.setup().click(buttons[1]);
    await userEvent.setup().click(buttons[0]);
    expect(picks).toEqual([
      ['t3', 'remote'],
      ['t1', null],
    ]);
    expect(Object.keys((await kv_get<Record<string, Check>>('checks')) ?? {})).toEqual(['remote']);
    expect(await list_outbox()).toEqual([]);
  });

  it('offline: the local checks with the offline line', async () => {
    await kv_put('checks', { mine: open_on('t1', 'mine') });
    backend(async () => {
      throw new TypeError('Failed to fetch');
    });
    render(<TablesDialog cat={CAT} onPick={() => {}} onClose={() => {}} />);
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent("Offline: showing this device's open tables only.");
    expect(document.querySelector('[data-busy]')).toHaveTextContent('H1');
  });

  it('a catalogue without tables says where to add them', async () => {
    backend(async () => new Response('{"checks":[]}', { status: 200 }));
    render(<TablesDialog cat={{ ...CAT, tables: [] }} onPick={() => {}} onClose={() => {}} />);
    await settle();
    expect(screen.getByText(/No tables yet/)).toBeInTheDocument();
  });
});

describe('TablesDialog, the first frame', () => {
  const never = () => new Promise<Response>(() => {});

  it('draws the map this page stored at once, before any read or answer', async () => {
    await update_check(open_on('t1', 'mine'), {});
    backend(never);
    render(<TablesDialog cat={CAT} onPick={() => {}} onClose={() => {}} />);
    expect(document.querySelector('[data-busy]')).toHaveTextContent('H1');
  });

  it('after a start, waits for the stored map rather than draw a busy table free', async () => {
    await kv_put('checks', { mine: open_on('t1', 'mine') });
    backend(never);
    render(<TablesDialog cat={CAT} onPick={() => {}} onClose={() => {}} />);
    expect(document.querySelectorAll('.table-btn')).toHaveLength(0);
    await settle();
    expect(document.querySelectorAll('.table-btn')).toHaveLength(4);
    expect(document.querySelector('[data-busy]')).toHaveTextContent('H1');
  });
});

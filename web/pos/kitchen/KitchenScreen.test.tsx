import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, KitchenTicket } from '../records';
import { apply_lang } from '../../shared/i18n';
import { configure_pos_client, reset_pos_client } from '../backend';
import { kv_get, kv_put, use_database } from '../../shared/data/store';
import { KitchenScreen, DISPLAY_POLL_MS } from './KitchenScreen';
import { ReadyButton, READY_POLL_MS } from './ReadyButton';
import { play_beep } from './beep';

vi.mock('./beep', () => ({ play_beep: vi.fn(), keep_audio_primed: () => () => {} }));

const CAT = { tenant: { id: 'ten', name: 'Nile Cafe' }, products: [], variants: [] } as unknown as Catalog;
const NOW = Date.now();

function ticket(id: string, status = 'new', seconds_ago = 60, label: string = id): KitchenTicket {
  return {
    check_id: null,
    sale_id: null,
    label,
    order_type: 'takeaway',
    items: [
      {
        key: 'k' + id,
        product_id: 'p',
        variant_id: null,
        name: 'Tea',
        unit_price: 10,
        qty: 2,
        note: 'no sugar',
      },
    ],
    note: '',
    id,
    status,
    created_at: new Date(NOW - seconds_ago * 1000).toISOString(),
  };
}

type Reply = { tickets: KitchenTicket[] } | 'down';

/** Each kitchen request waits for the test to answer it, in any order. */
function held_backend() {
  const polls: { answer: (r: Reply) => void }[] = [];
  const statuses: { id: string; status: string }[] = [];
  let status_down = false;
  configure_pos_client({
    base_url: 'http://backend.test',
    fetch: (async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body)) as { action: string; id: string; status: string };
      if (body.action === 'ticket_status') {
        if (status_down) throw new TypeError('Failed to fetch');
        statuses.push({ id: body.id, status: body.status });
        return new Response('{"ok":true}', { status: 200 });
      }
      const reply = await new Promise<Reply>((resolve) => polls.push({ answer: resolve }));
      if (reply === 'down') throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(reply), { status: 200 });
    }) as typeof fetch,
  });
  return {
    polls,
    statuses,
    set_status_down: (v: boolean) => (status_down = v),
    async answer(i: number, reply: Reply) {
      await until(() => polls.length > i);
      await act(async () => polls[i].answer(reply));
    },
  };
}

// waitFor re-checks on an interval, and intervals are fake here: conditions outside the page are
// awaited on real time-outs.
async function until(ok: () => boolean | Promise<boolean>) {
  for (let i = 0; i < 200; i++) {
    if (await ok()) return;
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
  throw new Error('condition not met');
}

async function tick(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

const column = (name: string) => screen.getByRole('region', { name: new RegExp('^' + name) });
const ids_in = (name: string) =>
  [...column(name).querySelectorAll('[data-id]')].map((e) => e.getAttribute('data-id'));

beforeEach(async () => {
  apply_lang('en');
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  vi.mocked(play_beep).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  reset_pos_client();
});

describe('KitchenScreen', () => {
  it('shows the columns with counts; tones only for new ids after the first poll', async () => {
    const b = held_backend();
    render(<KitchenScreen cat={CAT} onHome={() => {}} />);
    await b.answer(0, {
      tickets: [ticket('a'), ticket('b', 'preparing'), ticket('c', 'ready'), ticket('d', 'served')],
    });
    await waitFor(() => expect(ids_in('New')).toEqual(['a']));
    expect(ids_in('Preparing')).toEqual(['b']);
    expect(ids_in('Ready')).toEqual(['c']);
    expect(column('New')).toHaveTextContent('New (1)');
    expect(screen.getByRole('status')).toHaveTextContent('Online');
    expect(play_beep).not.toHaveBeenCalled();

    await tick(DISPLAY_POLL_MS);
    await b.answer(1, {
      tickets: [ticket('a', 'preparing'), ticket('b', 'preparing'), ticket('c', 'ready')],
    });
    await waitFor(() => expect(ids_in('Preparing')).toEqual(['a', 'b']));
    expect(play_beep).not.toHaveBeenCalled();

    await tick(DISPLAY_POLL_MS);
    await b.answer(2, { tickets: [ticket('a'), ticket('e'), ticket('f')] });
    await waitFor(() => expect(ids_in('New')).toEqual(['a', 'e', 'f']));
    expect(play_beep).toHaveBeenCalledTimes(1);
  });

  it('marks late tickets and shows ages, items and notes', async () => {
    const b = held_backend();
    render(<KitchenScreen cat={CAT} onHome={() => {}} />);
    await b.answer(0, {
      tickets: [
        ticket('young', 'new', 14 * 60 + 29),
        ticket('old', 'new', 14 * 60 + 31),
        ticket('ready-old', 'ready', 40 * 60),
        ticket('x', 'ready', 0, '❌ Table 2'),
        { ...ticket('plain'), label: '' },
      ],
    });
    const card = (id: string) => document.querySelector(`[data-id="${id}"]`) as HTMLElement;
    await waitFor(() => expect(card('young')).toBeTruthy());
    expect(card('young')).toHaveTextContent('14 min');
    expect(card('young')).not.toHaveAttribute('data-late');
    expect(card('old')).toHaveTextContent('15 min');
    expect(card('old')).toHaveAttribute('data-late');
    expect(card('ready-old')).not.toHaveAttribute('data-late');
    expect(card('x')).toHaveAttribute('data-late');
    expect(card('plain')).toHaveTextContent('Takeaway');
    expect(card('plain')).toHaveTextContent('2× Tea');
    expect(card('plain')).toHaveTextContent('⚠ no sugar');
  });

  it('moves a ticket at once, and an older answer never moves it back', async () => {
    const b = held_backend();
    render(<KitchenScreen cat={CAT} onHome={() => {}} />);
    await b.answer(0, { tickets: [ticket('a'), ticket('b')] });
    await waitFor(() => expect(ids_in('New')).toEqual(['a', 'b']));
    await tick(DISPLAY_POLL_MS); // poll 1 is on its way and will be answered late
    await until(() => b.polls.length === 2);
    const user = userEvent.setup();
    await user.click(within(column('New')).getAllByRole('button', { name: 'Start' })[0]);
    expect(ids_in('Preparing')).toEqual(['a']);
    await until(() => b.statuses.length === 1);
    expect(b.statuses).toEqual([{ id: 'a', status: 'preparing' }]);
    await tick(DISPLAY_POLL_MS);
    await b.answer(2, { tickets: [ticket('a', 'preparing'), ticket('b'), ticket('c')] });
    await waitFor(() => expect(ids_in('New')).toEqual(['b', 'c']));
    expect(play_beep).toHaveBeenCalledTimes(1);
    // the held answer of poll 1 arrives last: it changes nothing and sounds nothing
    await b.answer(1, { tickets: [ticket('a'), ticket('b')] });
    await act(async () => {});
    expect(ids_in('New')).toEqual(['b', 'c']);
    expect(ids_in('Preparing')).toEqual(['a']);
    expect(play_beep).toHaveBeenCalledTimes(1);
  });

  it('offline: holds a move in tickets_local and shows its own recent unserved tickets', async () => {
    await kv_put('tickets_local', [
      ticket('mine'),
      ticket('done', 'served'),
      ticket('stale', 'new', 13 * 3600),
    ]);
    const b = held_backend();
    b.set_status_down(true);
    render(<KitchenScreen cat={CAT} onHome={() => {}} />);
    await b.answer(0, 'down');
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Offline'));
    expect(ids_in('New')).toEqual(['mine']);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Start' }));
    expect(ids_in('Preparing')).toEqual(['mine']);
    await until(async () => (await kv_get<KitchenTicket[]>('tickets_local'))?.[0].status === 'preparing');
    expect(b.statuses).toEqual([]);
  });

  it('a late failure does not mark a working display offline', async () => {
    const b = held_backend();
    render(<KitchenScreen cat={CAT} onHome={() => {}} />);
    await tick(DISPLAY_POLL_MS);
    await b.answer(1, { tickets: [ticket('a')] });
    await waitFor(() => expect(ids_in('New')).toEqual(['a']));
    await b.answer(0, 'down');
    await act(async () => {});
    expect(screen.getByRole('status')).toHaveTextContent('Online');
  });
});

describe('ReadyButton', () => {
  it('counts ready tickets; Served takes one out at once and sends it', async () => {
    const b = held_backend();
    render(<ReadyButton />);
    await b.answer(0, { tickets: [ticket('a', 'ready', 60, 'Table 1'), ticket('b', 'new')] });
    const button = await screen.findByRole('button', { name: 'Ready to serve: 1' });
    expect(button).toHaveTextContent('🔔 Ready: 1');
    expect(button).toHaveClass('on');
    const user = userEvent.setup();
    await user.click(button);
    const dialog = screen.getByRole('dialog', { name: 'Ready to serve' });
    expect(dialog).toHaveTextContent('Table 1');
    expect(dialog).toHaveTextContent('2× Tea');
    await tick(READY_POLL_MS); // a poll sent before "Served", answered after it
    await user.click(within(dialog).getByRole('button', { name: 'Served' }));
    expect(dialog).toHaveTextContent('Nothing is ready right now.');
    await until(() => b.statuses.length === 1);
    expect(b.statuses).toEqual([{ id: 'a', status: 'served' }]);
    await b.answer(1, { tickets: [ticket('a', 'ready', 60, 'Table 1')] });
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Ready to serve: 0' })).toBeInTheDocument();
    expect(play_beep).not.toHaveBeenCalled();
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createHash } from 'node:crypto';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, KitchenTicket, OutboxEntry } from '../records';
import { apply_lang } from '../../shared/i18n';
import { configure_pos_client, reset_pos_client } from '../backend';
import { reset_sync_for_tests } from '../sync';
import { enqueue_outbox, kv_get, kv_put, list_outbox, use_database } from '../../shared/data/store';
import { break_outbox } from '../../shared/data/test_support';
import { AppShell } from './AppShell';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const CATALOG: Catalog = {
  tenant: { id: 'ten', name: 'Nile Cafe' },
  device: { id: 'dev1', name: 'Till 1' },
  staff: [{ id: 'karim', name: 'Karim', role: 'cashier', pin_hash: sha('ten:karim:5678') }],
  products: [{ id: 'p1', name_ar: 'شاي', price: 10 }],
  variants: [],
};

/** A small stand-in for the backend: each action answers as the test sets it. */
function fake_backend() {
  const state = {
    catalog: 'ok' as 'ok' | 'down' | 401,
    push: 'ok' as 'ok' | 401 | 'hold',
    /** Answers the pushes held back (push = 'hold') with a 401. */
    held: [] as (() => void)[],
    calls: [] as { action: string; token?: string }[],
    pushed: [] as unknown[],
  };
  const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
  configure_pos_client({
    base_url: 'http://backend.test',
    fetch: (async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body)) as { action: string; [k: string]: unknown };
      const token = (init.headers as Record<string, string>)['x-pos-token'];
      state.calls.push({ action: body.action, token });
      if (body.action === 'pair') return json({ token: 'tok-new' });
      if (body.action === 'catalog') {
        if (state.catalog === 'down') throw new TypeError('Failed to fetch');
        if (state.catalog === 401) return json({ error: 'unauthorized' }, 401);
        return json(CATALOG);
      }
      if (body.action === 'push') {
        if (state.push === 401) return json({ error: 'unauthorized' }, 401);
        if (state.push === 'hold') {
          return new Promise<Response>((resolve) =>
            state.held.push(() => resolve(json({ error: 'unauthorized' }, 401))),
          );
        }
        state.pushed.push(body);
        const ids = (list: unknown) => (list as { id: string }[]).map((r) => r.id);
        return json({
          sales: ids(body.sales),
          shifts: ids(body.shifts),
          settles: ids(body.settles),
          checks: [],
          tickets: [],
        });
      }
      return json({ error: 'unknown_action' }, 400);
    }) as typeof fetch,
  });
  return state;
}

const actions = (b: ReturnType<typeof fake_backend>) => b.calls.map((c) => c.action);

async function tick(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
  reset_sync_for_tests();
  // Only the shell's periodic timers are faked: the store and Testing Library keep real time.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});
afterEach(() => {
  vi.useRealTimers();
  reset_pos_client();
  vi.restoreAllMocks();
});

/** Lets the store and the fake backend answer: a few real turns of the event loop. */
async function settle(turns = 50) {
  for (let i = 0; i < turns; i++) await act(() => new Promise<void>((resolve) => setImmediate(resolve)));
}

const a_ticket = (): OutboxEntry => ({
  key: 'ticket:t1',
  type: 'ticket',
  body: { id: 't1' } as KitchenTicket,
  at: new Date().toISOString(),
});

async function sign_in(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole('button', { name: /Cashier/ }));
  await user.click(await screen.findByRole('button', { name: /Karim/ }));
  await user.type(screen.getByLabelText('PIN'), '5678{Enter}');
}

async function sign_in_and_open(user: ReturnType<typeof userEvent.setup>, double_submit = false) {
  await sign_in(user);
  const cash = await screen.findByLabelText('Cash in drawer (EGP)');
  // past the guard against an Enter carried over from the PIN entry
  vi.spyOn(performance, 'now').mockReturnValue(performance.now() + 10_000);
  await user.type(cash, '150');
  if (double_submit) {
    const button = screen.getByRole('button', { name: 'Start shift' });
    await act(async () => {
      button.click();
      button.click();
    });
  } else {
    await user.keyboard('{Enter}');
  }
  await screen.findByRole('searchbox');
}

describe('AppShell', () => {
  it('without a token: pairing; the timers run and send nothing', async () => {
    const backend = fake_backend();
    render(<AppShell />);
    expect(await screen.findByLabelText('Pairing code')).toBeInTheDocument();
    await tick(20_000);
    await tick(300_000);
    expect(actions(backend)).toEqual([]);
  });

  it('pairs, signs in, opens one shift on a double submit, and queues it', async () => {
    const backend = fake_backend();
    render(<AppShell />);
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText('Pairing code'), 'abcd-efgh{Enter}');
    await sign_in_and_open(user, true);
    const queued = (await list_outbox<OutboxEntry>())
      .filter((e: OutboxEntry) => e.type === 'shift')
      .map((e) => e.key.slice(6));
    const pushed = backend.pushed.flatMap((p) => (p as { shifts: { id: string }[] }).shifts.map((s) => s.id));
    expect(new Set([...queued, ...pushed]).size).toBe(1);
    expect(await kv_get('shift')).toMatchObject({
      staff_id: 'karim',
      staff_name: 'Karim',
      opening_cash: 150,
    });
  });

  it('a failed catalogue load after pairing shows the loading text, and the catalogue timer recovers', async () => {
    const backend = fake_backend();
    backend.catalog = 'down';
    render(<AppShell />);
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText('Pairing code'), 'ABCDEFGH{Enter}');
    expect(
      await screen.findByText('Loading products… internet is needed the first time only.'),
    ).toBeInTheDocument();
    expect(await kv_get('token')).toBe('tok-new');
    backend.catalog = 'ok';
    await tick(300_000);
    expect(await screen.findByRole('button', { name: /Cashier/ })).toBeInTheDocument();
  });

  it('starts from the stored catalogue and shift when the backend is unreachable', async () => {
    const backend = fake_backend();
    backend.catalog = 'down';
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    await kv_put('shift', { id: 'sh0', staff_id: 'karim', staff_name: 'Karim' });
    render(<AppShell />);
    expect(await screen.findByRole('button', { name: /Cashier/ })).toHaveTextContent('Open shift: Karim');
  });

  it('sells offline from a stored catalogue with malformed products, and keeps it stored whole', async () => {
    const backend = fake_backend();
    backend.catalog = 'down';
    const stored = {
      ...CATALOG,
      staff: [...CATALOG.staff, { id: 'ghost', name: null, role: 'manager', pin_hash: 'x' }],
      products: [
        { id: 'p0', name_ar: null, price: 5 },
        ...CATALOG.products,
        { id: 'p2', name_ar: 7, price: 5 },
        { id: 'p3', name_ar: 'فول', price: 15, category: { id: 'c1', name: 'أكل' } },
        { id: 'p4', price: 5 },
      ],
    };
    await kv_put('token', 'tok-old');
    await kv_put('catalog', stored);
    render(<AppShell />);
    const user = userEvent.setup();
    await sign_in_and_open(user);
    await user.click(screen.getByRole('button', { name: 'فول · 15 EGP' }));
    await user.click(screen.getByRole('button', { name: 'شاي · 10 EGP' }));
    expect(screen.getByTestId('total')).toHaveTextContent('25 EGP');
    // A cashier is not told; the store still holds what the backend sent.
    expect(screen.queryByText(/Catalogue entries left out/)).toBeNull();
    expect(await kv_get('catalog')).toEqual(stored);
  });

  it('takes a fresh catalogue with a bad product through the reader', async () => {
    const backend = fake_backend();
    const good = CATALOG.products[0];
    CATALOG.products = [good, { id: 'bad', name_ar: { text: 'x' }, price: 1 } as never];
    try {
      await kv_put('token', 'tok-old');
      render(<AppShell />);
      const user = userEvent.setup();
      await waitFor(() => expect(backend.calls.some((c) => c.action === 'catalog')).toBe(true));
      await sign_in_and_open(user);
      await user.click(screen.getByRole('button', { name: 'شاي · 10 EGP' }));
      expect(screen.getByTestId('total')).toHaveTextContent('10 EGP');
      expect(((await kv_get('catalog')) as Catalog).products).toHaveLength(2);
    } finally {
      CATALOG.products = [good];
    }
  });

  it('a 401 on the 20-second upload returns to pairing with the toast and keeps the shift', async () => {
    const backend = fake_backend();
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    render(<AppShell />);
    const user = userEvent.setup();
    await sign_in_and_open(user);
    const shift = await kv_get('shift');
    backend.push = 401;
    // something waiting, so that the 20-second run really talks to the backend
    await enqueue_outbox(a_ticket());
    await tick(20_000);
    expect(await screen.findByLabelText('Pairing code')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent(
      'This device was unpaired in the Tavrin dashboard. Pair it again with a new code.',
    );
    await waitFor(async () => expect(await kv_get('token')).toBeUndefined());
    expect(await kv_get('shift')).toEqual(shift);

    // Pairing again: the catalogue loads, home shows, and the same person sells on the same shift.
    backend.push = 'ok';
    await user.type(screen.getByLabelText('Pairing code'), 'NEWC-ODE1{Enter}');
    await user.click(await screen.findByRole('button', { name: /Cashier/ }));
    expect(await screen.findByRole('searchbox')).toBeInTheDocument();
    expect(await kv_get('shift')).toEqual(shift);
    expect(backend.calls.filter((c) => c.action === 'catalog').at(-1)?.token).toBe('tok-new');
  });

  it('a failed shift opening stores nothing, says so, and opens on the next try', async () => {
    const backend = fake_backend();
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    render(<AppShell />);
    const user = userEvent.setup();
    await sign_in(user);
    const cash = await screen.findByLabelText('Cash in drawer (EGP)');
    vi.spyOn(performance, 'now').mockReturnValue(performance.now() + 10_000);
    await user.type(cash, '150');
    const broken = break_outbox();
    await user.keyboard('{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('The shift did not open. Try again.');
    broken.mockRestore();
    expect(await kv_get('shift')).toBeUndefined();
    expect(await list_outbox()).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'Start shift' }));
    expect(await screen.findByRole('searchbox')).toBeInTheDocument();
    const shift = await kv_get<{ id: string }>('shift');
    expect(shift).toMatchObject({ opening_cash: 150 });
    // one shift, queued or already uploaded by the sync run after the opening
    const queued = (await list_outbox()).map((e) => e.key.slice(6));
    const pushed = backend.pushed.flatMap((p) => (p as { shifts: { id: string }[] }).shifts.map((s) => s.id));
    expect(new Set([...queued, ...pushed])).toEqual(new Set([shift!.id]));
  });

  it('closing the shift forgets it and the staff member and goes to the sign-in', async () => {
    const backend = fake_backend();
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    render(<AppShell />);
    const user = userEvent.setup();
    await sign_in_and_open(user);
    const shift = await kv_get<{ id: string }>('shift');
    await user.click(screen.getByRole('button', { name: 'Close shift' }));
    await user.type(await screen.findByLabelText('How much did you count?'), '150');
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close shift' }));
    expect(await screen.findByRole('button', { name: /Karim/ })).toBeInTheDocument();
    expect(await kv_get('shift')).toBeUndefined();
    await waitFor(() =>
      expect(
        backend.pushed.flatMap((p) => (p as { shifts: { id: string; closed_at: string | null }[] }).shifts),
      ).toContainEqual(expect.objectContaining({ id: shift!.id, closed_at: expect.any(String) })),
    );
  });

  it('a 401 to a request sent before a quick re-pairing keeps the new token', async () => {
    const backend = fake_backend();
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    await enqueue_outbox(a_ticket()); // so that the first sync run really uploads
    backend.push = 'hold';
    backend.catalog = 401;
    render(<AppShell />);
    // the catalogue's 401 unpairs; the upload sent with the old token is still on its way
    const code = await screen.findByLabelText('Pairing code');
    expect(backend.held).toHaveLength(1);
    expect(backend.calls.find((c) => c.action === 'push')?.token).toBe('tok-old');
    backend.catalog = 'ok';
    const user = userEvent.setup();
    await user.type(code, 'NEWC-ODE1{Enter}');
    expect(await screen.findByRole('button', { name: /Cashier/ })).toBeInTheDocument();
    expect(await kv_get('token')).toBe('tok-new');

    backend.held[0](); // the old upload's 401 arrives now
    await settle();
    expect(await kv_get('token')).toBe('tok-new');
    expect(screen.queryByLabelText('Pairing code')).toBeNull();
    expect(screen.getByRole('button', { name: /Cashier/ })).toBeInTheDocument();
  });

  it('the toast clears itself after 3.5 s', async () => {
    const backend = fake_backend();
    backend.catalog = 401;
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    // the toast's own timer too, so that 3.5 s pass on the fake clock
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    render(<AppShell />);
    // the store and the fake backend answer on real turns of the event loop, not on the clock
    for (let i = 0; i < 500 && !screen.queryByRole('status'); i++) await settle(1);
    expect(screen.getByRole('status')).toBeInTheDocument();
    await tick(3_499);
    expect(screen.getByRole('status')).toBeInTheDocument();
    await tick(1);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    ['outside the shell: the assistant inside the window', null, true],
    ['inside the shell: the separate window', async (): Promise<unknown> => null, false],
    [
      'inside the shell, when the window cannot open: inside the window',
      async (): Promise<unknown> => Promise.reject('no window'),
      true,
    ],
  ] as const)('%s', async (_, open, in_page) => {
    fake_backend();
    const invoke = vi.fn(open ?? (async (): Promise<unknown> => null));
    if (open) window.__TAVRIN_IPC__ = { label: 'main', invoke, listen: () => () => {} };
    await kv_put('token', 'tok-old');
    await kv_put('catalog', CATALOG);
    render(<AppShell />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: /Tavrin assistant/ }));
    if (open) expect(invoke).toHaveBeenCalledWith('open_assistant', {});
    if (in_page) expect(await screen.findByRole('button', { name: 'Home' })).toBeInTheDocument();
    else expect(screen.getByRole('button', { name: /Cashier/ })).toBeInTheDocument();
    delete window.__TAVRIN_IPC__;
  });
});

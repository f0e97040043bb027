import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import type { Catalog, Shift, Staff } from '../records';
import { PosError, PosTimeout } from '../backend';
import { kv_get, list_outbox, use_database } from '../../shared/data/store';
import {
  cashier_screen,
  home_pick_target,
  make_sync_routine,
  receipt_settings_for,
  unpair_after,
  view_of,
  type ShellState,
} from './shell_rules';
import { store_new_shift } from './open_shift';

const STAFF: Staff = { id: 'st1', name: 'Karim', role: 'cashier', pin_hash: '' };
const SHIFT = { id: 'sh1', staff_id: 'st1' } as Shift;
const CAT = { tenant: { id: 't', name: 'n' } } as Catalog;

describe('which screen is drawn', () => {
  const state = (over: Partial<ShellState>): ShellState => ({
    screen: 'home',
    cat: CAT,
    staff: null,
    shift: null,
    ...over,
  });
  it.each([
    [{ screen: 'loading', cat: null }, 'loading'],
    [{ screen: 'pair', cat: null }, 'pair'],
    [{ screen: 'home', cat: null }, 'no_catalog'],
    [{ screen: 'sell', cat: null, staff: STAFF, shift: SHIFT }, 'no_catalog'],
    [{ screen: 'home' }, 'home'],
    [{ screen: 'kitchen' }, 'kitchen'],
    [{ screen: 'assist' }, 'assist'],
    [{ screen: 'login', staff: STAFF, shift: SHIFT }, 'login'],
    [{ screen: 'sell' }, 'login'],
    [{ screen: 'open', staff: STAFF, shift: SHIFT }, 'open'],
    [{ screen: 'sell', staff: STAFF }, 'open'],
    [{ screen: 'sell', staff: STAFF, shift: SHIFT }, 'sell'],
  ] as const)('%j → %s', (over, view) => {
    expect(view_of(state(over as Partial<ShellState>))).toBe(view);
  });
});

describe('home picks', () => {
  it.each([
    ['cashier', null, null, false, 'login'],
    ['cashier', null, SHIFT, false, 'login'],
    ['cashier', STAFF, null, false, 'open'],
    ['cashier', STAFF, SHIFT, true, 'sell'],
    ['kitchen', null, null, true, 'kitchen'],
    ['assistant', null, null, true, 'window'],
    ['assistant', null, null, false, 'assist'],
  ] as const)('%s with staff %j, shift %j, in shell %s → %s', (pick, staff, shift, in_shell, target) => {
    expect(home_pick_target(pick, { staff, shift }, in_shell)).toBe(target);
  });
  it('after sign-in: selling with an open shift, else opening one', () => {
    expect(cashier_screen(STAFF, SHIFT)).toBe('sell');
    expect(cashier_screen(STAFF, null)).toBe('open');
  });
});

describe('the sync routine', () => {
  function run(push: () => Promise<{ left: number; reached: boolean }>, online_before: boolean) {
    let online = online_before;
    let pending = -1;
    const errors: unknown[] = [];
    const routine = make_sync_routine({
      push: async () => ({ sent: 0, deleted: 0, ...(await push()) }),
      count: async () => 7,
      set_pending: (n) => (pending = n),
      set_online: (on) => (online = on),
      on_error: (e) => errors.push(e),
    });
    return routine().then(() => ({ online, pending, errors }));
  }

  it.each([
    ['a push that reached the backend sets online', async () => ({ left: 2, reached: true }), false, true, 2],
    [
      'an empty outbox leaves an offline till offline',
      async () => ({ left: 0, reached: false }),
      false,
      false,
      0,
    ],
    [
      'an empty outbox leaves an online till online',
      async () => ({ left: 0, reached: false }),
      true,
      true,
      0,
    ],
    [
      'a backend refusal leaves online as it was',
      () => Promise.reject(new PosError(500, 'x')),
      true,
      true,
      7,
    ],
    [
      'a 401 leaves online as it was',
      () => Promise.reject(new PosError(401, 'unauthorized')),
      false,
      false,
      7,
    ],
    ['a network error clears online', () => Promise.reject(new TypeError('Failed to fetch')), true, false, 7],
    ['a time-out clears online', () => Promise.reject(new PosTimeout(20000)), true, false, 7],
  ] as const)('%s', async (_, push, before, online, pending) => {
    const out = await run(push, before);
    expect(out.online).toBe(online);
    expect(out.pending).toBe(pending);
    expect(out.errors).toHaveLength(pending === 7 ? 1 : 0);
  });
});

describe('receipt logo cache', () => {
  function deps(cache: unknown, fetched: () => Promise<string>) {
    const kv = new Map<string, unknown>([['receipt_logo', cache]]);
    const fetch_data_url = vi.fn(fetched);
    return {
      kv,
      fetch_data_url,
      d: {
        kv_get: async (k: string) => kv.get(k),
        kv_put: async (k: string, v: unknown) => void kv.set(k, v),
        fetch_data_url,
      },
    };
  }
  const cat = (receipt: Catalog['receipt']) => ({ ...CAT, receipt }) as Catalog;

  it('the same URL prints the cached logo without a fetch', async () => {
    const { d, fetch_data_url } = deps({ url: 'u1', data: 'data:cached' }, async () => 'data:new');
    expect(await receipt_settings_for(cat({ logo_url: 'u1', width: 58 }), d)).toEqual({
      logo_url: 'u1',
      width: 58,
      logo_data: 'data:cached',
    });
    expect(fetch_data_url).not.toHaveBeenCalled();
  });
  it('a changed URL fetches again and replaces the cache', async () => {
    const { d, kv } = deps({ url: 'u1', data: 'data:cached' }, async () => 'data:new');
    expect((await receipt_settings_for(cat({ logo_url: 'u2' }), d))?.logo_data).toBe('data:new');
    expect(kv.get('receipt_logo')).toEqual({ url: 'u2', data: 'data:new' });
  });
  it('a failed fetch leaves the logo data null and stores nothing', async () => {
    const { d, kv } = deps(undefined, () => Promise.reject(new Error('offline')));
    expect((await receipt_settings_for(cat({ logo_url: 'u2' }), d))?.logo_data).toBeNull();
    expect(kv.get('receipt_logo')).toBeUndefined();
  });
  it('no receipt settings: null; settings without a logo: logo data null', async () => {
    const { d } = deps(undefined, async () => 'x');
    expect(await receipt_settings_for(cat(undefined), d)).toBeNull();
    expect(await receipt_settings_for(cat(null), d)).toBeNull();
    expect(await receipt_settings_for(cat({ footer: 'f' }), d)).toEqual({ footer: 'f', logo_data: null });
  });
});

describe('opening a shift', () => {
  beforeEach(() => use_database(new IDBFactory()));

  it('stores the shift, then queues it stamped after the store write', async () => {
    const times = ['2025-01-01T08:00:00.000Z', '2025-01-01T08:00:00.005Z'];
    const shift = await store_new_shift({ ...STAFF }, 1500, {
      new_uuid: () => 'shift-1',
      now: () => times.shift()!,
    });
    expect(shift).toEqual({
      id: 'shift-1',
      staff_id: 'st1',
      staff_name: 'Karim',
      opened_at: '2025-01-01T08:00:00.000Z',
      opening_cash: 1500,
      closed_at: null,
      counted_cash: null,
      expected_cash: null,
      sales_count: null,
      sales_total: null,
      note: '',
    });
    expect(await kv_get('shift')).toEqual(shift);
    const [entry] = await list_outbox();
    expect(entry).toMatchObject({
      key: 'shift:shift-1',
      type: 'shift',
      body: shift,
      at: '2025-01-01T08:00:00.005Z',
    });
  });
});

describe('the 401 rule', () => {
  const refused = new PosError(401, 'unauthorized', 'tok-old');
  it.each([
    ['a 401 whose token was forgotten', refused, async () => true, true],
    ['a 401 whose token was replaced meanwhile', refused, async () => false, false],
    ['a 401 when the store cannot tell', refused, () => Promise.reject(new Error('disk')), true],
    ['another refusal', new PosError(500, '500', 'tok-old'), async () => true, false],
    ['a time-out', new PosTimeout(20_000), async () => true, false],
  ])('%s', async (_, error, forget, unpaired) => {
    const calls: unknown[] = [];
    const spy = (sent: unknown) => {
      calls.push(sent);
      return forget();
    };
    expect(await unpair_after(error, spy)).toBe(unpaired);
    expect(calls).toEqual(error instanceof PosError && error.status === 401 ? ['tok-old'] : []);
  });
});

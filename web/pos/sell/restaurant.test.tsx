import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, Check, KitchenTicket, Sale, Staff } from '../records';
import { apply_lang } from '../../shared/i18n';
import { kv_get, kv_put, list_outbox, list_sales_since, use_database } from '../../shared/data/store';
import { break_outbox } from '../../shared/data/test_support';
import { read_checks } from '../checks';
import { SellScreen, type SellScreenProps } from './SellScreen';
import { CASHIER, MANAGER, SHIFT, small_catalog } from './fixture';

const printed = vi.hoisted(() => [] as { record: Sale; kitchen: boolean }[]);
vi.mock('../print', () => ({
  print_receipt: (record: Sale, _shop: unknown, options: { kitchen?: boolean } = {}) =>
    printed.push({ record, kitchen: options.kitchen === true }),
}));

// Gates that hold a ticket's or a check's write until the test lets it go.
const gates = vi.hoisted(() => ({
  ticket: null as Promise<void> | null,
  check: null as Promise<void> | null,
}));
vi.mock('../kitchen/ticket_store', async (real) => {
  const mod = await real<typeof import('../kitchen/ticket_store')>();
  return {
    ...mod,
    create_ticket: async (...args: Parameters<typeof mod.create_ticket>) => {
      if (gates.ticket) await gates.ticket;
      return mod.create_ticket(...args);
    },
  };
});
vi.mock('../tables/check_store', async (real) => {
  const mod = await real<typeof import('../tables/check_store')>();
  return {
    ...mod,
    update_check: async (...args: Parameters<typeof mod.update_check>) => {
      if (gates.check) await gates.check;
      return mod.update_check(...args);
    },
  };
});

function gate() {
  let open = () => {};
  const held = new Promise<void>((r) => (open = r));
  return { held, open };
}

function resto_catalog(): Catalog {
  const cat = small_catalog();
  cat.tables = [
    { id: 't1', name: 'T1', area: 'Hall', seats: 4 },
    { id: 't2', name: 'T2', area: 'Hall' },
  ];
  return cat;
}

function setup(over: Partial<SellScreenProps> = {}) {
  const props: SellScreenProps = {
    cat: resto_catalog(),
    staff: CASHIER,
    shift: SHIFT,
    online: true,
    pending: 0,
    toast: null,
    flash: vi.fn(),
    sync: vi.fn(),
    onLogout: vi.fn(),
    onShiftClosed: vi.fn(),
    ...over,
  };
  const view = render(<SellScreen {...props} />);
  return { props, view, user: userEvent.setup() };
}

const tea = () => screen.getByRole('button', { name: 'شاي · 10 EGP' });
const cake = () => screen.getByRole('button', { name: 'كيكة · 18.75 EGP' });
const send = () => screen.getByRole('button', { name: /^Send to kitchen/ });

async function open_table(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.click(screen.getByRole('button', { name: 'Tables' }));
  const dialog = await screen.findByRole('dialog', { name: 'Tables' });
  await user.click(await within(dialog).findByRole('button', { name: new RegExp('^' + name) }));
}

async function stored_check(): Promise<Check> {
  const checks = Object.values(await read_checks());
  expect(checks).toHaveLength(1);
  return checks[0];
}

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
  printed.length = 0;
  gates.ticket = null;
  gates.check = null;
});
afterEach(() => vi.restoreAllMocks());

describe('restaurant mode', () => {
  it('binds the cart to a table: nothing stored until a line, then every change', async () => {
    const { user } = setup();
    expect(screen.getByRole('group', { name: 'Order type' })).toBeInTheDocument();
    await open_table(user, 'T1');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Table T1')).toBeInTheDocument();
    expect(await read_checks()).toEqual({});
    await user.click(tea());
    await waitFor(async () => expect((await stored_check()).items).toHaveLength(1));
    expect((await list_outbox()).map((e) => e.type)).toEqual(['check']);
    // Back keeps the check open; picking the table again brings its lines back
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(document.querySelectorAll('.line')).toHaveLength(0);
    await open_table(user, 'T1');
    expect(document.querySelectorAll('.line')).toHaveLength(1);
  });

  it('refuses a table while a takeaway cart has lines', async () => {
    const { user, props } = setup();
    await user.click(tea());
    await open_table(user, 'T1');
    expect(props.flash).toHaveBeenCalledWith({
      ar: 'فيه فاتورة مفتوحة. ادفعها أو امسحها الأول.',
      en: "There's an open receipt. Pay or clear it first.",
    });
    expect(screen.getByRole('dialog', { name: 'Tables' })).toBeInTheDocument();
  });

  it('"+" during a send stays unsent, and a second press makes no second ticket', async () => {
    const { user } = setup();
    await open_table(user, 'T1');
    await user.click(tea());
    await user.click(tea());
    expect(send()).toHaveTextContent('Send to kitchen (2)');
    const g = gate();
    gates.ticket = g.held;
    await user.click(send());
    await user.click(screen.getByRole('button', { name: 'More' }));
    await user.click(send());
    g.open();
    await waitFor(() => expect(send()).toHaveTextContent('Send to kitchen (1)'));
    const tickets = (await kv_get<KitchenTicket[]>('tickets_local')) ?? [];
    expect(tickets.map((t) => t.items.map((i) => i.qty))).toEqual([[2]]);
    expect(tickets[0]).toMatchObject({ label: 'Table T1', order_type: 'dine_in', sale_id: null });
    await waitFor(async () => expect((await stored_check()).items[0]).toMatchObject({ qty: 3, sent: 2 }));
    // only the increase travels next time
    await user.click(send());
    await waitFor(async () => expect((await kv_get<KitchenTicket[]>('tickets_local'))?.length).toBe(2));
    expect((await kv_get<KitchenTicket[]>('tickets_local'))![1].items.map((i) => i.qty)).toEqual([1]);
    expect(send()).toBeDisabled();
  });

  it('a ticket that cannot be stored leaves the lines unsent and says so', async () => {
    const { user, props } = setup();
    await open_table(user, 'T1');
    await user.click(tea());
    await waitFor(async () => expect((await stored_check()).items).toHaveLength(1));
    const spy = break_outbox();
    await user.click(send());
    await waitFor(() =>
      expect(props.flash).toHaveBeenCalledWith({
        ar: 'ماتبعتش للمطبخ. جرّب تاني.',
        en: 'Not sent to the kitchen. Try again.',
      }),
    );
    spy.mockRestore();
    expect(send()).toHaveTextContent('Send to kitchen (1)');
    expect(await kv_get('tickets_local')).toBeUndefined();
  });

  it('Back during a save never stores the table without its lines', async () => {
    const { user } = setup();
    await open_table(user, 'T1');
    const g = gate();
    gates.check = g.held;
    await user.click(tea());
    await user.click(screen.getByRole('button', { name: 'Back' }));
    g.open();
    await waitFor(async () => expect(Object.keys(await read_checks())).toHaveLength(1));
    // give a wrongly adopted check the chance to be mirrored
    await user.click(cake());
    await user.click(screen.getByRole('button', { name: 'Less' }));
    const check = await stored_check();
    expect(check.items.map((l) => l.product_id)).toEqual(['p-tea']);
    expect(screen.getByRole('group', { name: 'Order type' })).toBeInTheDocument();
  });

  it.each([
    ['a cashier with a sent line is refused', CASHIER, true, 'open'],
    ['a manager voids after the confirmation', MANAGER, true, 'void'],
    ['declining the confirmation changes nothing', MANAGER, false, 'open'],
  ] as [string, Staff, boolean, string][])('%s', async (_name, staff, yes, status) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(yes);
    const { user } = setup({ staff });
    await open_table(user, 'T1');
    await user.click(tea());
    await user.click(send());
    await waitFor(async () => expect((await stored_check()).items[0].sent).toBe(1));
    await user.click(screen.getByRole('button', { name: 'Void check' }));
    if (staff === CASHIER) expect(confirm).not.toHaveBeenCalled();
    else expect(confirm).toHaveBeenCalledWith('Void the check for Table T1?');
    await waitFor(async () => expect((await stored_check()).status).toBe(status));
  });

  it('remembers paper tickets off and still sends to the kitchen display', async () => {
    const first = setup();
    await first.user.click(screen.getByRole('button', { name: /Kitchen: paper/ }));
    await waitFor(async () => expect(await kv_get('print_kitchen')).toBe(false));
    first.view.unmount();
    const { user } = setup();
    const toggle = await screen.findByRole('button', { name: /Kitchen: screen only/ });
    expect(toggle).toHaveAttribute('aria-pressed', 'false');
    await open_table(user, 'T1');
    await user.click(tea());
    await user.click(send());
    await waitFor(async () => expect((await kv_get<KitchenTicket[]>('tickets_local'))?.length).toBe(1));
    expect(printed).toEqual([]);
  });

  it('pays a table: sale, kitchen ticket of the unsent lines and the paid check land together', async () => {
    const { user } = setup();
    await open_table(user, 'T1');
    await user.click(tea());
    await user.click(send());
    await waitFor(async () => expect((await stored_check()).items[0].sent).toBe(1));
    await user.click(cake());
    await user.click(screen.getByRole('button', { name: /^Pay / }));
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [sale] = (await list_sales_since('')) as Sale[];
    expect(sale.note).toBe('Table T1');
    expect(sale.items.every((l) => !('sent' in l))).toBe(true);
    const check = await stored_check();
    expect(check).toMatchObject({ status: 'paid', sale_id: sale.id });
    const tickets = (await kv_get<KitchenTicket[]>('tickets_local')) ?? [];
    expect(tickets[1]).toMatchObject({ sale_id: sale.id, label: 'Table T1' });
    expect(tickets[1].items.map((i) => i.product_id)).toEqual(['p-cake']);
    expect((await list_outbox()).map((e) => e.type).sort()).toEqual(['check', 'sale', 'ticket', 'ticket']);
    // the table is free at once and the cart is takeaway again
    expect(screen.getByRole('group', { name: 'Order type' })).toBeInTheDocument();
    // the receipt prints first, the paper ticket after it
    await waitFor(() => expect(printed.map((p) => p.kitchen)).toEqual([true, false, true]), {
      timeout: 3000,
    });
    expect(printed[2].record).toMatchObject({ receipt_no: sale.receipt_no, note: 'Table T1', total: 0 });
  });

  it('a failed outbox write at payment stores nothing: no sale, no ticket, the table still open', async () => {
    const { user } = setup();
    await open_table(user, 'T1');
    await user.click(tea());
    await waitFor(async () => expect((await stored_check()).items).toHaveLength(1));
    const before = await list_outbox();
    await user.click(screen.getByRole('button', { name: /^Pay / }));
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    const spy = break_outbox();
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('The sale was not saved');
    spy.mockRestore();
    expect(await list_sales_since('')).toEqual([]);
    expect(await kv_get('tickets_local')).toBeUndefined();
    expect((await stored_check()).status).toBe('open');
    expect(await list_outbox()).toEqual(before);
  });

  it('a takeaway sale sends all its lines labelled with the receipt number', async () => {
    await kv_put('print_kitchen', false);
    const { user } = setup();
    await user.click(tea());
    await user.click(screen.getByRole('button', { name: /^Pay / }));
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [sale] = (await list_sales_since('')) as Sale[];
    expect(sale.note).toBe('Takeaway');
    const [ticket] = (await kv_get<KitchenTicket[]>('tickets_local')) ?? [];
    expect(ticket).toMatchObject({
      label: 'Takeaway #' + sale.receipt_no,
      check_id: null,
      order_type: 'takeaway',
    });
  });
});

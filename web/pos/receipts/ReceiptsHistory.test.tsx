import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Sale } from '../records';
import { apply_lang } from '../../shared/i18n';
import {
  get_sale,
  kv_get,
  list_outbox,
  list_sales_since,
  put_sale,
  use_database,
} from '../../shared/data/store';
import { ReceiptsHistory, type ReceiptsHistoryProps } from './ReceiptsHistory';
import { CASHIER, MANAGER, SHIFT, small_catalog } from '../sell/fixture';
import { break_outbox } from '../../shared/data/test_support';

const printed = vi.hoisted(() => [] as unknown[]);
vi.mock('../print', () => ({ print_receipt: (record: unknown) => printed.push(record) }));

function sale(id: string, total: number, paid: number, method = 'card'): Sale {
  return {
    id,
    kind: 'sale',
    refund_of: null,
    receipt_no: 'R-' + id,
    items: [],
    subtotal: total,
    discount: 0,
    total,
    paid,
    payments: paid ? [{ id: 'p' + id, method, amount: paid, at: 't' }] : [],
    customer_name: 'سارة',
    phone: '',
    note: '',
    shift_id: 'old',
    staff_name: 'كريم',
    at: new Date(Date.now() - 60_000).toISOString(),
  };
}

function setup(over: Partial<ReceiptsHistoryProps> = {}) {
  const ask = { confirm: vi.fn(() => true), prompt: vi.fn((_t: string, v: string) => v as string | null) };
  const props: ReceiptsHistoryProps = {
    cat: small_catalog(),
    staff: MANAGER,
    shift: SHIFT,
    flash: vi.fn(),
    sync: vi.fn(),
    onClose: vi.fn(),
    ask,
    ...over,
  };
  render(<ReceiptsHistory {...props} />);
  return { props, ask, user: userEvent.setup() };
}

const row = async (no: string) => (await screen.findByText(no)).closest('li') as HTMLElement;

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
  printed.length = 0;
});
afterEach(() => vi.restoreAllMocks());

describe('receipts history', () => {
  it('refunds once in cash, however often Refund is pressed', async () => {
    await put_sale(sale('a', 80, 80));
    const { user, props, ask } = setup();
    const r = await row('R-a');
    const refund = within(r).getByRole('button', { name: 'Refund' });
    await Promise.all([user.click(refund), user.click(refund)]);
    await waitFor(() =>
      expect(props.flash).toHaveBeenCalledWith(
        expect.objectContaining({ en: 'Refunded; stock will be restored' }),
      ),
    );
    expect(ask.confirm).toHaveBeenCalledTimes(1);
    expect(ask.confirm).toHaveBeenCalledWith('Full refund of receipt R-a for 80 EGP?');
    const records = await list_sales_since<Sale>('');
    expect(records.filter((s) => s.kind === 'refund')).toHaveLength(1);
    expect(records.find((s) => s.kind === 'refund')).toMatchObject({
      paid: 80,
      shift_id: SHIFT.id,
      receipt_no: '3F9C-00001',
    });
    expect((await get_sale<Sale>('a'))?.refunded).toBe(true);
    expect(printed).toHaveLength(1);
    expect(props.sync).toHaveBeenCalled();
    await waitFor(async () =>
      expect(within(await row('R-a')).queryByRole('button', { name: 'Refund' })).toBeNull(),
    );
  });

  it('shows no Refund to a cashier, and refuses one reached anyway', async () => {
    await put_sale(sale('a', 80, 80));
    setup({ staff: CASHIER });
    const r = await row('R-a');
    expect(within(r).queryByRole('button', { name: 'Refund' })).toBeNull();
    const { refund_sale } = await import('./ReceiptsHistory');
    const flash = vi.fn();
    const ask = { confirm: vi.fn(() => true), prompt: vi.fn(() => null) };
    expect(
      await refund_sale(sale('a', 80, 80), {
        cat: small_catalog(),
        staff: CASHIER,
        shift: SHIFT,
        flash,
        sync: vi.fn(),
        ask,
      }),
    ).toBeNull();
    expect(flash).toHaveBeenCalledWith(expect.objectContaining({ en: 'Only a manager can refund.' }));
    expect(ask.confirm).not.toHaveBeenCalled();
    expect((await get_sale<Sale>('a'))?.refunded).toBeUndefined();
  });

  it('collects a balance by the answer given', async () => {
    await put_sale(sale('d', 100, 40));
    const { user, props, ask } = setup({ staff: CASHIER });
    ask.prompt.mockReturnValue('Card');
    const r = await row('R-d');
    expect(r).toHaveTextContent('Due 60 EGP');
    await user.click(within(r).getByRole('button', { name: 'Collect balance' }));
    await waitFor(() =>
      expect(props.flash).toHaveBeenCalledWith(expect.objectContaining({ en: 'Balance collected' })),
    );
    expect(ask.prompt).toHaveBeenCalledWith(
      '60 EGP left. How was it paid? Type: cash / card / instapay / wallet',
      'cash',
    );
    const stored = await get_sale<Sale>('d');
    expect(stored).toMatchObject({ paid: 100, later: [{ method: 'card', amount: 60 }] });
    expect((await list_outbox()).map((e) => e.type)).toEqual(['settle']);
    await waitFor(async () => expect(await row('R-d')).not.toHaveTextContent('Due'));
    expect(screen.getAllByRole('listitem')).toHaveLength(1); // the SettleRecord is not a row
  });

  it('records nothing when the collection cannot be queued, and says so', async () => {
    await put_sale(sale('d', 100, 40));
    const { user, props } = setup();
    const r = await row('R-d');
    break_outbox();
    await user.click(within(r).getByRole('button', { name: 'Collect balance' }));
    await waitFor(() =>
      expect(props.flash).toHaveBeenCalledWith(
        expect.objectContaining({ en: 'The payment was not saved. Try again.' }),
      ),
    );
    vi.restoreAllMocks();
    expect(await get_sale<Sale>('d')).toMatchObject({ paid: 40 });
    expect(await list_sales_since<Sale>('')).toHaveLength(1);
    expect(printed).toHaveLength(0);
  });

  it('refuses a refund made meanwhile elsewhere, and shows the row as it now is', async () => {
    await put_sale(sale('a', 80, 80));
    const { user, props } = setup();
    const r = await row('R-a');
    await put_sale({ ...sale('a', 80, 80), refunded: true }); // another dialog got there first
    await user.click(within(r).getByRole('button', { name: 'Refund' }));
    await waitFor(() =>
      expect(props.flash).toHaveBeenCalledWith(
        expect.objectContaining({ en: 'This receipt was already refunded.' }),
      ),
    );
    expect((await list_sales_since<Sale>('')).filter((s) => s.kind === 'refund')).toHaveLength(0);
    expect(await kv_get('receipt_counter')).toBeUndefined(); // no number spent on a refusal
    await waitFor(async () => expect(within(await row('R-a')).getByText('Refunded')).toBeInTheDocument());
    expect(within(await row('R-a')).queryByRole('button', { name: 'Refund' })).toBeNull();
  });

  it('says so when the list cannot be read', async () => {
    vi.spyOn(IDBObjectStore.prototype, 'index').mockImplementation(() => {
      throw new DOMException('broken', 'UnknownError');
    });
    setup();
    expect(await screen.findByRole('alert')).toHaveTextContent("Couldn't read the receipts.");
    expect(screen.queryByText('No receipts on this device yet.')).toBeNull();
  });

  it('records nothing when the refund cannot be queued, and says so', async () => {
    await put_sale(sale('a', 80, 80));
    const { user, props } = setup();
    const r = await row('R-a');
    break_outbox();
    await user.click(within(r).getByRole('button', { name: 'Refund' }));
    await waitFor(() =>
      expect(props.flash).toHaveBeenCalledWith(
        expect.objectContaining({ en: 'The refund was not saved. Try again.' }),
      ),
    );
    vi.restoreAllMocks();
    expect(await list_sales_since<Sale>('')).toHaveLength(1);
    expect((await get_sale<Sale>('a'))?.refunded).toBeUndefined();
  });
});

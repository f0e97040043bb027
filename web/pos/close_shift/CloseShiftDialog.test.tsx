import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Sale, Shift, Staff } from '../records';
import { apply_lang } from '../../shared/i18n';
import { kv_get, kv_put, list_outbox, put_sale, use_database } from '../../shared/data/store';
import { CloseShiftDialog } from './CloseShiftDialog';
import { CASHIER, MANAGER, SHIFT } from '../sell/fixture';
import { break_outbox, break_writes } from '../../shared/data/test_support';

// Expected 512.05: opening 500 plus one cash sale of 12.05.
async function seed() {
  await put_sale({
    id: 's',
    kind: 'sale',
    refund_of: null,
    receipt_no: 'R',
    items: [],
    subtotal: 12.05,
    discount: 0,
    total: 12.05,
    paid: 12.05,
    payments: [{ id: 'p', method: 'cash', amount: 12.05, at: 't' }],
    customer_name: '',
    phone: '',
    note: '',
    shift_id: SHIFT.id,
    staff_name: 'x',
    at: 't',
  } as Sale);
}

function setup(staff: Staff) {
  const onClosed = vi.fn();
  render(<CloseShiftDialog staff={staff} shift={SHIFT} onClose={vi.fn()} onClosed={onClosed} />);
  return { onClosed, user: userEvent.setup() };
}

const close_button = () => screen.getByRole('button', { name: 'Close shift' });

beforeEach(async () => {
  apply_lang('en');
  use_database(new IDBFactory());
  await seed();
});
afterEach(() => vi.restoreAllMocks());

describe('closing a shift', () => {
  it('closes a matching drawer for a cashier', async () => {
    const { user, onClosed } = setup(CASHIER);
    expect(await screen.findByTestId('expected')).toHaveTextContent('512.05 EGP');
    expect(close_button()).toBeDisabled();
    await user.type(screen.getByLabelText('How much did you count?'), '512.05');
    await user.click(close_button());
    await waitFor(() => expect(onClosed).toHaveBeenCalledTimes(1));
    const [entry] = await list_outbox();
    expect(entry).toMatchObject({ key: 'shift:' + SHIFT.id, type: 'shift' });
    expect(entry.body as Shift).toMatchObject({
      counted_cash: 512.05,
      expected_cash: 512.05,
      sales_count: 1,
      note: '',
    });
    expect(entry.at).toBe((entry.body as Shift).closed_at);
  });

  it('needs a manager and a reason when a pound short', async () => {
    const cashier = setup(CASHIER);
    await cashier.user.type(await screen.findByLabelText('How much did you count?'), '511.05');
    expect(screen.getByTestId('difference')).toHaveTextContent('-1 EGP');
    expect(screen.getByText(/A manager must sign in/)).toBeInTheDocument();
    await cashier.user.type(screen.getByLabelText('Reason for the difference'), 'miscount');
    expect(close_button()).toBeDisabled();
  });

  it('lets a manager close with a reason, once however often pressed', async () => {
    const { user, onClosed } = setup(MANAGER);
    await user.type(await screen.findByLabelText('How much did you count?'), '511.05');
    expect(close_button()).toBeDisabled();
    await user.type(screen.getByLabelText('Reason for the difference'), '  miscount ');
    await Promise.all([user.click(close_button()), user.click(close_button())]);
    await waitFor(() => expect(onClosed).toHaveBeenCalledTimes(1));
    expect(((await list_outbox())[0].body as Shift).note).toBe('miscount');
  });

  it('stays open with a message when the closed shift cannot be queued', async () => {
    const { user, onClosed } = setup(CASHIER);
    await user.type(await screen.findByLabelText('How much did you count?'), '512.05');
    break_outbox();
    await user.click(close_button());
    expect(await screen.findByRole('alert')).toHaveTextContent('The shift was not closed. Try again.');
    expect(onClosed).not.toHaveBeenCalled();
    vi.restoreAllMocks();
    expect(await list_outbox()).toEqual([]);
    expect(close_button()).toBeEnabled(); // the cashier may try again
  });

  it.each([
    ['the closed shift cannot be queued', () => break_outbox()],
    ['the open shift cannot be forgotten', () => break_writes('kv', 'delete')],
  ])('changes nothing when %s, says so, and a retry closes', async (_, breaks) => {
    await kv_put('shift', SHIFT);
    const { user, onClosed } = setup(CASHIER);
    await user.type(await screen.findByLabelText('How much did you count?'), '512.05');
    const broken = breaks();
    await user.click(close_button());
    expect(await screen.findByRole('alert')).toHaveTextContent('The shift was not closed. Try again.');
    broken.mockRestore();
    expect(onClosed).not.toHaveBeenCalled();
    expect(await kv_get('shift')).toEqual(SHIFT);
    expect(await list_outbox()).toEqual([]);
    await user.click(close_button());
    await waitFor(() => expect(onClosed).toHaveBeenCalledTimes(1));
    expect(await kv_get('shift')).toBeUndefined();
    expect(await list_outbox()).toMatchObject([{ key: 'shift:' + SHIFT.id, body: { counted_cash: 512.05 } }]);
  });
});

// The wait after wrong PINs, on the real screen with fake timers.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createHash } from 'node:crypto';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, Staff } from '../records';
import { apply_lang } from '../../shared/i18n';
import { kv_get, use_database } from '../../shared/data/store';
import { StaffLogin } from './StaffLogin';
import { forget_pin_attempts, PIN_ATTEMPTS_KEY } from './pin_attempts';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const MONA: Staff = { id: 'st-mona', name: 'Mona', role: 'manager', pin_hash: sha('t:st-mona:1234') };
const KARIM: Staff = { id: 'st-karim', name: 'Karim', role: 'cashier', pin_hash: sha('t:st-karim:5678') };
const cat: Catalog = {
  tenant: { id: 't', name: 'Nile Cafe' },
  device: { id: 'd1', name: 'Till 1' },
  staff: [MONA, KARIM],
  products: [],
  variants: [],
};

beforeEach(() => {
  // The store (fake-indexeddb) runs on setImmediate: only the page's timers and clock are fake.
  vi.useFakeTimers({
    shouldAdvanceTime: true,
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  apply_lang('en');
  use_database(new IDBFactory());
  forget_pin_attempts();
});
afterEach(() => vi.useRealTimers());

async function open(who: string) {
  const onLogin = vi.fn();
  const view = render(<StaffLogin cat={cat} shift={null} onLogin={onLogin} />);
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  await user.click(screen.getByRole('button', { name: new RegExp(who) }));
  return { onLogin, user, view, field: () => screen.getByLabelText('PIN') };
}

async function try_pin(user: ReturnType<typeof userEvent.setup>, pin: string) {
  for (const d of pin) await user.click(screen.getByRole('button', { name: d }));
  await user.click(screen.getByRole('button', { name: 'Enter' }));
}

const keypad_disabled = () => screen.getByRole('button', { name: 'Enter' }).hasAttribute('disabled');

describe('wrong PINs', () => {
  it('five in a row: the keypad waits 30 s, then 60 s after the next; a right PIN clears it', async () => {
    const { user, onLogin, field } = await open('Mona');
    for (let i = 0; i < 4; i++) {
      await try_pin(user, '0000');
      await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Wrong PIN'));
      expect(keypad_disabled()).toBe(false);
    }
    await try_pin(user, '0000');
    await waitFor(() =>
      expect(screen.getByRole('status')).toHaveTextContent('Too many wrong PINs. Wait 30 s.'),
    );
    expect(keypad_disabled()).toBe(true);
    expect(field()).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.getByRole('status')).toHaveTextContent('Wait 20 s.');
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(keypad_disabled()).toBe(false);
    await waitFor(() => expect(field()).toHaveFocus());

    // the sixth wrong PIN doubles the wait
    await try_pin(user, '9999');
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Wait 60 s.'));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    await waitFor(() => expect(keypad_disabled()).toBe(false));

    // the right PIN signs in and clears the count
    await try_pin(user, '1234');
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(MONA));
    await waitFor(async () => expect(await kv_get(PIN_ATTEMPTS_KEY)).toEqual({}));
  });

  it('are counted per person, and survive a restart of the screen (kept in the store)', async () => {
    const first = await open('Mona');
    for (let i = 0; i < 5; i++) await try_pin(first.user, '0000');
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Wait 30 s.'));
    first.view.unmount();
    forget_pin_attempts(); // a new start of the program: only the store remembers

    const again = await open('Mona');
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(/Wait \d+ s\./));
    expect(keypad_disabled()).toBe(true);
    again.view.unmount();

    const other = await open('Karim');
    expect(screen.queryByRole('status')).toBeNull();
    await try_pin(other.user, '5678');
    await waitFor(() => expect(other.onLogin).toHaveBeenCalledWith(KARIM));
  });
});

describe('a double click on a name', () => {
  it('selects the person and types no digit on the keypad that opened under the pointer', async () => {
    const { field } = await open('Karim');
    const five = screen.getByRole('button', { name: '5' });
    fireEvent.mouseDown(five, { detail: 2 });
    fireEvent.click(five, { detail: 2 });
    expect(field()).toHaveValue('');
    fireEvent.click(five, { detail: 1 });
    expect(field()).toHaveValue('5');
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createHash } from 'node:crypto';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { open_shift, type Catalog, type Shift, type Staff } from '../records';
import { apply_lang, get_lang } from '../../shared/i18n';
import { configure_pos_client, PosError, reset_pos_client } from '../backend';
import { kv_get, use_database } from '../../shared/data/store';
import { PairingScreen } from './PairingScreen';
import { StaffLogin } from './StaffLogin';
import { HomeScreen } from './HomeScreen';
import { OpenShiftScreen } from './OpenShiftScreen';
import { LanguageToggle } from './LanguageToggle';
import { can_pair, pairing_field_text, pin_after_key, pin_field_text } from './screen_rules';

// Fixtures made apart from the code under test: SHA-256 of "tenant:staff:PIN" by node's crypto.
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const TENANT = 'tenant-7';
const MONA: Staff = { id: 'st-mona', name: 'Mona', role: 'manager', pin_hash: sha(`${TENANT}:st-mona:1234`) };
const KARIM: Staff = {
  id: 'st-karim',
  name: 'Karim',
  role: 'cashier',
  pin_hash: sha(`${TENANT}:st-karim:5678`),
};
const NOPIN: Staff = { id: 'st-empty', name: 'Empty', role: 'cashier', pin_hash: sha(`${TENANT}:st-empty:`) };

const catalog = (over: Partial<Catalog> = {}): Catalog => ({
  tenant: { id: TENANT, name: 'Nile Cafe' },
  device: { id: 'd1', name: 'Till 1' },
  staff: [MONA, KARIM, NOPIN],
  products: [],
  variants: [],
  ...over,
});

const shift_of = (staff: Staff): Shift =>
  open_shift({
    id: 'sh1',
    staff_id: staff.id,
    staff_name: staff.name,
    opened_at: '2025-01-01T08:00:00.000Z',
    opening_cash: 100,
  });

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
});
afterEach(() => {
  reset_pos_client();
  vi.restoreAllMocks();
});

describe('pairing field rules', () => {
  it.each([
    ['abcd-efgh', 'ABCD-EFGH', true],
    ['abcdefgh', 'ABCDEFGH', true],
    ['abcdefg-', 'ABCDEFG-', false],
    ['abcd-efghi', 'ABCD-EFGH', true],
    ['ab cd ef gh', 'AB CD EF ', false],
  ])('%j shows %j, enabled %s', (typed, shown, enabled) => {
    expect(pairing_field_text(typed)).toBe(shown);
    expect(can_pair(pairing_field_text(typed), false)).toBe(enabled);
  });
  it('never while a request runs', () => {
    expect(can_pair('ABCD-EFGH', true)).toBe(false);
  });
});

describe('PairingScreen', () => {
  function backend(answer: () => Response | Promise<Response>) {
    const calls: unknown[] = [];
    configure_pos_client({
      base_url: 'http://backend.test',
      fetch: (async (_url: string, init: RequestInit) => {
        calls.push(JSON.parse(String(init.body)));
        return answer();
      }) as typeof fetch,
    });
    return calls;
  }

  it('sends the code upper-cased with its dash, stores the token and reports done', async () => {
    const calls = backend(() => new Response(JSON.stringify({ token: 'tok-1' }), { status: 200 }));
    const onDone = vi.fn();
    render(<PairingScreen onDone={onDone} />);
    const user = userEvent.setup();
    const field = screen.getByLabelText('Pairing code');
    expect(field).toHaveFocus();
    await user.type(field, 'abcd-efgh9');
    expect(field).toHaveValue('ABCD-EFGH');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(calls).toEqual([expect.objectContaining({ action: 'pair', code: 'ABCD-EFGH' })]);
    expect(await kv_get('token')).toBe('tok-1');
  });

  it('a code pasted with a leading blank is trimmed before it is cut to 9', async () => {
    const calls = backend(() => new Response(JSON.stringify({ token: 'tok-2' }), { status: 200 }));
    render(<PairingScreen onDone={() => {}} />);
    const user = userEvent.setup();
    await user.paste(' UCLZ-ZUKD');
    const field = screen.getByLabelText('Pairing code');
    expect(field).toHaveValue('UCLZ-ZUKD');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(calls).toEqual([expect.objectContaining({ code: 'UCLZ-ZUKD' })]));
  });

  it('seven characters and a dash leave the button disabled', async () => {
    render(<PairingScreen onDone={() => {}} />);
    await userEvent.setup().type(screen.getByLabelText('Pairing code'), 'abcdefg-');
    expect(screen.getByRole('button', { name: 'Pair this device' })).toBeDisabled();
  });

  it.each([
    [
      'bad_code',
      () => new Response(JSON.stringify({ error: 'bad_code' }), { status: 400 }),
      /wrong or expired/,
    ],
    ['a server error', () => new Response('oops', { status: 500 }), /No internet connection/],
    ['no network', () => Promise.reject(new TypeError('Failed to fetch')), /No internet connection/],
  ])('%s shows its text and keeps the code', async (_, answer, text) => {
    backend(answer);
    const onDone = vi.fn();
    render(<PairingScreen onDone={onDone} />);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Pairing code'), 'ABCDEFGH');
    await user.click(screen.getByRole('button', { name: 'Pair this device' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByLabelText('Pairing code')).toHaveValue('ABCDEFGH');
    expect(screen.getByRole('button', { name: 'Pair this device' })).toBeEnabled();
    expect(onDone).not.toHaveBeenCalled();
  });

  it('a time-out shows the no-internet text', async () => {
    configure_pos_client({
      base_url: 'http://backend.test',
      timeout_ms: 5,
      fetch: ((_u: string, init: RequestInit) =>
        new Promise((_, reject) =>
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        )) as typeof fetch,
    });
    render(<PairingScreen onDone={() => {}} />);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Pairing code'), 'ABCDEFGH{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent(/No internet connection/);
  });
});

describe('PIN entry', () => {
  it.each([
    ['12345678', '9', '12345678'],
    ['12', '⌫', '1'],
    ['', '⌫', ''],
    ['1', '0', '10'],
  ])('%j + %j → %j', (pin, key, after) => {
    expect(pin_after_key(pin, key)).toBe(after);
  });
  it('letters vanish, a ninth digit is cut', () => {
    expect(pin_field_text('12ab34')).toBe('1234');
    expect(pin_field_text('123456789')).toBe('12345678');
  });
});

describe('StaffLogin', () => {
  async function sign_in(props: { shift?: Shift | null; who: string; pin: string; cat?: Catalog }) {
    const onLogin = vi.fn();
    render(<StaffLogin cat={props.cat ?? catalog()} shift={props.shift ?? null} onLogin={onLogin} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: new RegExp(props.who) }));
    const field = screen.getByLabelText('PIN');
    expect(field).toHaveFocus();
    await user.type(field, props.pin + '{Enter}');
    return { onLogin, user, field };
  }

  it('the right PIN signs in', async () => {
    const { onLogin } = await sign_in({ who: 'Karim', pin: '5678' });
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(KARIM));
  });

  it.each([
    ['Arabic-Indic', '٥٦٧٨'],
    ['Persian', '۵۶۷۸'],
  ])('a PIN typed in %s digits signs in', async (_, pin) => {
    const { onLogin } = await sign_in({ who: 'Karim', pin });
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(KARIM));
  });

  it('a PIN pasted with blanks is read before it is cut to 8', async () => {
    const onLogin = vi.fn();
    render(<StaffLogin cat={catalog()} shift={null} onLogin={onLogin} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: /Karim/ }));
    await user.paste(' 1 2 3 4 5 6 7 8 9');
    expect(screen.getByLabelText('PIN')).toHaveValue('12345678');
  });

  it('an empty PIN is hashed like any other', async () => {
    const { onLogin } = await sign_in({ who: 'Empty', pin: '' });
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(NOPIN));
  });

  it('a wrong PIN shows the text, clears the PIN and keeps the selection', async () => {
    const { onLogin, field } = await sign_in({ who: 'Karim', pin: '1234' });
    expect(await screen.findByRole('alert')).toHaveTextContent('Wrong PIN');
    expect(field).toHaveValue('');
    expect(screen.getByText('Karim')).toBeInTheDocument();
    expect(onLogin).not.toHaveBeenCalled();
  });

  it('a cashier cannot sign in over another person’s shift; wrong PIN first', async () => {
    const shift = shift_of(MONA);
    const { onLogin, user, field } = await sign_in({ who: 'Karim', pin: '0000', shift });
    expect(await screen.findByRole('alert')).toHaveTextContent('Wrong PIN');
    await user.type(field, '5678{Enter}');
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent(
        'A shift is open for Mona. They or a manager must close it first.',
      ),
    );
    expect(field).toHaveValue('');
    expect(onLogin).not.toHaveBeenCalled();
  });

  it.each([
    ['the manager over another’s shift', 'Mona', '1234', KARIM, MONA],
    ['the shift’s owner', 'Karim', '5678', KARIM, KARIM],
  ])('%s signs in', async (_, who, pin, owner, expected) => {
    const { onLogin } = await sign_in({ who, pin, shift: shift_of(owner) });
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(expected));
  });

  it('the keypad: digits, delete, a ninth digit ignored, enter signs in', async () => {
    const onLogin = vi.fn();
    render(<StaffLogin cat={catalog()} shift={null} onLogin={onLogin} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: /Mona/ }));
    for (const k of ['1', '2', '9', 'Delete', '3', '4', '5', '6', '7', '8', '9'])
      await user.click(screen.getByRole('button', { name: k }));
    expect(screen.getByLabelText('PIN')).toHaveValue('12345678');
    for (let i = 0; i < 4; i++) await user.click(screen.getByRole('button', { name: 'Delete' }));
    await user.click(screen.getByRole('button', { name: 'Enter' }));
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(MONA));
  });

  it('the picker shows roles, the device and the open shift; Back clears', async () => {
    const onBack = vi.fn();
    render(
      <StaffLogin
        cat={catalog()}
        shift={shift_of(KARIM)}
        onLogin={() => {}}
        onBack={onBack}
        title="Assistant"
      />,
    );
    expect(screen.getByRole('heading')).toHaveTextContent('Assistant');
    expect(document.querySelector('.login .muted')).toHaveTextContent('Till 1 · Open shift: Karim');
    expect(screen.getByRole('button', { name: /Mona/ })).toHaveTextContent('MonaManager');
    expect(screen.getByRole('button', { name: /Karim/ })).toHaveTextContent('KarimCashier');
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Home' }));
    expect(onBack).toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: /Karim/ }));
    await user.type(screen.getByLabelText('PIN'), '0{Enter}');
    await screen.findByRole('alert');
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: /Mona/ })).toBeInTheDocument();
  });

  it('an empty staff list shows the tenant’s name (not the title) and Refresh', () => {
    render(<StaffLogin cat={catalog({ staff: [] })} shift={null} onLogin={() => {}} title="Assistant" />);
    expect(screen.getByRole('heading')).toHaveTextContent('Nile Cafe');
    expect(screen.getByText(/No cashiers yet/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeInTheDocument();
  });
});

describe('HomeScreen', () => {
  it.each([
    [catalog(), 2],
    [catalog({ tables: [{ id: 't', name: '1' }] }), 3],
    [catalog({ tenant: { id: TENANT, name: 'Nile Cafe', industry: 'resto' } }), 3],
  ])('tiles', (cat, count) => {
    render(<HomeScreen cat={cat} shift={null} onPick={() => {}} />);
    expect(document.querySelectorAll('.tile')).toHaveLength(count);
  });

  it('the cashier tile names the open shift; picks report their place', async () => {
    const onPick = vi.fn();
    render(
      <HomeScreen
        cat={catalog({ tables: [{ id: 't', name: '1' }] })}
        shift={shift_of(KARIM)}
        onPick={onPick}
      />,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: /Cashier/ }));
    await user.click(screen.getByRole('button', { name: /Tavrin assistant/ }));
    await user.click(screen.getByRole('button', { name: /Kitchen screen/ }));
    expect(onPick.mock.calls.map((c) => c[0])).toEqual(['cashier', 'assistant', 'kitchen']);
    expect(screen.getByRole('button', { name: /Cashier/ })).toHaveTextContent(
      'Sales, receipts and shifts · Open shift: Karim',
    );
  });
});

describe('OpenShiftScreen', () => {
  let now = 0;
  beforeEach(() => {
    now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
  });

  function open() {
    const onOpen = vi.fn();
    render(<OpenShiftScreen staff={KARIM} onOpen={onOpen} onLogout={() => {}} />);
    return { onOpen, user: userEvent.setup(), field: screen.getByLabelText('Cash in drawer (EGP)') };
  }

  it('Enter within the first 400 ms is ignored and the text stays', async () => {
    const { onOpen, user, field } = open();
    now += 400;
    await user.type(field, '500{Enter}');
    expect(onOpen).not.toHaveBeenCalled();
    expect(field).toHaveValue('500');
    now += 1;
    await user.keyboard('{Enter}');
    expect(onOpen).toHaveBeenCalledWith(500);
  });

  it.each([
    ['١٥٠٠', 1500],
    ['cash', 0],
    ['12.5', 12.5],
  ])('%j opens with %d', async (typed, amount) => {
    const { onOpen, user, field } = open();
    now += 1000;
    await user.type(field, typed);
    await user.click(screen.getByRole('button', { name: 'Start shift' }));
    expect(onOpen).toHaveBeenCalledWith(amount);
  });

  it('a blank text cannot be submitted', async () => {
    const { onOpen, user, field } = open();
    now += 1000;
    await user.type(field, '   {Enter}');
    expect(screen.getByRole('button', { name: 'Start shift' })).toBeDisabled();
    expect(onOpen).not.toHaveBeenCalled();
  });

  it('a failed opening says so and lets the amount be submitted again', async () => {
    const onOpen = vi.fn().mockRejectedValueOnce(new Error('disk full')).mockResolvedValueOnce(undefined);
    render(<OpenShiftScreen staff={KARIM} onOpen={onOpen} onLogout={() => {}} />);
    const user = userEvent.setup();
    now += 1000;
    await user.type(screen.getByLabelText('Cash in drawer (EGP)'), '100{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('The shift did not open. Try again.');
    await user.keyboard('{Enter}');
    expect(onOpen).toHaveBeenCalledTimes(2);
  });

  it.each<[string, unknown, string]>([
    ['a failure with its own text', { ar: 'المخزن مليان', en: 'The store is full' }, 'The store is full'],
    ['an object', { error: { message: 'x' } }, 'The shift did not open. Try again.'],
    [
      'a refusal whose code was an object',
      new PosError(500, 'unknown'),
      'The shift did not open. Try again.',
    ],
    ['a text', 'boom', 'The shift did not open. Try again.'],
  ])('a failed opening with %s shows a plain text', async (_name, failure, shown) => {
    const onOpen = vi.fn().mockRejectedValueOnce(failure);
    render(<OpenShiftScreen staff={KARIM} onOpen={onOpen} onLogout={() => {}} />);
    now += 1000;
    await userEvent.type(screen.getByLabelText('Cash in drawer (EGP)'), '100{Enter}');
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(shown);
    expect(alert.textContent).not.toContain('[object');
  });
});

describe('LanguageToggle', () => {
  it('names the other language and switches to it', async () => {
    render(<LanguageToggle />);
    await userEvent.click(screen.getByRole('button', { name: 'العربية' }));
    await waitFor(() => expect(get_lang()).toBe('ar'));
    expect(await kv_get('lang')).toBe('ar');
    expect(document.documentElement.dir).toBe('rtl');
  });

  it('a language that cannot be stored is not switched to', async () => {
    const broken = {
      open: () => {
        throw new Error('store unavailable');
      },
    } as unknown as IDBFactory;
    use_database(broken);
    render(<LanguageToggle />);
    const button = screen.getByRole('button', { name: 'العربية' });
    await userEvent.click(button);
    await waitFor(() => expect(button).toBeEnabled());
    expect(get_lang()).toBe('en');
    expect(document.documentElement.dir).toBe('ltr');
  });
});

// Under a scanner the keyboard focus decides where a code lands: back to the search box after
// every kind of tap and dialog, and a double click acts once.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { apply_lang } from '../../shared/i18n';
import { CLICK_SHIELD_MS, lower_click_shield } from '../../shared/click_shield';
import { list_sales_since, use_database } from '../../shared/data/store';
import { SellScreen, type SellScreenProps } from './SellScreen';
import { CASHIER, SHIFT, small_catalog } from './fixture';

vi.mock('../print', () => ({ print_receipt: () => {} }));

function props_for(cat = small_catalog()): SellScreenProps {
  return {
    cat,
    staff: CASHIER,
    shift: SHIFT,
    online: true,
    pending: 0,
    toast: null,
    flash: vi.fn(),
    sync: vi.fn(),
    onLogout: vi.fn(),
    onShiftClosed: vi.fn(),
  };
}

function setup() {
  render(<SellScreen {...props_for()} />);
  return userEvent.setup();
}

type User = ReturnType<typeof userEvent.setup>;

const search = () => screen.getByRole('searchbox', { name: 'Search or barcode' });
const tea = () => screen.getByRole('button', { name: 'شاي · 10 EGP' });
const line_names = () => [...document.querySelectorAll('.line-name')].map((e) => e.textContent);
const qty = () => document.querySelector('.qty-n')?.textContent;
const pay_dialog = () => screen.getByRole('dialog', { name: /Payment/ });

async function pay_cash(user: User) {
  await user.click(screen.getByRole('button', { name: /^Pay / }));
  await user.click(within(pay_dialog()).getByRole('button', { name: 'Cash' }));
}

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
  lower_click_shield();
});

describe('the search box has the focus again after', () => {
  it.each<[string, (user: User) => Promise<void>]>([
    ['a tile', async (user) => user.click(tea())],
    [
      '"+"',
      async (user) => {
        await user.click(tea());
        await user.click(screen.getByRole('button', { name: 'More' }));
        expect(qty()).toBe('2');
      },
    ],
    [
      '"−"',
      async (user) => {
        await user.click(tea());
        await user.click(tea());
        await user.click(screen.getByRole('button', { name: 'Less' }));
        expect(qty()).toBe('1');
      },
    ],
    ['a category chip', async (user) => user.click(screen.getByRole('button', { name: 'حلويات' }))],
    ['the "All" chip', async (user) => user.click(screen.getByRole('button', { name: 'All' }))],
    [
      'a dialog closed by ✕',
      async (user) => {
        await user.click(screen.getByRole('button', { name: /^قهوة/ }));
        await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
      },
    ],
    [
      'a dialog closed by Escape',
      async (user) => {
        await user.click(tea());
        await user.click(screen.getByRole('button', { name: /^Pay / }));
        expect(pay_dialog()).toBeInTheDocument();
        await user.keyboard('{Escape}');
      },
    ],
    [
      'a dialog closed by Pay (a completed sale)',
      async (user) => {
        await user.click(tea());
        await pay_cash(user);
        await user.click(within(pay_dialog()).getByRole('button', { name: 'Save and print' }));
      },
    ],
  ])('%s', async (_what, act) => {
    const user = setup();
    await act(user);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(search()).toHaveFocus());
    // and a scan then lands: the barcode of tea, then Enter
    const before = line_names().length;
    await user.keyboard('111{Enter}');
    await waitFor(() => expect(line_names()).toContain('شاي'));
    expect(line_names().length).toBeGreaterThanOrEqual(before === 0 ? 1 : before);
  });
});

describe('typing with no text field focused', () => {
  it('goes to the search box, after what it already held', async () => {
    const user = setup();
    await user.type(search(), 'Te');
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    await user.keyboard('a');
    expect(search()).toHaveFocus();
    expect(search()).toHaveValue('Tea');
  });

  it('a scan with the focus on a tile sells the scanned product, not the tile', async () => {
    const user = setup();
    const cake = screen.getByRole('button', { name: 'كيكة · 18.75 EGP' });
    await user.click(cake);
    cake.focus(); // as a web view that leaves the focus on a pressed button
    await user.keyboard('111{Enter}');
    expect(line_names()).toEqual(['كيكة', 'شاي']);
  });
});

describe('a scanner burst into the line note', () => {
  // The page clock moves only with the keys: `gap` ms before each key.
  let now = 1000;
  let gap = 150;
  const tick = () => (now += gap);
  beforeEach(() => {
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    window.addEventListener('keydown', tick, { capture: true });
  });
  afterEach(() => {
    window.removeEventListener('keydown', tick, { capture: true });
    vi.restoreAllMocks();
  });

  it('is a scan: the product is added and the note keeps what it had', async () => {
    const user = setup();
    await user.click(tea());
    const note = screen.getByLabelText('Item note');
    gap = 150; // a person
    await user.type(note, 'ice');
    now += 1000; // a while later
    gap = 5; // the scanner, ending with Enter: the large coffee's barcode
    await user.keyboard('2222{Enter}');
    expect(line_names()).toEqual(['شاي', 'قهوة · كبير']);
    expect(screen.getAllByLabelText('Item note')[0]).toHaveValue('ice');
    await waitFor(() => expect(search()).toHaveFocus());
  });

  it('a person typing a code and Enter keeps it as note text', async () => {
    const user = setup();
    await user.click(tea());
    gap = 140;
    await user.type(screen.getByLabelText('Item note'), '2222{Enter}');
    expect(line_names()).toEqual(['شاي']);
    expect(screen.getByLabelText('Item note')).toHaveValue('2222');
  });
});

describe('a double click acts once', () => {
  it('on Pay: the dialog opens and stays open', async () => {
    const user = setup();
    await user.click(tea());
    await user.dblClick(screen.getByRole('button', { name: /^Pay / }));
    // the second press lands on the overlay that just opened
    const overlay = document.querySelector('.overlay')!;
    fireEvent.mouseDown(overlay, { detail: 2 });
    fireEvent.click(overlay, { detail: 2 });
    expect(pay_dialog()).toBeInTheDocument();
  });

  // The rest of a double click on "Start shift" waits while the sell screen is drawn: on a busy
  // machine the page reads it most of a second later, on a tile.
  it.each([
    ['a shop', small_catalog()],
    ['a restaurant', { ...small_catalog(), tables: [{ id: 't1', name: 'T1', area: 'Hall' }] }],
  ])('on Start shift (%s): the tile under the late second click is not added', async (_what, cat) => {
    let now = 10_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const start = document.body.appendChild(document.createElement('button'));
    const press = (target: Element, detail: number) => {
      fireEvent.mouseDown(target, { detail });
      fireEvent.mouseUp(target, { detail });
      fireEvent.click(target, { detail });
    };
    press(start, 1);
    start.remove();
    now += 5;
    render(<SellScreen {...props_for(cat)} online={false} />);
    now += CLICK_SHIELD_MS + 300;
    press(screen.getByRole('button', { name: 'شاي · 10 EGP' }), 2);
    expect(line_names()).toEqual([]);
    // the next click of its own adds
    now += 1000;
    press(screen.getByRole('button', { name: 'شاي · 10 EGP' }), 1);
    expect(line_names()).toEqual(['شاي']);
    vi.restoreAllMocks();
  });

  // Saving closes the payment dialog after the sale is stored, a task after the click: the shield
  // goes up in the commit that takes the dialog away, before the page reads another click.
  it('on Save and print, read as soon as the dialog is gone: the tile behind it is not added', async () => {
    let now = 10_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const user = setup();
    await user.click(tea());
    await pay_cash(user);
    now += 5000; // long after the dialog opened
    const save = within(pay_dialog()).getByRole('button', { name: 'Save and print' });
    const tile = screen.getByRole('button', { name: 'كيكة · 18.75 EGP' });
    const landed = new Promise<void>((resolve) => {
      const seen = new MutationObserver(() => {
        if (document.querySelector('.overlay')) return;
        seen.disconnect();
        now += 1;
        fireEvent.mouseDown(tile, { detail: 2 });
        fireEvent.mouseUp(tile, { detail: 2 });
        fireEvent.click(tile, { detail: 2 });
        resolve();
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    fireEvent.mouseDown(save, { detail: 1 });
    fireEvent.mouseUp(save, { detail: 1 });
    fireEvent.click(save, { detail: 1 });
    await landed;
    await waitFor(async () => expect(await list_sales_since('')).toHaveLength(1));
    expect(line_names()).toEqual([]);
    vi.restoreAllMocks();
  });

  it('on Save and print: one sale, and the tile under the pointer is not added to the next cart', async () => {
    const user = setup();
    await user.click(tea());
    await pay_cash(user);
    await user.click(within(pay_dialog()).getByRole('button', { name: 'Save and print' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    // the second click of the double click, now on the tile behind where the button was
    const tile = screen.getByRole('button', { name: 'كيكة · 18.75 EGP' });
    fireEvent.mouseDown(tile, { detail: 2 });
    fireEvent.mouseUp(tile, { detail: 2 });
    fireEvent.click(tile, { detail: 2 });
    expect(line_names()).toEqual([]);
    expect(await list_sales_since('')).toHaveLength(1);
    // a click of its own still adds
    await user.click(tile);
    expect(line_names()).toEqual(['كيكة']);
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Sale } from '../records';
import { apply_lang } from '../../shared/i18n';
import { kv_get, list_outbox, list_sales_since, use_database } from '../../shared/data/store';
import { SellScreen, type SellScreenProps } from './SellScreen';
import { read_catalog } from '../records';
import { CASHIER, MANAGER, SHIFT, small_catalog } from './fixture';
import { break_outbox } from '../../shared/data/test_support';

const printed = vi.hoisted(() => [] as unknown[]);
vi.mock('../print', () => ({ print_receipt: (record: unknown) => printed.push(record) }));

function setup(over: Partial<SellScreenProps> = {}) {
  const props: SellScreenProps = {
    cat: small_catalog(),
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
  render(<SellScreen {...props} />);
  return { props, user: userEvent.setup() };
}

const search = () => screen.getByRole('searchbox', { name: 'Search or barcode' });
const pay_button = () => screen.getByRole('button', { name: /^Pay / });
const line_names = () => [...document.querySelectorAll('.line-name')].map((e) => e.textContent);

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
  printed.length = 0;
});
afterEach(() => vi.restoreAllMocks());

describe('the sell screen', () => {
  it('adds by tile, by barcode + Enter and by a single search match', async () => {
    const { user } = setup();
    expect(search()).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'شاي · 10 EGP' }));
    await user.type(search(), '2222{Enter}'); // a variant barcode: straight in, no option dialog
    expect(search()).toHaveValue('');
    await user.type(search(), 'tea cake{Enter}');
    await user.type(search(), '111{Enter}');
    expect(line_names()).toEqual(['شاي', 'قهوة · كبير', 'كيكة شاي']);
    expect(screen.getAllByText('2')).not.toHaveLength(0);
    expect(screen.getByTestId('subtotal')).toHaveTextContent('85 EGP');
  });

  it('draws at most 300 tiles', async () => {
    const cat = small_catalog();
    cat.products = Array.from({ length: 301 }, (_, i) => ({ id: 'x' + i, name_ar: 'صنف ' + i, price: 1 }));
    setup({ cat });
    await waitFor(() => expect(document.querySelectorAll('.tiles .tile')).toHaveLength(300));
  });

  it('keeps the text when Enter lists two products', async () => {
    const { user } = setup();
    await user.type(search(), 'cake{Enter}');
    expect(search()).toHaveValue('cake');
    expect(line_names()).toEqual([]);
  });

  it('lets a cashier give exactly 10 % on 18.75 and refuses more', async () => {
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: 'كيكة · 18.75 EGP' }));
    await user.click(screen.getByRole('button', { name: 'Discount as percent' }));
    await user.type(screen.getByLabelText('Discount'), '10');
    expect(screen.getByTestId('total')).toHaveTextContent('16.87 EGP');
    expect(screen.queryByText(/Cashiers can discount up to 10%/)).toBeNull();
    expect(pay_button()).toBeEnabled();
    await user.type(screen.getByLabelText('Discount'), '.5');
    expect(screen.getByText(/Cashiers can discount up to 10%/)).toBeInTheDocument();
    expect(pay_button()).toBeDisabled();
  });

  it('takes a typed "%" as percent whatever the toggle showed', async () => {
    const { user } = setup({ staff: MANAGER });
    await user.click(screen.getByRole('button', { name: 'كيكة شاي · 30 EGP' }));
    const toggle = screen.getByRole('button', { name: 'Discount as percent' });
    expect(toggle).toHaveAttribute('aria-pressed', 'false');
    await user.type(screen.getByLabelText('Discount'), '10%');
    expect(toggle).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByLabelText('Discount')).toHaveValue('10');
    expect(screen.getByTestId('total')).toHaveTextContent('27 EGP');
  });

  it('reads a barcode and a mobile typed in Arabic-Indic digits', async () => {
    const { user } = setup();
    await user.type(search(), '٢٢٢٢{Enter}');
    expect(line_names()).toEqual(['قهوة · كبير']);
    await user.click(screen.getByRole('button', { name: 'باقة تافرين · 300 EGP' }));
    expect(pay_button()).toBeDisabled();
    await user.type(screen.getByLabelText('Mobile'), '٠١٠١٢٣٤٥٦٧٨');
    expect(pay_button()).toBeEnabled();
    expect(screen.getByLabelText('Mobile')).toHaveValue('٠١٠١٢٣٤٥٦٧٨'); // kept as typed
  });

  it('lets a manager discount beyond the limit', async () => {
    const { user } = setup({ staff: MANAGER });
    await user.click(screen.getByRole('button', { name: 'كيكة · 18.75 EGP' }));
    await user.type(screen.getByLabelText('Discount'), '18.75');
    expect(screen.getByTestId('total')).toHaveTextContent('0 EGP');
    expect(pay_button()).toBeEnabled();
  });

  it('blocks a reserved product until a company mobile is given', async () => {
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: 'باقة تافرين · 300 EGP' }));
    expect(pay_button()).toBeDisabled();
    expect(screen.getByText(/This is a Tavrin plan\/points/)).toBeInTheDocument();
    await user.type(screen.getByLabelText('Mobile'), '+20 10 1234 5678');
    expect(pay_button()).toBeEnabled();
  });

  it('pays 50 cash and the rest by card, stores and queues the sale, then resets', async () => {
    const { user, props } = setup();
    await user.click(screen.getByRole('button', { name: 'كيكة شاي · 30 EGP' }));
    await user.click(screen.getByRole('button', { name: 'كيكة شاي · 30 EGP' }));
    await user.type(screen.getByLabelText('Item note'), 'no sugar');
    await user.type(screen.getByLabelText('Name'), ' Sara ');
    await user.click(pay_button());
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    const amount = within(dialog).getByLabelText('Amount');
    expect(amount).toHaveValue('60');
    await user.clear(amount);
    await user.type(amount, '50');
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    expect(amount).toHaveValue('10');
    await user.click(within(dialog).getByRole('button', { name: 'Card' }));
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [sale] = (await list_sales_since('')) as Sale[];
    expect(sale).toMatchObject({ total: 60, paid: 60, customer_name: 'Sara', receipt_no: '3F9C-00001' });
    expect(sale.payments.map((p) => [p.method, p.amount])).toEqual([
      ['cash', 50],
      ['card', 10],
    ]);
    expect(sale.items[0]).toMatchObject({ qty: 2, note: 'no sugar' });
    expect((await list_outbox()).map((e) => e.key)).toEqual(['sale:' + sale.id]);
    expect(printed).toHaveLength(1);
    expect(props.flash).toHaveBeenCalledWith('Saved');
    expect(props.sync).toHaveBeenCalled();
    expect(line_names()).toEqual([]);
    expect(screen.getByLabelText('Name')).toHaveValue('');
    await waitFor(() => expect(search()).toHaveFocus());
  });

  it('shows a message and stores nothing when the outbox write fails', async () => {
    const { user, props } = setup();
    await user.click(screen.getByRole('button', { name: 'شاي · 10 EGP' }));
    await user.click(pay_button());
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    break_outbox();
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('The sale was not saved');
    expect(within(dialog).getByRole('button', { name: 'Save and print' })).toBeDisabled();
    vi.restoreAllMocks();
    expect(await list_sales_since('')).toEqual([]);
    expect(await list_outbox()).toEqual([]);
    expect(await kv_get('receipt_counter')).toBe(1); // the number is spent all the same
    expect(printed).toHaveLength(0);
    expect(props.flash).not.toHaveBeenCalled();
    expect(line_names()).toEqual(['شاي']); // the cart waits for a second try
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('cannot be closed or paid again while the sale is being saved', async () => {
    const { user } = setup();
    await user.click(screen.getByRole('button', { name: 'شاي · 10 EGP' }));
    await user.click(pay_button());
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    // Hold the write open: the counter transaction waits until released.
    let release = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const store = await import('../../shared/data/store');
    const real = store.with_stores;
    vi.spyOn(store, 'with_stores').mockImplementation(async (...args: Parameters<typeof real>) => {
      await gate;
      return real(...args);
    });
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    await user.keyboard('{Escape}');
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.getByRole('dialog', { name: /Payment/ })).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: 'Save and print' })).toBeDisabled();
    release();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await list_sales_since('')).toHaveLength(1);
  });
});

describe('the sell screen on a catalogue with bad entries', () => {
  // What a faulty backend sent, stored whole; the screen gets it through the reader.
  function bad_catalog() {
    const cat = small_catalog() as unknown as { products: unknown[]; variants: unknown[] };
    cat.products.push(
      { id: 'p-null-name', name_ar: null, price: 5 },
      { id: 'p-number-name', name_ar: 42, price: 5 },
      { id: 'p-no-name', price: 5 },
      { id: 'p-object-category', name_ar: 'فول', price: 15, category: { id: 'c', name: 'أكل' } },
      { id: 'p-negative', name_ar: 'عيش', price: -50 },
      { id: 'p-not-a-number', name_ar: 'جبنة', price: 'ليس رقم' },
    );
    cat.variants.push({ id: 'v-bad', product_id: 'p-cake', name: 'نص', price: 'abc' });
    return read_catalog(cat)!;
  }

  it('draws the good products, sells them, and refuses the bad prices as no price', async () => {
    const read = bad_catalog();
    expect(read.left_out).toBe(4);
    const { user, props } = setup({ cat: read.cat });
    expect(screen.getByRole('button', { name: 'فول · 15 EGP' })).toBeInTheDocument();
    // An unreadable price reads "—" and is not in the tile's label.
    const cheese = screen.getByRole('button', { name: 'جبنة' });
    expect(cheese).toHaveTextContent('جبنة—');
    expect(screen.getByRole('button', { name: 'عيش' })).toHaveTextContent('—');
    await user.click(screen.getByRole('button', { name: 'عيش' }));
    expect(props.flash).toHaveBeenLastCalledWith('“عيش” has no price in Tavrin. Set it in the catalog.');
    await user.click(cheese);
    expect(props.flash).toHaveBeenLastCalledWith('“جبنة” has no price in Tavrin. Set it in the catalog.');
    expect(line_names()).toEqual([]);
    // A variant whose price is unreadable shows "—" in the picker and gives no line.
    await user.click(screen.getByRole('button', { name: /^كيكة · / }));
    const picker = screen.getByRole('dialog', { name: 'كيكة' });
    expect(within(picker).getByRole('button', { name: /نص/ })).toHaveTextContent('نص—');
    await user.click(within(picker).getByRole('button', { name: /نص/ }));
    expect(line_names()).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'فول · 15 EGP' }));
    await user.click(screen.getByRole('button', { name: 'شاي · 10 EGP' }));
    expect(screen.getByTestId('total')).toHaveTextContent('25 EGP');
    await user.click(pay_button());
    const dialog = screen.getByRole('dialog', { name: /Payment/ });
    await user.click(within(dialog).getByRole('button', { name: 'Cash' }));
    await user.click(within(dialog).getByRole('button', { name: 'Save and print' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [sale] = (await list_sales_since('')) as Sale[];
    expect(sale).toMatchObject({ subtotal: 25, discount: 0, total: 25 });
    expect(sale.items.map((l) => l.name)).toEqual(['فول', 'شاي']);
  });

  it.each([
    ['a manager', MANAGER, true],
    ['a cashier', CASHIER, false],
  ])('tells %s how many entries were left out: %s', (_who, staff, shown) => {
    const read = bad_catalog();
    setup({ cat: read.cat, staff, left_out: read.left_out });
    const line = screen.queryByText('Catalogue entries left out (missing or wrong details): 4');
    expect(line !== null).toBe(shown);
  });

  it('says nothing to a manager when nothing was left out', () => {
    setup({ staff: MANAGER, left_out: 0 });
    expect(screen.queryByText(/Catalogue entries left out/)).toBeNull();
  });
});

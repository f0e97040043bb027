import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, OnlineOrder } from '../records';
import type { PrintOptions, PrintRecord, PrintShop } from '../print';
import { build_receipt_document } from '../print/receipt_document';
import { apply_lang, send_lang_event } from '../../shared/i18n';
import { small_catalog } from '../sell/fixture';
import { OnlineOrdersDialog } from './OnlineOrdersDialog';
import { HOSTILE_ORDER, sample_orders } from './fixture';

const printed = vi.hoisted(() => [] as [PrintRecord, PrintShop, PrintOptions][]);
vi.mock('../print', () => ({
  print_receipt: (record: PrintRecord, shop: PrintShop, options: PrintOptions) =>
    printed.push([record, shop, options]),
}));
const backend = vi.hoisted(() => ({ fetch_orders: vi.fn<(since: string) => Promise<OnlineOrder[]>>() }));
vi.mock('../backend', () => backend);

const NOW = Date.parse('2026-12-31T12:00:00.000Z');

function resto(): Catalog {
  const c = small_catalog();
  return { ...c, tenant: { ...c.tenant, industry: 'resto' } };
}

function open(orders: Promise<unknown>, cat = small_catalog()) {
  backend.fetch_orders.mockReturnValue(orders as Promise<OnlineOrder[]>);
  const onClose = vi.fn();
  render(<OnlineOrdersDialog cat={cat} onClose={onClose} now={() => NOW} />);
  return { onClose, user: userEvent.setup() };
}

const rows = () => screen.getAllByRole('listitem');
const items = (row: HTMLElement) => row.querySelector('.online-order-items')?.textContent;

beforeEach(() => {
  printed.length = 0;
  backend.fetch_orders.mockReset();
  apply_lang('ar');
});

describe('loading', () => {
  it('asks once for the last two days and says "One moment" meanwhile', async () => {
    open(new Promise(() => {}));
    expect(screen.getByRole('dialog', { name: 'أوردرات الواتساب والموقع (آخر يومين)' })).toBeInTheDocument();
    expect(screen.getByText('لحظة…')).toBeInTheDocument();
    expect(backend.fetch_orders).toHaveBeenCalledTimes(1);
    expect(backend.fetch_orders).toHaveBeenCalledWith('2026-12-29T12:00:00.000Z');
  });

  it.each([
    ['ar', 'محتاج نت عشان نجيب الأوردرات.'],
    ['en', 'Internet is needed to load orders.'],
  ] as const)('a failed load shows the error line only (%s)', async (lang, line) => {
    apply_lang(lang);
    open(Promise.reject(new TypeError('Failed to fetch')));
    expect(await screen.findByRole('alert')).toHaveTextContent(line);
    expect(screen.queryByRole('listitem')).toBeNull();
    expect(screen.queryByText(/One moment|لحظة/)).toBeNull();
  });

  it('a refusal the cashier can act on says so', async () => {
    open(Promise.reject({ code: 'unauthorized' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('اتفك ربطه');
  });

  it.each([
    ['ar', 'مفيش أوردرات جديدة.'],
    ['en', 'No new orders.'],
  ] as const)('no orders (%s)', async (lang, line) => {
    apply_lang(lang);
    open(Promise.resolve([]));
    expect(await screen.findByText(line)).toBeInTheDocument();
  });

  it('an answer of the wrong kind counts as no orders', async () => {
    open(Promise.resolve({ orders: 'many' }));
    expect(await screen.findByText('مفيش أوردرات جديدة.')).toBeInTheDocument();
  });
});

describe('the rows', () => {
  it('one row per order, in the order of the answer, with pill, items and total', async () => {
    open(Promise.resolve(sample_orders()));
    await screen.findAllByRole('listitem');
    const [a, b, c] = rows();
    expect(rows()).toHaveLength(3);
    expect(within(a).getByText('نادية سامي').tagName).toBe('B');
    expect(within(a).getByText('نادية سامي')).toHaveAttribute('dir', 'auto');
    expect(within(a).getByText('الموقع')).toHaveClass('pill');
    expect(items(a)).toBe('٢× لاتيه · وسط، ١× كنافة بالقشطة');
    expect(within(a).getByText('لاتيه · وسط').tagName).toBe('BDI');
    expect(within(a).getByText('١٥٥ ج')).toHaveClass('online-order-total');
    // no name: "Customer"; a null total: a dash
    expect(within(b).getByText('عميل')).toBeInTheDocument();
    expect(within(b).getByText('WhatsApp')).toHaveClass('pill');
    expect(within(b).getByText('—')).toBeInTheDocument();
    // an empty name shows nothing; another source is WhatsApp
    expect(within(c).queryByText('عميل')).toBeNull();
    expect(c.querySelector('b')?.textContent).toBe('');
    expect(within(c).getByText('WhatsApp')).toBeInTheDocument();
    for (const r of rows()) expect(within(r).getByRole('button', { name: 'اطبع' })).toBeInTheDocument();
  });

  it('in English: the texts, the pill and the items joined by ", "', async () => {
    apply_lang('en');
    open(Promise.resolve(sample_orders()));
    await screen.findAllByRole('listitem');
    expect(
      screen.getByRole('dialog', { name: 'WhatsApp and website orders (last 2 days)' }),
    ).toBeInTheDocument();
    const [a, b] = rows();
    expect(within(a).getByText('Website')).toBeInTheDocument();
    expect(items(a)).toBe('2× لاتيه · وسط, 1× كنافة بالقشطة');
    expect(within(b).getByText('Customer')).toBeInTheDocument();
    expect(within(b).getByRole('button', { name: 'Print' })).toBeInTheDocument();
  });

  it('entries of the wrong kind never break the dialog', async () => {
    open(
      Promise.resolve([
        null,
        'order',
        { id: 7, items: 'كشري', total: { v: 1 }, customer_name: 42, source: ['website'] },
        { items: [null, { name: { ar: 'x' }, qty: 'lots' }], total: 'NaN' },
        ...sample_orders(),
      ]),
    );
    await screen.findAllByRole('listitem');
    expect(rows()).toHaveLength(5);
    const [odd, odder] = rows();
    expect(within(odd).getByText('42')).toBeInTheDocument();
    expect(within(odd).getByText('WhatsApp')).toBeInTheDocument();
    expect(within(odd).getByText('—')).toBeInTheDocument();
    expect(items(odder)).toBe('٠× ');
    await userEvent.setup().click(within(odder).getByRole('button'));
    expect(printed[0][0]).toMatchObject({ total: 0, items: [{ name: '', qty: 0, unit_price: 0 }] });
  });

  it('closing with ✕', async () => {
    const { onClose, user } = open(Promise.resolve([]));
    await user.click(screen.getByRole('button', { name: 'اقفل' }));
    expect(onClose).toHaveBeenCalled();
  });
});

describe('printing', () => {
  it('prints the record of the order as a receipt, again on each press', async () => {
    const { user } = open(Promise.resolve(sample_orders()));
    await screen.findAllByRole('listitem');
    await user.click(within(rows()[0]).getByRole('button', { name: 'اطبع' }));
    await user.click(within(rows()[0]).getByRole('button', { name: 'اطبع' }));
    expect(printed).toHaveLength(2);
    const [record, shop, options] = printed[0];
    expect(record).toMatchObject({
      id: 'remote:e0a1b2c3-d4e5-4f60-8a71-b2c3d4e5f601',
      receipt_no: 'E0A1B2C3',
      total: 155,
      paid: 0,
      payments: [],
      staff_name: 'تافرين',
      note: 'أوردر من الموقع · 5 شارع شجرة الدر، الزمالك · الباب الخلفي',
    });
    expect(shop).toEqual({ name: 'محل التجربة', phone: '0100' });
    expect(options).toEqual({ kitchen: false });
    // the whole total is due: nothing was paid at the till
    const html = build_receipt_document(record, shop, options, null);
    expect(html).toContain('الباقي على العميل');
    expect(html).toContain('E0A1B2C3');
  });

  it('a null total prints 0', async () => {
    const { user } = open(Promise.resolve(sample_orders()));
    await screen.findAllByRole('listitem');
    await user.click(within(rows()[1]).getByRole('button'));
    expect(printed[0][0]).toMatchObject({ total: 0, subtotal: 0, receipt_no: 'F1B2C3D4', customer_name: '' });
  });

  it('the note follows the language at the press', async () => {
    const { user } = open(Promise.resolve(sample_orders()));
    await screen.findAllByRole('listitem');
    act(() => {
      apply_lang('en');
      send_lang_event();
    });
    await user.click(within(rows()[1]).getByRole('button', { name: 'Print' }));
    expect(printed[0][0].note).toBe('WhatsApp order');
  });

  it('a restaurant prints a kitchen ticket', async () => {
    const { user } = open(Promise.resolve(sample_orders()), resto());
    await screen.findAllByRole('listitem');
    await user.click(within(rows()[0]).getByRole('button'));
    const [record, shop, options] = printed[0];
    expect(options).toEqual({ kitchen: true });
    const html = build_receipt_document(record, shop, options, null);
    expect(html).toContain('class="kl"');
    expect(html).toContain('٢×</b> لاتيه · وسط');
    expect(html).toContain('أوردر من الموقع · 5 شارع شجرة الدر، الزمالك · الباب الخلفي');
    expect(html).not.toContain('الإجمالي');
  });
});

describe('hostile texts', () => {
  it('are plain text on screen', async () => {
    open(Promise.resolve([HOSTILE_ORDER]));
    await screen.findAllByRole('listitem');
    const row = rows()[0];
    expect(within(row).getByText('<script>alert("name")</script>')).toBeInTheDocument();
    expect(items(row)).toBe('١× <img src=x onerror=alert(1)>');
    expect(within(row).getByText('<img src=x onerror=alert(1)>').tagName).toBe('BDI');
    expect(document.querySelector('.modal img, .modal script, .modal svg, .modal iframe')).toBeNull();
  });

  it.each([
    ['a receipt', small_catalog()],
    ['a kitchen ticket', resto()],
  ])('are printed literally on %s', async (_, cat) => {
    const { user } = open(Promise.resolve([HOSTILE_ORDER]), cat);
    await screen.findAllByRole('listitem');
    await user.click(within(rows()[0]).getByRole('button'));
    const [record, shop, options] = printed[0];
    const html = build_receipt_document(record, shop, options, null);
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelector('body img, body script, body svg, body iframe, body u')).toBeNull();
    const text = doc.body.textContent ?? '';
    expect(text).toContain('<img src=x onerror=alert(1)>');
    expect(text).toContain('</div><iframe src="https://evil.example">');
    expect(text).toContain('&amp; <u>notes</u>');
    expect(text).toContain('<B>X</B>');
    if (!options.kitchen) {
      expect(text).toContain('<script>alert("name")</script>');
      expect(text).toContain('"><svg onload=alert(2)>');
    }
  });
});

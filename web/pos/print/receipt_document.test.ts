import type { CartLine, ReceiptSettings, Sale } from '../records';
import { apply_lang } from '../../shared/i18n';
import {
  build_receipt_document,
  split_order_note,
  strip_option_suffix,
  type PrintOptions,
} from './receipt_document';

const line = (over: Partial<CartLine> = {}): CartLine => ({
  key: 'p1|',
  product_id: 'p1',
  variant_id: null,
  name: 'Latte',
  unit_price: 40,
  qty: 2,
  ...over,
});

const sale = (over: Partial<Sale> = {}): Sale => ({
  id: 's1',
  kind: 'sale',
  refund_of: null,
  receipt_no: '3F9C-00042',
  items: [line()],
  subtotal: 80,
  discount: 0,
  total: 80,
  paid: 80,
  payments: [{ id: 'p', method: 'cash', amount: 80, at: '2025-01-03T09:05:00.000Z' }],
  customer_name: '',
  phone: '',
  note: '',
  shift_id: 'sh',
  staff_name: 'Karim',
  at: '2025-01-03T09:05:00.000Z',
  ...over,
});

const shop = { name: 'Nile Cafe', phone: '0100', website: 'https://nile.example/' };

function parse(record: Sale, options: PrintOptions = {}, settings: ReceiptSettings | null = null): Document {
  return new DOMParser().parseFromString(
    build_receipt_document(record, shop, options, settings),
    'text/html',
  );
}

/** The totals rows as [label, value] pairs, in order. */
function rows(doc: Document, selector = '.tot tr'): string[][] {
  return Array.from(doc.querySelectorAll(selector), (tr) =>
    Array.from(tr.querySelectorAll('td'), (td) => td.textContent ?? ''),
  );
}

function css(doc: Document): string {
  return doc.querySelector('style')?.textContent ?? '';
}

beforeEach(() => apply_lang('en'));
afterAll(() => apply_lang('ar'));

describe('paper width', () => {
  it.each([
    [{ width: 58 }, null, '58mm', '52mm', '11px', '15px'],
    [{ width: 72 }, null, '72mm', '66mm', '12px', '18px'],
    [{}, null, '80mm', '74mm', '12px', '18px'],
    [{}, { width: 58 }, '58mm', '52mm', '11px', '15px'],
    [{ width: 80 }, { width: 58 }, '80mm', '74mm', '12px', '18px'],
  ] as const)('%j with settings %j', (options, settings, page, body, body_font, h1_font) => {
    const sheet = css(parse(sale(), options, settings as ReceiptSettings | null));
    expect(sheet).toMatch(new RegExp(`@page \\{ size: ${page} \\d+mm; margin: 0 \\}`));
    // the body never outgrows the paper less its 3 mm margins, whatever width the view lays out
    expect(sheet).toMatch(
      new RegExp(`body \\{ width: auto; max-width: ${body}; margin: 0 3mm;[^}]*font-size: ${body_font}`),
    );
    expect(sheet).toMatch(new RegExp(`\\.hd h1 \\{[^}]*font-size: ${h1_font}`));
  });

  it('carries the paper length it is given, so it prints as one strip', () => {
    const html = build_receipt_document(sale(), shop, {}, null, 143);
    expect(html).toContain('@page { size: 80mm 143mm; margin: 0 }');
  });
});

describe('long words', () => {
  // A 62-character name without blanks must wrap inside the body, not widen the page (which the
  // print then shrinks to about half size).
  const LONG = 'ك'.repeat(31) + 'X'.repeat(31);

  it.each([
    ['body', /body \{[^}]*overflow-wrap: anywhere; word-break: break-word/],
    [
      'flex items of the option, note and amount lines',
      /\.md span, \.ln span, \.ln b, \.grand span \{ min-width: 0 \}/,
    ],
  ])('%s', (_what, rule) => {
    expect(css(parse(sale()))).toMatch(rule);
  });

  it('names, notes and customer texts print whole (wrapped by the style, never cut)', () => {
    const s = sale();
    s.items[0].name = LONG;
    s.items[0].note = LONG;
    s.customer_name = LONG;
    const doc = parse(s);
    expect(doc.querySelector('.it .nm')?.textContent).toBe(LONG);
    expect(doc.querySelector('.it .md span')?.textContent).toBe(LONG);
    expect(doc.querySelector('.meta')?.textContent).toContain(LONG);
  });
});

describe('totals', () => {
  it('discount 0: items and no subtotal or discount rows', () => {
    const doc = parse(sale());
    expect(rows(doc)).toEqual([
      ['Items', '2'],
      ['Cash', '80 EGP'],
    ]);
    expect(doc.querySelector('.grand')?.textContent).toBe('Total80 EGP');
    expect(doc.querySelector('.tag')?.textContent).toBe('SALES RECEIPT');
  });

  it('a discount shows subtotal and the discount with a minus', () => {
    const doc = parse(sale({ subtotal: 80, discount: 10, total: 70, paid: 70, payments: [] }));
    expect(rows(doc).slice(0, 3)).toEqual([
      ['Items', '2'],
      ['Subtotal', '80 EGP'],
      ['Discount', '-10 EGP'],
    ]);
  });

  it('change when paid over the total', () => {
    const doc = parse(sale({ paid: 100, payments: [{ id: 'p', method: 'cash', amount: 100, at: '' }] }));
    expect(rows(doc)).toContainEqual(['Change', '20 EGP']);
    expect(rows(doc).some(([label]) => label === 'Balance due')).toBe(false);
  });

  it('a deposit shows the balance due; collected balances show on the sale', () => {
    const deposit = sale({ paid: 30, payments: [{ id: 'p', method: 'card', amount: 30, at: '' }] });
    expect(rows(parse(deposit))).toEqual([
      ['Items', '2'],
      ['Card', '30 EGP'],
      ['Balance due', '50 EGP'],
    ]);
    const collected = { ...deposit, paid: 80, later: [{ id: 'l', method: 'instapay', amount: 50, at: '' }] };
    expect(rows(parse(collected))).toEqual([
      ['Items', '2'],
      ['Card', '30 EGP'],
      ['InstaPay (balance paid)', '50 EGP'],
    ]);
  });

  it('a refund prints REFUND and not the sale’s collected balances', () => {
    const refund = sale({
      kind: 'refund',
      paid: 80,
      total: 80,
      payments: [{ id: 'r', method: 'cash', amount: 80, at: '' }],
      later: [{ id: 'l', method: 'instapay', amount: 50, at: '' }],
    });
    const doc = parse(refund);
    expect(doc.querySelector('.tag')?.textContent).toBe('REFUND');
    expect(doc.querySelector('.grand')?.textContent).toBe('Refund80 EGP');
    expect(rows(doc)).toEqual([
      ['Items', '2'],
      ['Cash', '80 EGP'],
    ]);
  });

  it('line amounts and option lines', () => {
    const item = line({
      name: 'Latte (Oat، Vanilla)',
      mods: [
        { group: 'Milk', name: 'Oat', price: 5 },
        { group: 'Syrup', name: 'Vanilla', price: 0 },
      ],
      unit_price: 45,
      qty: 3,
      note: 'hot',
    });
    const doc = parse(sale({ items: [item] }));
    expect(doc.querySelector('.it .nm')?.textContent).toBe('Latte');
    expect(Array.from(doc.querySelectorAll('.it .md'), (d) => d.textContent)).toEqual([
      '+ Oat5 EGP',
      '+ Vanilla',
      'hot',
    ]);
    expect(doc.querySelector('.it .ln')?.textContent).toBe('3 × 45 EGP135 EGP');
  });
});

describe('order label and note', () => {
  it.each([
    ['Takeaway · no onions', 'Takeaway', 'no onions'],
    ['Table 4 · Terrace · cash', 'Table 4', 'Terrace · cash'],
    ['ترابيزة ٣', 'ترابيزة ٣', ''],
    ['Delivery 12 Nile St', 'Delivery 12 Nile St', ''],
    ['please hurry', null, 'please hurry'],
    ['', null, ''],
  ])('%j', (note, label, rest) => {
    expect(split_order_note(note)).toEqual({ label, rest });
  });

  it('prints the order row and the remaining note; without a label no order row', () => {
    const labelled = parse(sale({ note: 'Takeaway · no onions' }));
    expect(rows(labelled, '.meta tr')).toContainEqual(['Order', 'Takeaway']);
    expect(labelled.body.textContent).toContain('no onions');
    const plain = parse(sale({ note: 'please hurry' }));
    expect(rows(plain, '.meta tr').some(([l]) => l === 'Order')).toBe(false);
    expect(plain.body.textContent).toContain('please hurry');
  });

  it('kitchen ticket: label bar, quantities, options and notes', () => {
    const ticket = sale({
      note: 'Table 4 · extra napkins',
      items: [
        line({ name: 'Latte (Oat)', mods: [{ group: 'Milk', name: 'Oat', price: 5 }], note: 'hot', qty: 2 }),
      ],
    });
    const doc = parse(ticket, { kitchen: true });
    expect(doc.querySelector('.kl')?.textContent).toBe('Table 4');
    expect(doc.querySelector('.ki')?.textContent).toBe('2× Latte← Oat⚠ hot');
    expect(doc.querySelector('.kn')?.textContent).toBe('extra napkins');
    expect(doc.querySelector('.tag')).toBeNull();
    expect(parse(sale(), { kitchen: true }).querySelector('.kl')?.textContent).toBe('Kitchen ticket');
  });
});

describe('hostile texts print literally', () => {
  const evil = '<img src=x onerror=alert(1)>&amp;"\'';
  it.each([
    ['item name', { items: [line({ name: evil })] }, {}],
    ['customer', { customer_name: evil, phone: evil }, {}],
    ['note', { note: evil }, {}],
    ['staff', { staff_name: evil }, {}],
    ['receipt number', { receipt_no: evil }, {}],
    ['footer and address', {}, { footer: evil, address: evil, tax_no: evil, commercial_reg: evil }],
  ] as const)('%s', (_, over, settings) => {
    const doc = parse(sale(over as Partial<Sale>), {}, settings as ReceiptSettings);
    expect(doc.querySelectorAll('img').length).toBe(0);
    expect(doc.querySelectorAll('script, [onerror]').length).toBe(0);
    expect(doc.body.textContent).toContain(evil);
  });

  it('the shop name and a logo URL cannot leave their places', () => {
    const html = build_receipt_document(
      sale(),
      { name: '</h1><script>x()</script>' },
      {},
      { logo_url: '"><script>y()</script>' },
    );
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelectorAll('script').length).toBe(0);
    expect(doc.querySelector('h1')?.textContent).toBe('</h1><script>x()</script>');
    expect(doc.querySelector('.hd img')?.getAttribute('src')).toBe('"><script>y()</script>');
  });
});

describe('head and foot', () => {
  it('logo data before URL, settings phone before the shop’s, website without its scheme', () => {
    const doc = parse(
      sale(),
      {},
      { logo_url: 'https://x/logo.png', logo_data: 'data:image/png;base64,AA', phone: '0123' },
    );
    expect(doc.querySelector('.hd img')?.getAttribute('src')).toBe('data:image/png;base64,AA');
    expect(doc.querySelector('.hd [dir=ltr]')?.textContent).toBe('0123');
    expect(doc.querySelector('.foot [dir=ltr]')?.textContent).toBe('nile.example/');
    expect(doc.querySelector('.brand')?.textContent).toMatch(/^Tavrin POS · /);
  });

  it('Arabic: right to left, Arabic-Indic digits', () => {
    apply_lang('ar');
    const doc = parse(sale());
    expect(doc.documentElement.getAttribute('dir')).toBe('rtl');
    expect(doc.documentElement.getAttribute('lang')).toBe('ar');
    expect(doc.querySelector('.grand')?.textContent).toBe('الإجمالي٨٠ ج');
  });
});

describe('strip_option_suffix', () => {
  it.each([
    [line({ name: 'Latte (Oat، Vanilla)', mods: [{ group: 'g', name: 'Oat', price: 0 }] }), 'Latte'],
    [line({ name: 'Latte (large)' }), 'Latte (large)'],
    [line({ name: 'Latte (large)', mods: [] }), 'Latte (large)'],
  ])('%j', (l, expected) => {
    expect(strip_option_suffix(l)).toBe(expected);
  });
});

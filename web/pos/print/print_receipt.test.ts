import type { Sale } from '../records';
import { apply_lang } from '../../shared/i18n';
import { print_receipt, set_receipt_settings } from './print_receipt';
import { make_gray_logo } from './logo_gray';

// the canvas work of the grey copy is the web view's; here each case says what it gives
vi.mock('./logo_gray', () => ({ make_gray_logo: vi.fn(async () => null) }));
const gray = vi.mocked(make_gray_logo);

const sale = {
  id: 's1',
  kind: 'sale',
  refund_of: null,
  receipt_no: 'AB12-00001',
  items: [{ key: 'p|', product_id: 'p', variant_id: null, name: 'شاي', unit_price: 20, qty: 1 }],
  subtotal: 20,
  discount: 0,
  total: 20,
  paid: 20,
  payments: [],
  customer_name: '',
  phone: '',
  note: '',
  shift_id: 'sh',
  staff_name: 'كريم',
  at: '2025-01-03T09:05:00.000Z',
} satisfies Sale;

const shop = { name: 'كافيه النيل' };

function frame(): HTMLIFrameElement {
  const f = document.querySelector('iframe');
  if (!f) throw new Error('no print frame');
  return f;
}

beforeEach(() => {
  vi.useFakeTimers();
  apply_lang('ar');
  set_receipt_settings(null);
  gray.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVRIN_IPC__;
  document.querySelectorAll('iframe').forEach((f) => f.remove());
});

describe('print_receipt outside the shell', () => {
  it('prints from a hidden frame that runs no script, then removes it', async () => {
    print_receipt(sale, shop, {});
    const f = frame();
    // no allow-scripts: nothing in a printed text can run or reach the bridge
    expect(f.getAttribute('sandbox')).toBe('allow-same-origin allow-modals');
    expect(f.srcdoc).toContain('<!doctype html>');
    expect(f.srcdoc).toContain('AB12-00001');
    expect(f.style.width).toBe('80mm');
    const print = vi.fn();
    Object.defineProperty(f.contentWindow!, 'print', { value: print, configurable: true });
    await vi.advanceTimersByTimeAsync(2000 + 100);
    expect(print).toHaveBeenCalledTimes(1);
    // the page is as long as the content: one strip
    expect(f.contentDocument?.querySelector('style')?.textContent ?? f.srcdoc).toMatch(
      /@page \{ size: 80mm \d+mm/,
    );
    await vi.advanceTimersByTimeAsync(1500);
    expect(document.querySelector('iframe')).toBeNull();
  });

  it('waits 2 s at most in all for the frame and its images (an unreachable logo)', async () => {
    print_receipt(sale, shop, {});
    const f = frame();
    const doc = f.contentDocument!;
    const logo = doc.createElement('img');
    Object.defineProperty(logo, 'complete', { value: false });
    Object.defineProperty(doc, 'images', { value: [logo], configurable: true });
    const print = vi.fn();
    Object.defineProperty(f.contentWindow!, 'print', { value: print, configurable: true });
    // the frame is laid out late, and its logo never arrives
    await vi.advanceTimersByTimeAsync(1900);
    f.dispatchEvent(new Event('load'));
    await vi.advanceTimersByTimeAsync(100 + 100);
    expect(print).toHaveBeenCalledTimes(1);
  });
});

describe('print_receipt inside the shell', () => {
  it('hands the document and the paper width to the native print command at once, with no frame', async () => {
    const invoke = vi.fn(async () => null);
    window.__TAVRIN_IPC__ = { label: 'main', invoke, listen: () => () => {} };
    set_receipt_settings({ width: 58, logo_data: 'data:image/png;base64,AAAA' });
    print_receipt(sale, shop, {});
    // no timer runs first: the frame never loads in the program's web view
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('iframe')).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, args] = invoke.mock.calls[0] as unknown as [
      string,
      { html: string; width_mm: number; lang: string },
    ];
    expect(command).toBe('plugin:print|document');
    expect(args.width_mm).toBe(58);
    expect(args.lang).toBe('ar');
    expect(args.html).toMatch(/@page \{ size: 58mm \d+mm; margin: 0 \}/);
    expect(args.html).toContain('كافيه النيل');
    expect(args.html).toContain('src="data:image/png;base64,AAAA"');
  });

  // WebKitGTK prints a filtered element as a black box: the program prints its own grey copy.
  it.each([
    [
      'the grey copy',
      async (): Promise<string | null> => 'data:image/png;base64,GREY',
      'data:image/png;base64,GREY',
      0,
    ],
    ['no copy: the logo as it is', async (): Promise<string | null> => null, 'data:image/png;base64,LOGO', 0],
    [
      'a copy that never comes: the logo as it is',
      (): Promise<string | null> => new Promise<null>(() => {}),
      'data:image/png;base64,LOGO',
      2000,
    ],
  ] as const)('the logo with no filter: %s', async (_, copy, src, after_ms) => {
    const invoke = vi.fn(async () => null);
    window.__TAVRIN_IPC__ = { label: 'main', invoke, listen: () => () => {} };
    gray.mockImplementationOnce(copy);
    set_receipt_settings({ width: 80, logo_data: 'data:image/png;base64,LOGO' });
    print_receipt(sale, shop, {});
    await vi.advanceTimersByTimeAsync(0);
    if (after_ms > 0) {
      expect(invoke).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(after_ms);
    }
    expect(invoke).toHaveBeenCalledTimes(1);
    const [, args] = invoke.mock.calls[0] as unknown as [string, { html: string }];
    expect(args.html).toContain(`src="${src}"`);
    expect(args.html).not.toMatch(/filter:/);
    // the copy is made once for a logo, not for every receipt
    print_receipt(sale, shop, {});
    await vi.advanceTimersByTimeAsync(after_ms);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(gray).toHaveBeenCalledTimes(1);
  });

  it.each(['ar', 'en'] as const)('asks for a printer in the current language (%s)', async (lang) => {
    const invoke = vi.fn(async () => null);
    window.__TAVRIN_IPC__ = { label: 'main', invoke, listen: () => () => {} };
    apply_lang(lang);
    print_receipt(sale, shop, {});
    await vi.advanceTimersByTimeAsync(2000 + 100);
    const [, args] = invoke.mock.calls[0] as unknown as [string, { html: string; lang: string }];
    expect(args.lang).toBe(lang);
    expect(args.html).toContain(`lang="${lang}"`);
  });

  it('a failing print reports nothing to the caller', async () => {
    window.__TAVRIN_IPC__ = {
      label: 'main',
      invoke: () => Promise.reject('no printer'),
      listen: () => () => {},
    };
    expect(() => print_receipt(sale, shop, { width: 80 })).not.toThrow();
    await vi.advanceTimersByTimeAsync(2200);
    expect(document.querySelector('iframe')).toBeNull();
  });
});

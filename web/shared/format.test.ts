import { afterEach, describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import {
  escape_html,
  format_date,
  format_money,
  format_number,
  format_receipt_no,
  get_method_label,
  hash_pin,
  new_uuid,
  parse_number_text,
  round2,
  sha256_hex,
} from './format';
import { apply_lang } from './i18n';

// Code points spelled out so that the tables say exactly what the screen shows.
const AR = (...cps: number[]) => String.fromCodePoint(...cps);
const ALM = 0x061c; // Arabic letter mark that ar-EG puts before its minus
const d = (n: number) => 0x0660 + n; // Arabic-Indic digit
const DEC = 0x066b;
const GRP = 0x066c;
const JEEM = 0x062c;

afterEach(() => apply_lang('ar'));

describe('format_number and format_money', () => {
  it.each([
    [1234.5, AR(d(1), GRP, d(2), d(3), d(4), DEC, d(5), 0x20, JEEM), '1,234.5 EGP'],
    [12, AR(d(1), d(2), 0x20, JEEM), '12 EGP'],
    [0.1 + 0.2, AR(d(0), DEC, d(3), 0x20, JEEM), '0.3 EGP'],
    [-7.25, AR(ALM, 0x2d, d(7), DEC, d(2), d(5), 0x20, JEEM), '-7.25 EGP'],
    [-0, AR(d(0), 0x20, JEEM), '0 EGP'],
    [-0.001, AR(d(0), 0x20, JEEM), '0 EGP'],
    [-0.004999, AR(d(0), 0x20, JEEM), '0 EGP'],
  ])('format_money(%s)', (value, ar, en) => {
    apply_lang('ar');
    expect(format_money(value)).toBe(ar);
    apply_lang('en');
    expect(format_money(value)).toBe(en);
  });

  it.each([
    [3, AR(d(3)), '3'],
    [1000000, AR(d(1), GRP, d(0), d(0), d(0), GRP, d(0), d(0), d(0)), '1,000,000'],
    [2.345, AR(d(2), DEC, d(3), d(5)), '2.35'],
    [-0, AR(d(0)), '0'],
    [-0.004, AR(d(0)), '0'],
    [-0.006, AR(ALM, 0x2d, d(0), DEC, d(0), d(1)), '-0.01'],
    // no digit at all is not a zero
    [Infinity, AR(0x221e), '∞'],
  ])('format_number(%s)', (value, ar, en) => {
    apply_lang('ar');
    expect(format_number(value)).toBe(ar);
    apply_lang('en');
    expect(format_number(value)).toBe(en);
  });
});

describe('format_date', () => {
  const at = '2026-12-31T17:05:09.000Z';
  it.each([
    ['ar', { dateStyle: 'medium' }],
    ['en', { dateStyle: 'medium' }],
    ['ar', { hour: 'numeric', minute: '2-digit' }],
    ['en', { weekday: 'short', hour: 'numeric', minute: '2-digit' }],
    // no part named: the date and the time, as toLocaleString gives them
    ['ar', {}],
    ['en', { hour12: false }],
  ] as const)('%s %j: what toLocaleString gives, twice', (lang, options) => {
    const want = new Date(at).toLocaleString(lang === 'en' ? 'en-US' : 'ar-EG', options);
    expect(format_date(at, options, lang)).toBe(want);
    expect(format_date(at, options, lang)).toBe(want);
  });

  it('an unreadable time gives ""', () => {
    expect(format_date('not a time', { dateStyle: 'medium' }, 'en')).toBe('');
  });
});

describe('round2', () => {
  it.each([
    [2.675, 2.68],
    [1.005, 1],
    [1.255, 1.25],
    [0.125, 0.13],
    [-0.125, -0.12],
    [10, 10],
  ])('%s gives %s', (value, expected) => {
    expect(round2(value)).toBe(expected);
  });
});

describe('parse_number_text', () => {
  it.each([
    [AR(d(1), d(2), DEC, d(5)), 12.5],
    [AR(d(3), d(0), d(0)), 300],
    [AR(d(1), GRP, d(2), d(5), d(0), DEC, d(7), d(5)), 1250.75],
    ['12.5', 12.5],
    ['1,250', 1250],
    ['-5', 5],
    ['.5', 0.5],
    ['1.2.3', 0],
    [AR(d(1), DEC, d(2), '.'.codePointAt(0)!, d(3)), 0],
    ['abc', 0],
    ['', 0],
    [' 4 5 ', 45],
  ])('%s reads as %s', (text, expected) => {
    expect(parse_number_text(text)).toBe(expected);
  });
});

describe('receipt numbers, labels, escaping', () => {
  it.each([
    ['3f9c2a00-0000-4000-8000-000000000000', 42, '3F9C-00042'],
    ['abcd', 0, 'ABCD-00000'],
    ['abcd', 123456, 'ABCD-123456'],
  ])('format_receipt_no(%s, %s)', (id, n, expected) => {
    expect(format_receipt_no(id, n)).toBe(expected);
  });

  it('labels methods in both languages; unknown methods show their key', () => {
    apply_lang('ar');
    expect(['cash', 'card', 'instapay', 'wallet'].map((m) => get_method_label(m))).toEqual([
      'كاش',
      'كارت',
      'إنستاباي',
      'محفظة',
    ]);
    expect(get_method_label('')).toBe('');
    expect(get_method_label('toString')).toBe('toString');
    apply_lang('en');
    expect(['cash', 'card', 'instapay', 'wallet'].map((m) => get_method_label(m))).toEqual([
      'Cash',
      'Card',
      'InstaPay',
      'Wallet',
    ]);
    expect(get_method_label('crypto')).toBe('crypto');
  });

  it('escapes markup so that it prints literally', () => {
    const name = `<img src=x onerror="alert('1')"> & co`;
    expect(escape_html(name)).toBe('&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt; &amp; co');
    const div = document.createElement('div');
    div.innerHTML = escape_html(name);
    expect(div.textContent).toBe(name);
    expect(div.children).toHaveLength(0);
  });
});

describe('identifiers and hashes', () => {
  it('makes distinct version 4 UUIDs', () => {
    const ids = new Set(Array.from({ length: 50 }, new_uuid));
    expect(ids.size).toBe(50);
    for (const id of ids)
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('hashes UTF-8 text and PINs as tenant:staff:pin', async () => {
    const hex = (t: string) => createHash('sha256').update(t, 'utf8').digest('hex');
    expect(await sha256_hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(await sha256_hex('مرحبا')).toBe(hex('مرحبا'));
    expect(await hash_pin('t-1', 's-2', '0420')).toBe(hex('t-1:s-2:0420'));
  });
});

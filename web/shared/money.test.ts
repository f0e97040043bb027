import { describe, expect, it } from 'vitest';
import {
  add_money,
  line_money,
  parse_amount_text,
  parse_number_text,
  percent_of,
  plain_amount,
  read_amount_text,
  sub_money,
  sum_money,
  to_piastres,
} from './money';
import { digits_only, latin_digits } from './digits';

// Code points spelled out so that the tables say exactly what a keyboard gives.
const AR = (...parts: (number | string)[]) =>
  parts.map((p) => (typeof p === 'string' ? p : String.fromCodePoint(p))).join('');
const ai = (n: number) => 0x0660 + n; // Arabic-Indic digit
const fa = (n: number) => 0x06f0 + n; // Persian digit
const DEC = 0x066b; // Arabic decimal separator
const GRP = 0x066c; // Arabic thousands separator

describe('a typed amount in whole piastres', () => {
  it.each([
    // text, reading, pounds
    ['10.004', { kind: 'amount', piastres: 1000 }, 10],
    ['10.005', { kind: 'amount', piastres: 1001 }, 10.01], // the typed digits round, halves up
    ['1.005', { kind: 'amount', piastres: 101 }, 1.01], // not the binary product's 1
    ['0.999', { kind: 'amount', piastres: 100 }, 1],
    ['125.5', { kind: 'amount', piastres: 12550 }, 125.5],
    [AR(ai(1), ai(0), DEC, ai(5)), { kind: 'amount', piastres: 1050 }, 10.5],
    [AR(ai(1), ai(0), ai(0)), { kind: 'amount', piastres: 10000 }, 100],
    [AR(fa(1), fa(2), DEC, fa(5)), { kind: 'amount', piastres: 1250 }, 12.5],
    // "," groups thousands, as in "1,234.5"; so "۱۲,۵" is 125, never 12.5
    [AR(fa(1), fa(2), ',', fa(5)), { kind: 'amount', piastres: 12500 }, 125],
    ['1,234.5', { kind: 'amount', piastres: 123450 }, 1234.5],
    [AR(ai(1), GRP, ai(2), ai(3), ai(4), DEC, ai(5)), { kind: 'amount', piastres: 123450 }, 1234.5],
    ['1 234', { kind: 'amount', piastres: 123400 }, 1234],
    ['-5', { kind: 'amount', piastres: 500 }, 5], // never negative
    ['-0', { kind: 'amount', piastres: 0 }, 0],
    ['.5', { kind: 'amount', piastres: 50 }, 0.5],
    ['5.', { kind: 'amount', piastres: 500 }, 5],
    ['007.10', { kind: 'amount', piastres: 710 }, 7.1],
    ['25 ج', { kind: 'amount', piastres: 2500 }, 25],
    ['', { kind: 'empty' }, 0],
    ['   ', { kind: 'empty' }, 0],
    ['abc', { kind: 'unreadable' }, 0],
    ['.', { kind: 'unreadable' }, 0],
    ['1.2.3', { kind: 'unreadable' }, 0],
    [AR(ai(1), DEC, ai(2), '.', ai(3)), { kind: 'unreadable' }, 0],
    ['90071992547409.91', { kind: 'amount', piastres: 9007199254740991 }, 90071992547409.91],
    ['90071992547409.92', { kind: 'too_large' }, 0],
    ['99999999999999999999', { kind: 'too_large' }, 0],
    ['9'.repeat(400), { kind: 'too_large' }, 0],
    ['1e400', { kind: 'amount', piastres: 140000 }, 1400], // letters dropped, as everywhere
  ] as const)('%j', (text, reading, pounds) => {
    expect(read_amount_text(text)).toEqual(reading);
    // Object.is: "-0" must give a plain 0, never a negative zero in a record.
    expect(Object.is(parse_amount_text(text), pounds)).toBe(true);
  });

  it('never gives more than two decimals', () => {
    for (const text of ['0.001', '0.015', '12.345678', '99.995', '3.14159']) {
      const p = parse_amount_text(text);
      expect(Number.isInteger(Math.round(p * 100))).toBe(true);
      expect(String(p)).toMatch(/^\d+(\.\d{1,2})?$/);
    }
  });
});

describe('parse_number_text', () => {
  it.each([
    [AR(fa(1), fa(5)), 15],
    [AR(fa(1), fa(2), DEC, fa(5)), 12.5],
    [AR(ai(1), fa(2)), 12], // mixed scripts
    ['12.345', 12.345], // counts and percentages are read as typed
    ['9'.repeat(400), 0],
  ])('%j reads as %s', (text, expected) => {
    expect(parse_number_text(text)).toBe(expected);
  });
});

describe('sums and differences in whole piastres', () => {
  it.each([
    [[0.1, 0.2], 0.3],
    [[0.1, 0.1, 0.1], 0.3],
    [[1.15, 2.3, 4.55], 8],
    [Array(10).fill(0.1), 1],
    [Array(1000).fill(19.99), 19990],
    [[], 0],
  ])('sum of %j is %s', (amounts, expected) => {
    expect(sum_money(amounts)).toBe(expected);
  });

  it.each([
    [add_money(0.1, 0.2), 0.3],
    [sub_money(0.3, 0.1), 0.2],
    [sub_money(100, 74.5), 25.5],
    [sub_money(125.5, 125.5), 0],
    [sub_money(1.1, 1.2), -0.1],
    [line_money(0.1, 3), 0.3],
    [line_money(19.99, 7), 139.93],
    [line_money(1.15, 100), 115],
    [percent_of(100, 10), 10],
    [percent_of(18.75, 10), 1.88], // 187.5 piastres, halves up
    [percent_of(0.05, 10), 0.01],
    [percent_of(33.33, 33.3), 11.1],
    [percent_of(100, 0), 0],
  ])('%s is %s', (got, expected) => {
    expect(got).toBe(expected);
  });

  it('reads an amount a record already holds as it is, without writing it back', () => {
    const stored = Object.freeze({ amount: 10.004 });
    expect(to_piastres(stored.amount)).toBe(1000);
    expect(sum_money([stored.amount, 0.006])).toBe(10.01);
    expect(stored.amount).toBe(10.004);
  });

  it('gives the amount box a plain text', () => {
    expect(plain_amount(125.5)).toBe('125.5');
    expect(plain_amount(0.1 + 0.2)).toBe('0.3');
    expect(plain_amount(-0)).toBe('0');
  });
});

describe('digits in any of the cashier scripts', () => {
  it.each([
    [AR(ai(0), ai(1), ai(2), ai(3), ai(4), ai(5), ai(6), ai(7), ai(8), ai(9)), '0123456789'],
    [AR(fa(0), fa(1), fa(2), fa(3), fa(4), fa(5), fa(6), fa(7), fa(8), fa(9)), '0123456789'],
    ['abc-12', 'abc-12'],
    [AR('A', ai(4), '-', fa(7)), 'A4-7'],
    [AR(DEC, GRP), AR(DEC, GRP)], // separators are not digits
  ])('latin_digits(%j)', (text, expected) => {
    expect(latin_digits(text)).toBe(expected);
  });

  it('digits_only keeps the digits of every script', () => {
    expect(digits_only(AR('+20 ', ai(1), ai(0), ' ', fa(1), fa(2), '-34'))).toBe('20101234');
  });
});

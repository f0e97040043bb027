import type { Payment } from '../records';
import { apply_lang } from '../../shared/i18n';
import {
  add_tender,
  amount_refusal,
  amount_refusal_text,
  remove_tender,
  tender_state,
  type Method,
} from './tenders';

type Step = [Method, string] | ['remove', number];

function run(total: number, steps: Step[], start = String(total)) {
  let tenders: Payment[] = [];
  let text = start;
  let n = 0;
  for (const [what, arg] of steps) {
    if (what === 'remove') {
      tenders = remove_tender(tenders, tenders[arg as number].id);
      continue;
    }
    const next = add_tender(total, tenders, arg === '' ? text : (arg as string), what, {
      id: 'p' + n++,
      at: 't',
    });
    if (next) ({ tenders, amount_text: text } = next);
  }
  return { tenders, text };
}

describe('tender sequences', () => {
  it.each([
    // total, steps, named customer, box after, row, |remaining|, can save
    [125.5, [['cash', '']], false, '', 'paid', 0, true],
    [125.5, [['cash', '200']], false, '', 'change', 74.5, true],
    [125.5, [['card', '200']], false, '', 'paid', 74.5, false], // excess without cash blocks
    [
      80,
      [
        ['card', '100'],
        ['cash', '10'],
      ],
      false,
      '',
      'change',
      30,
      true,
    ], // any cash makes it change
    [125.5, [['card', '50']], false, '75.5', 'remaining', 75.5, false], // deposit needs a name
    [125.5, [['card', '50']], true, '75.5', 'remaining', 75.5, true],
    [
      125.5,
      [
        ['card', '50'],
        ['remove', 0],
      ],
      true,
      '75.5',
      'remaining',
      125.5,
      false,
    ], // box kept on remove
    [100, [['cash', '١٠٠']], false, '', 'paid', 0, true], // Arabic-Indic digits
    [
      100,
      [
        ['cash', '0'],
        ['card', 'abc'],
      ],
      false,
      '100',
      'remaining',
      100,
      false,
    ], // nothing tendered
    [0, [], false, '0', 'paid', 0, true], // a full discount saves with no tender
    [
      50,
      [
        ['cash', '20'],
        ['card', ''],
      ],
      false,
      '',
      'paid',
      0,
      true,
    ], // next tap covers the rest
  ] as [number, Step[], boolean, string, string, number, boolean][])(
    'total %d, %j, named %j',
    (total, steps, named, box, row, shown, can_save) => {
      const { tenders, text } = run(total, steps);
      const st = tender_state(total, tenders, named);
      expect(text).toBe(box);
      expect(st.row).toBe(row);
      expect(Math.abs(st.remaining)).toBe(shown);
      expect(st.can_save).toBe(can_save);
    },
  );

  it('shows the deposit hint and the excess error only when they apply', () => {
    const card50 = run(125.5, [['card', '50']]).tenders;
    expect(tender_state(125.5, card50, false).show_deposit_hint).toBe(true);
    expect(tender_state(125.5, card50, true).show_deposit_hint).toBe(false);
    expect(tender_state(125.5, [], false).show_deposit_hint).toBe(false);
    const card200 = run(125.5, [['card', '200']]).tenders;
    expect(tender_state(125.5, card200, true).excess_blocked).toBe(true);
    expect(tender_state(125.5, card200, true).can_save).toBe(false);
  });
});

describe('amounts taken to the piastre', () => {
  it.each([
    // total, steps, amounts stored, box after
    [25, [['cash', '10.004']], [10], '15'],
    [25, [['cash', '10.005']], [10.01], '14.99'],
    [
      0.3,
      [
        ['cash', '0.1'],
        ['card', '0.2'],
      ],
      [0.1, 0.2],
      '',
    ], // 0.1 + 0.2 covers 0.3 exactly
    [
      1,
      [
        ['card', '0.335'],
        ['card', '0.335'],
        ['card', ''],
      ],
      [0.34, 0.34, 0.32],
      '',
    ],
    [100, [['cash', '۱۰۰']], [100], ''], // Persian digits
  ] as [number, Step[], number[], string][])('total %d, %j', (total, steps, amounts, box) => {
    const { tenders, text } = run(total, steps);
    expect(tenders.map((t) => t.amount)).toEqual(amounts);
    expect(text).toBe(box);
    const st = tender_state(total, tenders, false);
    expect(Number.isInteger(Math.round(st.tendered * 100))).toBe(true);
  });

  it('sums tenders in piastres: ten tenders of 0.1 pay 1 exactly', () => {
    const { tenders } = run(
      1,
      Array.from({ length: 10 }, () => ['card', '0.1'] as Step),
    );
    const st = tender_state(1, tenders, false);
    expect(st.tendered).toBe(1);
    expect(st.remaining).toBe(0);
    expect(st.row).toBe('paid');
    expect(st.can_save).toBe(true);
  });
});

describe('the amount box refuses what cannot be a payment', () => {
  it.each([
    // total, box text, refusal
    [25, '100', null],
    [25, '25000', null], // 1,000 × the total is still taken
    [25, '25000.01', { kind: 'too_large', max: 25000 }],
    [25, '25100', { kind: 'too_large', max: 25000 }], // the appended "25" + "100"
    [2000, '1000000', null],
    [2000, '1000000.01', { kind: 'too_large', max: 1000000 }], // never above a million
    [2000, '9'.repeat(400), { kind: 'too_large', max: 1000000 }],
    [25, '1.2.3', { kind: 'not_a_number' }],
    [25, 'abc', { kind: 'not_a_number' }],
    [25, '', null], // an empty box is ignored without a word
    [25, '0', null],
    [0, '5', { kind: 'too_large', max: 0 }], // nothing to pay on a total of 0
  ] as [number, string, unknown][])('total %d, %j', (total, text, refusal) => {
    expect(amount_refusal(total, text)).toEqual(refusal);
    if (refusal) {
      expect(add_tender(total, [], text, 'cash', { id: 'p', at: 't' })).toBeNull();
    }
  });

  it('says why in both languages', () => {
    apply_lang('ar');
    expect(amount_refusal_text({ kind: 'not_a_number' })).toBe('المبلغ ده مش رقم. اكتب المبلغ بالأرقام.');
    expect(amount_refusal_text({ kind: 'too_large', max: 25000 })).toBe(
      'المبلغ كبير أوي. أقصى مبلغ ٢٥٬٠٠٠ ج.',
    );
    apply_lang('en');
    expect(amount_refusal_text({ kind: 'not_a_number' })).toBe(
      'That amount is not a number. Type it in digits.',
    );
    expect(amount_refusal_text({ kind: 'too_large', max: 25000 })).toBe(
      'That amount is too large. At most 25,000 EGP.',
    );
  });
});

// A language switch redraws every text of a screen at once, memoised parts included: after a
// switch no word of the other language stays. Names from the catalogue and the records are data
// and are left out of the check.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Catalog, Sale } from './records';
import { apply_lang, set_lang, type Lang } from '../shared/i18n';
import { LangProvider } from '../shared/lang_context';
import { configure_backend, reset_backend } from '../shared/data/backend';
import { put_sale, use_database } from '../shared/data/store';
import { SellScreen } from './sell/SellScreen';
import { PaymentDialog } from './payment/PaymentDialog';
import { ReceiptsHistory } from './receipts/ReceiptsHistory';
import { CloseShiftDialog } from './close_shift/CloseShiftDialog';
import { HomeScreen, PairingScreen, StaffLogin } from './screens';
import { CASHIER, MANAGER, SHIFT, small_catalog } from './sell/fixture';

vi.mock('./print', () => ({ print_receipt: () => {} }));

// Arabic letters and digits (Arabic-Indic, ٪ ٫ ٬ and the presentation forms).
const ARABIC = /[\u0600-\u06ff\u0750-\u077f\ufb50-\ufdff\ufe70-\ufeff]/;
const LATIN_LETTER = /[A-Za-z]/;
const LATIN_DIGIT = /[0-9]/;

const CUSTOMER = 'سارة';

function data_of(cat: Catalog): string[] {
  const names = [
    cat.tenant?.name,
    cat.device?.name,
    ...(cat.staff ?? []).map((s) => s.name),
    ...(cat.products ?? []).flatMap((p) => [p.name_ar, p.name_ar.slice(0, 2), p.category]),
    ...(cat.variants ?? []).map((v) => v.name),
    ...(cat.modifiers ?? []).flatMap((g) => [g.name, ...g.options.map((o) => o.name)]),
    CUSTOMER,
    'R-old',
  ];
  // Longest first, so a name inside a longer one does not leave a piece behind.
  return [...new Set(names.filter((n): n is string => !!n))].sort((a, b) => b.length - a.length);
}

function without(text: string, data: string[]): string {
  return data.reduce((t, name) => t.split(name).join(' '), text);
}

const SHOWN_ATTRIBUTES = ['aria-label', 'placeholder', 'title', 'alt'];

// The PIN pad shows the digits 0-9 in both languages (its keys' names follow the language).
const SAME_IN_BOTH = '.keypad';

/** What the person sees or hears: the text of the page and the labels of its elements. */
function seen(data: string[]): { text: string; labels: string } {
  const page = document.body.cloneNode(true) as HTMLElement;
  const labels = [...page.querySelectorAll('*')].flatMap((el) =>
    SHOWN_ATTRIBUTES.map((a) => el.getAttribute(a) ?? ''),
  );
  for (const el of page.querySelectorAll(SAME_IN_BOTH)) el.textContent = '';
  return { text: without(page.textContent ?? '', data), labels: without(labels.join(' | '), data) };
}

function expect_only(lang: Lang, data: string[]) {
  const { text, labels } = seen(data);
  expect(document.documentElement.lang).toBe(lang);
  expect(document.documentElement.dir).toBe(lang === 'ar' ? 'rtl' : 'ltr');
  if (lang === 'en') {
    expect(text).not.toMatch(ARABIC);
    expect(labels).not.toMatch(ARABIC);
  } else {
    expect(text).not.toMatch(LATIN_LETTER);
    expect(text).not.toMatch(LATIN_DIGIT);
    // Labels may hold a Latin placeholder digit ("0") of a left-to-right amount box.
    expect(labels).not.toMatch(LATIN_LETTER);
  }
}

function old_sale(total: number, paid: number): Sale {
  return {
    id: 'old',
    kind: 'sale',
    refund_of: null,
    receipt_no: 'R-old',
    items: [],
    subtotal: total,
    discount: 0,
    total,
    paid,
    payments: [{ id: 'p-old', method: 'cash', amount: paid, at: 't' }],
    customer_name: CUSTOMER,
    phone: '',
    note: '',
    shift_id: SHIFT.id,
    staff_name: CASHIER.name,
    at: new Date(Date.now() - 60_000).toISOString(),
  };
}

interface Case {
  /** Draws the screen and brings it to the state checked (Arabic at first). */
  draw: (user: ReturnType<typeof userEvent.setup>) => Promise<void>;
}

const cat = small_catalog();
const noop = () => {};

const CASES: [string, Case][] = [
  [
    'sell screen with tiles, a cart line and the waiting count',
    {
      draw: async (user) => {
        render(
          <LangProvider>
            <SellScreen
              cat={cat}
              staff={CASHIER}
              shift={SHIFT}
              online={false}
              pending={3}
              toast={{ ar: 'اتسجّلت', en: 'Saved' }}
              flash={noop}
              sync={noop}
              onLogout={noop}
              onShiftClosed={noop}
            />
          </LangProvider>,
        );
        await user.click(screen.getByRole('button', { name: 'شاي · ١٠ ج' }));
        // the tile of a product with options shows their count in the tile's own text
        expect(screen.getByText('٢٥٫٥ ج · ٢ اختيار')).toBeInTheDocument();
      },
    },
  ],
  [
    'payment dialog with a tender',
    {
      draw: async (user) => {
        render(
          <LangProvider>
            <PaymentDialog total={1234.5} has_customer={false} onClose={noop} onDone={noop} />
          </LangProvider>,
        );
        await user.clear(screen.getByRole('textbox'));
        await user.type(screen.getByRole('textbox'), '1000');
        await user.click(screen.getByRole('button', { name: 'كارت' }));
        await screen.findByText('١٬٠٠٠ ج');
      },
    },
  ],
  [
    'receipts history with a balance due',
    {
      draw: async () => {
        await put_sale(old_sale(80, 30));
        render(
          <LangProvider>
            <ReceiptsHistory
              cat={cat}
              staff={MANAGER}
              shift={SHIFT}
              flash={noop}
              sync={noop}
              onClose={noop}
            />
          </LangProvider>,
        );
        await screen.findByText('R-old');
      },
    },
  ],
  [
    'close shift dialog with a difference',
    {
      draw: async (user) => {
        await put_sale(old_sale(12.5, 12.5));
        render(
          <LangProvider>
            <CloseShiftDialog staff={CASHIER} shift={SHIFT} onClose={noop} onClosed={noop} />
          </LangProvider>,
        );
        const counted = await screen.findByLabelText('عدّيت كام؟');
        await user.type(counted, '400');
        await screen.findByTestId('difference');
      },
    },
  ],
  [
    'home screen with an open shift',
    {
      draw: async () => {
        render(
          <LangProvider>
            <HomeScreen cat={cat} shift={SHIFT} onPick={noop} />
          </LangProvider>,
        );
      },
    },
  ],
  [
    'staff login with a wrong PIN',
    {
      draw: async (user) => {
        render(
          <LangProvider>
            <StaffLogin cat={cat} shift={null} onLogin={noop} />
          </LangProvider>,
        );
        await user.click(screen.getByRole('button', { name: /كريم/ }));
        await user.type(screen.getByLabelText('PIN'), '1234{Enter}');
        await screen.findByRole('alert');
      },
    },
  ],
  [
    'pairing screen with a refused code',
    {
      draw: async (user) => {
        configure_backend({
          fetch: async () => new Response(JSON.stringify({ error: 'bad_code' }), { status: 400 }),
        });
        render(
          <LangProvider>
            <PairingScreen onDone={noop} />
          </LangProvider>,
        );
        await user.type(screen.getByRole('textbox'), 'ABCD-EFGH');
        await user.click(screen.getByRole('button', { name: 'اربط الجهاز' }));
        await screen.findByRole('alert');
      },
    },
  ],
];

beforeEach(() => {
  use_database(new IDBFactory());
  apply_lang('ar');
});
afterEach(() => {
  reset_backend();
  apply_lang('ar');
});

describe('a language switch', () => {
  it.each(CASES)('%s: English leaves no Arabic, Arabic again leaves no English', async (_name, c) => {
    const user = userEvent.setup();
    await c.draw(user);
    // "PIN" is the field's own name in both languages, the pairing code's example is a code, and
    // the language toggle names the other language in that language.
    const data = [...data_of(cat), 'PIN', 'ABCD-EFGH', 'English', 'العربية'];
    expect_only('ar', data);
    await act(() => set_lang('en'));
    await waitFor(() => expect_only('en', data));
    await act(() => set_lang('ar'));
    await waitFor(() => expect_only('ar', data));
  });
});

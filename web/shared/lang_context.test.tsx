import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen } from '@testing-library/react';
import { memo } from 'react';
import { reset_db_for_tests } from './data/store';
import { apply_lang, set_lang } from './i18n';
import { LangProvider, use_lang, use_text } from './lang_context';

beforeEach(() => {
  reset_db_for_tests(new IDBFactory());
  apply_lang('ar');
});
afterEach(() => apply_lang('ar'));

// Memoised with props that never change: only the language can draw it again.
const Price = memo(function Price({ amount }: { amount: number }) {
  const { pick_text, format_money, format_number } = use_text();
  return (
    <p>
      {format_money(amount)} · {format_number(2)} {pick_text('اختيار', 'options')}
    </p>
  );
});

describe('the language in rendering', () => {
  it.each([
    ['under the provider', true],
    ['without a provider', false],
  ])('%s a memoised component draws again on each switch', async (_name, provided) => {
    const tree = <Price amount={1234.5} />;
    render(provided ? <LangProvider>{tree}</LangProvider> : tree);
    expect(screen.getByText('١٬٢٣٤٫٥ ج · ٢ اختيار')).toBeInTheDocument();
    await act(() => set_lang('en'));
    expect(screen.getByText('1,234.5 EGP · 2 options')).toBeInTheDocument();
    await act(() => set_lang('ar'));
    expect(screen.getByText('١٬٢٣٤٫٥ ج · ٢ اختيار')).toBeInTheDocument();
  });

  it('the bound texts are the same functions on every draw of a language', () => {
    const seen: unknown[] = [];
    function Probe() {
      seen.push(use_text().pick_text);
      return <i>{use_lang()}</i>;
    }
    const { rerender } = render(
      <LangProvider>
        <Probe />
      </LangProvider>,
    );
    rerender(
      <LangProvider>
        <Probe />
      </LangProvider>,
    );
    expect(seen[0]).toBe(seen[1]);
    expect(screen.getByText('ar')).toBeInTheDocument();
  });

  it('a message is a pair chosen when drawn or a text as it is', () => {
    function Shown() {
      const { show } = use_text();
      return (
        <p>
          {show({ ar: 'اتسجّلت', en: 'Saved' })} / {show('R-1')}
        </p>
      );
    }
    render(<Shown />);
    expect(screen.getByText('اتسجّلت / R-1')).toBeInTheDocument();
  });
});

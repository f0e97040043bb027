import { render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { apply_lang } from './i18n';
import { ScreenBoundary } from './error_boundary';
import { lazy_screen } from './lazy_screen';

function Greeting({ who }: { who: string }) {
  return <p>hello {who}</p>;
}

const drawn = (node: React.ReactNode) =>
  render(
    <ScreenBoundary onHome={() => {}}>
      <Suspense fallback={<p>loading</p>}>{node}</Suspense>
    </ScreenBoundary>,
  );

describe('lazy_screen', () => {
  it.each([
    ['drawn first', false],
    ['preloaded, then drawn', true],
  ])('loads once when %s, and draws with its props', async (_, preload_first) => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const Lazy = lazy_screen(load);
    expect(load).not.toHaveBeenCalled();
    if (preload_first) {
      await Lazy.preload();
      await Lazy.preload();
    }
    drawn(<Lazy who="cashier" />);
    expect(await screen.findByText('hello cashier')).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('shows a failed load through the screen boundary; preload itself never throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    apply_lang('en');
    const Lazy = lazy_screen<{ who: string }>(() => Promise.reject(new Error('chunk missing')));
    await expect(Lazy.preload()).resolves.toBeUndefined();
    drawn(<Lazy who="cashier" />);
    expect(await screen.findByRole('alert')).toHaveTextContent('Something went wrong on this screen');
    vi.restoreAllMocks();
  });
});

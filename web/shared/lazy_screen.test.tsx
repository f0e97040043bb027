import { act, render, screen } from '@testing-library/react';
import { apply_lang } from './i18n';
import { ScreenBoundary } from './error_boundary';
import { lazy_screen } from './lazy_screen';

function Greeting({ who }: { who: string }) {
  return <p>hello {who}</p>;
}

const drawn = (node: React.ReactNode) => render(<ScreenBoundary onHome={() => {}}>{node}</ScreenBoundary>);

describe('lazy_screen', () => {
  it('draws the fallback until the code has come, then the screen with its props; one load', async () => {
    let arrive: (c: typeof Greeting) => void = () => {};
    const load = vi.fn(() => new Promise<typeof Greeting>((r) => (arrive = r)));
    const Lazy = lazy_screen(load, <p>loading</p>);
    expect(load).not.toHaveBeenCalled();
    drawn(<Lazy who="cashier" />);
    expect(screen.getByText('loading')).toBeInTheDocument();
    await act(async () => arrive(Greeting));
    expect(screen.getByText('hello cashier')).toBeInTheDocument();
    await Lazy.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('draws a preloaded screen in its first frame, with no fallback', async () => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const Lazy = lazy_screen(load, <p>loading</p>);
    await Lazy.preload();
    await Lazy.preload();
    drawn(<Lazy who="cashier" />);
    expect(screen.getByText('hello cashier')).toBeInTheDocument();
    expect(screen.queryByText('loading')).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('shows a failed load through the screen boundary and loads again on the next draw', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    apply_lang('en');
    const load = vi
      .fn<() => Promise<typeof Greeting>>()
      .mockRejectedValueOnce(new Error('chunk missing'))
      .mockResolvedValue(Greeting);
    const Lazy = lazy_screen(load);
    const first = drawn(<Lazy who="cashier" />);
    expect(await screen.findByRole('alert')).toHaveTextContent('Something went wrong on this screen');
    first.unmount();
    drawn(<Lazy who="again" />);
    expect(await screen.findByText('hello again')).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
    vi.restoreAllMocks();
  });

  it('never throws from preload', async () => {
    const Lazy = lazy_screen<{ who: string }>(() => Promise.reject(new Error('chunk missing')));
    await expect(Lazy.preload()).resolves.toBeUndefined();
  });
});

import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { apply_lang } from './i18n';
import { ScreenBoundary } from './error_boundary';

let broken = true;
function Screen() {
  if (broken) {
    const name = (null as unknown as { name_ar: string }).name_ar;
    return <p>{name}</p>;
  }
  return <p>the screen</p>;
}

beforeEach(() => {
  broken = true;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('ScreenBoundary', () => {
  it.each([
    ['en', 'Something went wrong on this screen', 'Back to home'],
    ['ar', 'حصلت مشكلة في الشاشة دي', 'ارجع للرئيسية'],
  ] as const)('shows a failing screen as an error in %s with a way back', async (lang, title, back) => {
    apply_lang(lang);
    const on_home = vi.fn(() => {
      broken = false;
    });
    render(
      <ScreenBoundary onHome={on_home}>
        <Screen />
      </ScreenBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent(title);
    await userEvent.click(screen.getByRole('button', { name: back }));
    expect(on_home).toHaveBeenCalledTimes(1);
    expect(screen.getByText('the screen')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('draws a screen that works as it is', () => {
    broken = false;
    render(
      <ScreenBoundary onHome={() => {}}>
        <Screen />
      </ScreenBoundary>,
    );
    expect(screen.getByText('the screen')).toBeInTheDocument();
  });

  it('takes its own label for the way back', () => {
    apply_lang('en');
    render(
      <ScreenBoundary onHome={() => {}} home_label={{ ar: 'جرّب تاني', en: 'Try again' }}>
        <Screen />
      </ScreenBoundary>,
    );
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });
});

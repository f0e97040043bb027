import { act, fireEvent, render, screen } from '@testing-library/react';
import { apply_lang } from '../../shared/i18n';
import { check_for_update } from '../../shared/updater';
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateBanner } from './UpdateBanner';

type Handler = (payload: unknown) => void;

/** The desktop shell's bridge as the banner sees it: answers set per command, events sent by hand. */
function fake_bridge() {
  const listeners = new Map<string, Set<Handler>>();
  const answers = new Map<string, (args: unknown) => Promise<unknown>>();
  const invoke = vi.fn((command: string, args: unknown = {}) => {
    const answer = answers.get(command);
    return answer ? answer(args) : Promise.reject('unknown command ' + command);
  });
  window.__TAVRIN_IPC__ = {
    label: 'main',
    invoke,
    listen: (event: string, handler: Handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  return {
    invoke,
    answer: (command: string, fn: (args: unknown) => Promise<unknown>) => answers.set(command, fn),
    offer: (version: string | null) =>
      answers.set('plugin:updater|check', async () =>
        version === null ? null : { version, current_version: '1.2.4', notes: '', pub_date: '' },
      ),
    emit: (event: string, payload: unknown) => act(() => listeners.get(event)?.forEach((h) => h(payload))),
    listening: (event: string) => listeners.get(event)?.size ?? 0,
    checks: () => invoke.mock.calls.filter(([c]) => c === 'plugin:updater|check').length,
  };
}

/** A promise settled from the test. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const bar = () => screen.queryByRole('status');
const press = (name: string) => act(() => fireEvent.click(screen.getByRole('button', { name })));

beforeEach(() => {
  vi.useFakeTimers();
  apply_lang('en');
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVRIN_IPC__;
});

describe('the checking schedule', () => {
  it('checks 5 s after the start, then every 6 hours', async () => {
    const b = fake_bridge();
    b.offer(null);
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS - 1);
    expect(b.checks()).toBe(0);
    await advance(1);
    expect(b.checks()).toBe(1);
    expect(b.invoke).toHaveBeenCalledWith('plugin:updater|check', {});
    await advance(CHECK_EVERY_MS - 1);
    expect(b.checks()).toBe(1);
    await advance(1);
    expect(b.checks()).toBe(2);
    await advance(2 * CHECK_EVERY_MS);
    expect(b.checks()).toBe(4);
    expect(bar()).toBeNull();
  });

  it('stops checking when the banner goes away', async () => {
    const b = fake_bridge();
    b.offer(null);
    const { unmount } = render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS);
    unmount();
    await advance(3 * CHECK_EVERY_MS);
    expect(b.checks()).toBe(1);
  });

  it('outside the desktop shell nothing is asked and nothing shows', async () => {
    const check = vi.fn(check_for_update);
    render(<UpdateBanner check={check} />);
    await advance(FIRST_CHECK_MS + 2 * CHECK_EVERY_MS);
    expect(check).toHaveBeenCalledTimes(3);
    expect(bar()).toBeNull();
    expect(await check_for_update()).toBeNull();
  });

  it.each<[string, () => Promise<unknown>]>([
    ['a refusal', () => Promise.reject('feed: HTTP 500')],
    ['null', async () => null],
    ['no version', async () => ({ notes: 'x' })],
    ['an empty version', async () => ({ version: '' })],
    ['a text', async () => '1.2.5'],
  ])('a check that answers %s shows nothing', async (_, answer) => {
    const b = fake_bridge();
    b.answer('plugin:updater|check', answer);
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS);
    expect(bar()).toBeNull();
  });
});

describe('the offer', () => {
  it.each([
    [
      'en',
      'A new Tavrin version is available (1.2.5). Your sales are saved on this device.',
      'Update now',
      'Later',
    ],
    ['ar', 'فيه نسخة جديدة من تافرين (1.2.5). المبيعات محفوظة على الجهاز ومش هتضيع.', 'حدّث دلوقتي', 'بعدين'],
  ] as const)('shows the version and two buttons (%s)', async (lang, text, now, later) => {
    apply_lang(lang);
    const b = fake_bridge();
    b.offer('1.2.5');
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS);
    expect(bar()).toHaveClass('update-bar');
    expect(bar()).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: now })).toHaveClass('primary', 'sm');
    expect(screen.getByRole('button', { name: later })).toHaveClass('sm');
    expect(screen.getByRole('button', { name: later })).not.toHaveClass('primary');
  });

  it('a newer check replaces the update; a failed or empty one keeps it', async () => {
    const b = fake_bridge();
    b.offer('1.2.5');
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS);
    expect(bar()).toHaveTextContent('(1.2.5)');
    b.answer('plugin:updater|check', () => Promise.reject('no network'));
    await advance(CHECK_EVERY_MS);
    expect(bar()).toHaveTextContent('(1.2.5)');
    b.offer(null);
    await advance(CHECK_EVERY_MS);
    expect(bar()).toHaveTextContent('(1.2.5)');
    b.offer('1.2.6');
    await advance(CHECK_EVERY_MS);
    expect(bar()).toHaveTextContent('(1.2.6)');
    expect(b.checks()).toBe(4);
  });

  it('"Later" hides it for the rest of the page, even when a newer version is found', async () => {
    const b = fake_bridge();
    b.offer('1.2.5');
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS);
    press('Later');
    expect(bar()).toBeNull();
    b.offer('1.3.0');
    await advance(CHECK_EVERY_MS);
    expect(b.checks()).toBe(2);
    expect(bar()).toBeNull();
  });
});

describe('installing', () => {
  /** An offered 1.2.5 with the download under the test's control. */
  async function offered(lang: 'ar' | 'en' = 'en') {
    apply_lang(lang);
    const b = fake_bridge();
    b.offer('1.2.5');
    const downloads: ReturnType<typeof deferred>[] = [];
    b.answer('plugin:updater|download_and_install', () => {
      const d = deferred();
      downloads.push(d);
      return d.promise;
    });
    const restart = vi.fn(async () => null);
    b.answer('plugin:process|restart', restart);
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_MS);
    return { b, downloads, restart };
  }

  const progress = (b: ReturnType<typeof fake_bridge>, event: string, data?: object) =>
    b.emit('update-progress', data === undefined ? { event } : { event, data });

  it('follows the percent, then restarts', async () => {
    const { b, downloads, restart } = await offered();
    press('Update now');
    expect(b.invoke).toHaveBeenCalledWith('plugin:updater|download_and_install', {
      update: { version: '1.2.5', current_version: '1.2.4', notes: '', pub_date: '' },
    });
    expect(bar()).toHaveTextContent('Downloading the new version … Tavrin will reopen on its own.');
    expect(screen.queryByRole('button')).toBeNull();
    progress(b, 'Started', { contentLength: 1000 });
    progress(b, 'Progress', { chunkLength: 250 });
    expect(bar()?.textContent).toBe('Downloading the new version  25%… Tavrin will reopen on its own.');
    progress(b, 'Progress', { chunkLength: 500 });
    expect(bar()).toHaveTextContent('75%');
    progress(b, 'Progress', { chunkLength: 250 });
    progress(b, 'Finished');
    expect(bar()).toHaveTextContent('100%');
    expect(restart).not.toHaveBeenCalled();
    await act(async () => downloads[0].resolve(null));
    expect(restart).toHaveBeenCalledTimes(1);
    expect(b.listening('update-progress')).toBe(0);
    expect(bar()).toHaveTextContent('100%');
  });

  it('the Arabic text writes the percent in Latin digits', async () => {
    const { b } = await offered('ar');
    press('حدّث دلوقتي');
    expect(bar()?.textContent).toBe('بننزّل النسخة الجديدة… البرنامج هيفتح تاني لوحده.');
    progress(b, 'Started', { contentLength: 200 });
    progress(b, 'Progress', { chunkLength: 85 });
    expect(bar()?.textContent).toBe('بننزّل النسخة الجديدة 43٪… البرنامج هيفتح تاني لوحده.');
  });

  it('a download without a size shows no percent throughout', async () => {
    const { b, downloads } = await offered();
    press('Update now');
    progress(b, 'Started', {});
    for (let i = 0; i < 5; i++) {
      progress(b, 'Progress', { chunkLength: 4096 });
      expect(bar()?.textContent).toBe('Downloading the new version … Tavrin will reopen on its own.');
    }
    await act(async () => downloads[0].resolve(null));
    expect(bar()).not.toHaveTextContent('%');
  });

  it('progress beyond the announced size shows 100, never more', async () => {
    const { b } = await offered();
    press('Update now');
    progress(b, 'Started', { contentLength: 100 });
    progress(b, 'Progress', { chunkLength: 60 });
    progress(b, 'Progress', { chunkLength: 60 });
    expect(bar()).toHaveTextContent('100%');
    progress(b, 'Progress', { chunkLength: 1000 });
    expect(bar()).toHaveTextContent('100%');
    expect(bar()).not.toHaveTextContent(/1[1-9]\d%|[2-9]\d\d%/);
  });

  it('reads the lengths beside the event name too', async () => {
    const { b } = await offered();
    press('Update now');
    b.emit('update-progress', { event: 'Started', contentLength: 400 });
    b.emit('update-progress', { event: 'Progress', chunkLength: 100 });
    expect(bar()).toHaveTextContent('25%');
    // a malformed event changes nothing
    b.emit('update-progress', null);
    b.emit('update-progress', { event: 'Progress', chunkLength: 'lots' });
    expect(bar()).toHaveTextContent('25%');
  });

  it.each([
    ['the download fails', 'download'],
    ['the restart is refused', 'restart'],
  ] as const)('%s: the failure text, the buttons back; a retry starts afresh', async (_, where) => {
    const { b, downloads, restart } = await offered();
    if (where === 'restart') restart.mockRejectedValueOnce('restart: not allowed');
    press('Update now');
    progress(b, 'Started', { contentLength: 100 });
    progress(b, 'Progress', { chunkLength: 40 });
    await act(async () =>
      where === 'download' ? downloads[0].reject('signature does not verify') : downloads[0].resolve(null),
    );
    expect(bar()).toHaveTextContent(
      "A new Tavrin version is available (1.2.5). Your sales are saved on this device. The update didn't finish. Try again in a bit.",
    );
    expect(screen.getByText("The update didn't finish. Try again in a bit.")).toHaveClass('err');
    expect(screen.getByText("The update didn't finish. Try again in a bit.").tagName).toBe('B');
    expect(b.listening('update-progress')).toBe(0);
    // a later check keeps the error beside the offer
    await advance(CHECK_EVERY_MS);
    expect(bar()).toHaveTextContent("The update didn't finish.");

    press('Update now');
    expect(bar()).not.toHaveTextContent("didn't finish");
    expect(bar()?.textContent).toBe('Downloading the new version … Tavrin will reopen on its own.');
    progress(b, 'Started', { contentLength: 100 });
    progress(b, 'Progress', { chunkLength: 10 });
    expect(bar()).toHaveTextContent('10%');
    await act(async () => downloads[1].resolve(null));
    expect(restart).toHaveBeenCalledTimes(where === 'restart' ? 2 : 1);
  });

  it('the failure text follows the language', async () => {
    const { downloads } = await offered('ar');
    press('حدّث دلوقتي');
    await act(async () => downloads[0].reject('x'));
    expect(screen.getByText('التحديث موصلش. جرّب تاني بعد شوية.')).toHaveClass('err');
  });
});

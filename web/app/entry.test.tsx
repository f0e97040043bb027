import 'fake-indexeddb/auto';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { IDBFactory } from 'fake-indexeddb';
import { screen } from '@testing-library/react';
import { act } from 'react';
import { apply_lang, set_lang } from '../shared/i18n';
import { kv_put, use_database } from '../shared/data/store';
import { stop_lang_sync } from '../shared/lang_sync';
import { configure_backend, reset_backend } from '../shared/data/backend';
import { is_assistant_window, start_web_app } from './entry';

const PAIRED_CATALOG = {
  tenant: { id: 't', name: 'Nile Cafe' },
  device: { id: 'd', name: 'Till 1' },
  staff: [{ id: 'm', name: 'Mona', role: 'manager', pin_hash: 'x' }],
  products: [],
  variants: [],
};

async function pair_device() {
  await kv_put('token', 'tok');
  await kv_put('catalog', PAIRED_CATALOG);
  configure_backend({ fetch: () => Promise.reject(new TypeError('Failed to fetch')) });
}

function bridge(label: string) {
  window.__TAVRIN_IPC__ = { label, invoke: async () => null, listen: () => () => {} };
}

let root: HTMLElement;
beforeEach(() => {
  use_database(new IDBFactory());
  apply_lang('ar');
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  root.remove();
  stop_lang_sync();
  reset_backend();
  delete window.__TAVRIN_IPC__;
});

describe('is_assistant_window', () => {
  it.each([
    [null, false],
    ['main', false],
    ['assist', true],
    ['Assist', false],
  ])('label %j → %s', (label, expected) => {
    if (label !== null) bridge(label);
    expect(is_assistant_window()).toBe(expected);
  });

  it('a bridge that throws when asked counts as no', () => {
    Object.defineProperty(window, '__TAVRIN_IPC__', {
      configurable: true,
      get() {
        throw new Error('gone');
      },
    });
    expect(is_assistant_window()).toBe(false);
  });
});

describe('start_web_app', () => {
  it("replaces the page's static first frame when it draws", async () => {
    const page = readFileSync(resolve(__dirname, '../index.html'), 'utf8');
    const body = new DOMParser().parseFromString(page, 'text/html').getElementById('root');
    root.innerHTML = body?.innerHTML ?? '';
    // The frame a bare page shows: the mark and the name in both languages.
    expect(root.querySelector('svg path')).not.toBeNull();
    expect(root.textContent).toContain('تافرين');
    expect(root.textContent).toContain('Tavrin');
    await act(() => start_web_app(root));
    expect(await screen.findByText('تافرين للويندوز')).toBeInTheDocument();
    expect(root.querySelector('.boot')).toBeNull();
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['ar', 'rtl']);
  });

  it('a plain browser gets the point-of-sale app', async () => {
    await act(() => start_web_app(root));
    expect(await screen.findByText('تافرين للويندوز')).toBeInTheDocument();
  });

  it('the "assist" window gets its own root', async () => {
    bridge('assist');
    await act(() => start_web_app(root));
    expect(await screen.findByText('اربط الجهاز الأول من شاشة البرنامج الرئيسية.')).toBeInTheDocument();
  });

  it('a stored "en" is applied before the first render', async () => {
    await kv_put('lang', 'en');
    await act(() => start_web_app(root));
    expect(document.documentElement.dir).toBe('ltr');
    expect(document.documentElement.lang).toBe('en');
    expect(await screen.findByText('Tavrin for Windows')).toBeInTheDocument();
  });

  it("a language switch redraws the window and sets the document's direction", async () => {
    await act(() => start_web_app(root));
    expect(await screen.findByText('تافرين للويندوز')).toBeInTheDocument();
    await act(() => set_lang('en'));
    expect(await screen.findByText('Tavrin for Windows')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Pair this device' })).toBeInTheDocument();
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['en', 'ltr']);
  });

  it('a store that cannot be read still renders, in Arabic', async () => {
    use_database({
      open: () => {
        throw new Error('broken');
      },
    } as unknown as IDBFactory);
    await act(() => start_web_app(root));
    expect(document.documentElement.dir).toBe('rtl');
    expect(await screen.findByText('تافرين للويندوز')).toBeInTheDocument();
  });

  it('the "assist" window of a paired device signs in with the point of sale’s staff sign-in', async () => {
    await pair_device();
    bridge('assist');
    await act(() => start_web_app(root));
    expect(await screen.findByRole('heading', { name: 'مساعد تافرين' })).toBeInTheDocument();
    expect(screen.getByText('Mona')).toBeInTheDocument();
  });

  it('in a browser, the home screen’s assistant tile leads to the same sign-in', async () => {
    await pair_device();
    await act(() => start_web_app(root));
    const tile = await screen.findByRole('button', { name: /^مساعد تافرين/ });
    await act(async () => tile.click());
    expect(await screen.findByRole('heading', { name: 'مساعد تافرين' })).toBeInTheDocument();
    expect(screen.getByText('Mona')).toBeInTheDocument();
  });

  describe('the update banner', () => {
    afterEach(() => vi.useRealTimers());

    it.each([
      ['main', 1, true],
      ['assist', 0, false],
    ] as const)('in the %s window: %i check, bar %s', async (label, checks, shown) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
      const invoke = vi.fn(async (command: string) =>
        command === 'plugin:updater|check' ? { version: '1.2.5' } : null,
      );
      window.__TAVRIN_IPC__ = { label, invoke, listen: () => () => {} };
      await act(() => start_web_app(root));
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(invoke.mock.calls.filter(([c]) => c === 'plugin:updater|check')).toHaveLength(checks);
      expect(screen.queryByText(/\(1\.2\.5\)/) !== null).toBe(shown);
    });
  });
});

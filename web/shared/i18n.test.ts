import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { kv_get, kv_put, reset_db_for_tests } from './data/store';
import {
  apply_lang,
  get_lang,
  get_locale,
  LANG_EVENT,
  load_lang,
  pick_text,
  reload_lang,
  save_lang,
  set_lang,
} from './i18n';
import { use_lang } from './lang_context';

beforeEach(() => {
  reset_db_for_tests(new IDBFactory());
  apply_lang('ar');
});

describe('language', () => {
  it('is Arabic, right to left, when nothing is stored', async () => {
    expect(await load_lang()).toBe('ar');
    expect(document.documentElement.lang).toBe('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(get_locale()).toBe('ar-EG');
    expect(pick_text('أهلا', 'Hello')).toBe('أهلا');
  });

  it('loads a stored English choice; anything else counts as Arabic', async () => {
    await kv_put('lang', 'en');
    expect(await load_lang()).toBe('en');
    expect(document.documentElement.dir).toBe('ltr');
    expect(get_locale()).toBe('en-US');
    expect(pick_text('أهلا', 'Hello')).toBe('Hello');
    await kv_put('lang', 'fr');
    expect(await load_lang()).toBe('ar');
  });

  it('set_lang stores, applies, then sends the page event; twice returns to the first', async () => {
    const heard: string[] = [];
    const on = () => heard.push(get_lang());
    window.addEventListener(LANG_EVENT, on);
    await set_lang('en');
    await set_lang('ar');
    window.removeEventListener(LANG_EVENT, on);
    expect(heard).toEqual(['en', 'ar']);
    expect(await kv_get('lang')).toBe('ar');
  });

  it('save_lang stores without an event', async () => {
    const on = vi.fn();
    window.addEventListener(LANG_EVENT, on);
    await save_lang('en');
    window.removeEventListener(LANG_EVENT, on);
    expect(on).not.toHaveBeenCalled();
    expect(await kv_get('lang')).toBe('en');
  });

  it('reload_lang picks up another window’s switch and tells this page only when it changed', async () => {
    const on = vi.fn();
    window.addEventListener(LANG_EVENT, on);
    await kv_put('lang', 'en'); // written by the other window
    expect(await reload_lang()).toBe('en');
    expect(await reload_lang()).toBe('en');
    window.removeEventListener(LANG_EVENT, on);
    expect(on).toHaveBeenCalledTimes(1);
    expect(document.documentElement.lang).toBe('en');
  });

  it('use_lang draws the component again on a switch', async () => {
    function Greeting() {
      use_lang();
      return createElement('p', null, pick_text('أهلا', 'Hello'));
    }
    render(createElement(Greeting));
    expect(screen.getByText('أهلا')).toBeInTheDocument();
    await act(() => set_lang('en'));
    expect(screen.getByText('Hello')).toBeInTheDocument();
  });
});

// The page's language. Every visible text is a pair chosen where it is shown, so a screen shows a
// new language as soon as it is drawn again; "tavrin-lang" tells the roots to draw again.
import { useSyncExternalStore } from 'react';
import { kv_get, kv_put } from './data/store';

export type Lang = 'ar' | 'en';
export const LANG_EVENT = 'tavrin-lang';

let current: Lang = 'ar';

/** Anything but "en" counts as Arabic. */
export function as_lang(value: unknown): Lang {
  return value === 'en' ? 'en' : 'ar';
}

export function get_lang(): Lang {
  return current;
}

export function get_locale(): 'ar-EG' | 'en-US' {
  return current === 'en' ? 'en-US' : 'ar-EG';
}

export function pick_text(ar: string, en: string): string {
  return current === 'en' ? en : ar;
}

/** A pair of texts, for messages made away from the screen that shows them. */
export interface Bilingual {
  ar: string;
  en: string;
}

export function pick(text: Bilingual): string {
  return pick_text(text.ar, text.en);
}

export function apply_lang(lang: Lang): void {
  current = as_lang(lang);
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.lang = current;
  root.dir = current === 'ar' ? 'rtl' : 'ltr';
}

/** Reads the stored choice (default Arabic) and applies it. */
export async function load_lang(): Promise<Lang> {
  const stored = await kv_get('lang');
  apply_lang(as_lang(stored));
  return current;
}

/** Applies the language, then stores it. */
export async function save_lang(lang: Lang): Promise<void> {
  apply_lang(lang);
  await kv_put('lang', current);
}

export function send_lang_event(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(LANG_EVENT));
}

/** Applies and stores the language, then tells this page's roots to draw again. */
export async function set_lang(lang: Lang): Promise<void> {
  await save_lang(lang);
  send_lang_event();
}

/**
 * For a switch made in another window: reads the stored language again, applies it and, when it
 * changed, tells this page's roots to draw again. Resolves with the language now applied.
 */
export async function reload_lang(): Promise<Lang> {
  const before = current;
  const now = await load_lang();
  if (now !== before) send_lang_event();
  return now;
}

function subscribe(on_change: () => void): () => void {
  window.addEventListener(LANG_EVENT, on_change);
  return () => window.removeEventListener(LANG_EVENT, on_change);
}

/** The current language; the calling component draws again on every "tavrin-lang". */
function useLang(): Lang {
  return useSyncExternalStore(subscribe, get_lang, get_lang);
}
export const use_lang: () => Lang = useLang;

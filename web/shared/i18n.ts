// The page's language. Every visible text is a pair chosen where it is shown, so a screen shows a
// new language as soon as it is drawn again; "tavrin-lang" tells the LangProvider (lang_context)
// to draw the window again. `pick_text` here reads the page's language for code away from rendering.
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

export type Locale = 'ar-EG' | 'en-US';

export function locale_of(lang: Lang): Locale {
  return lang === 'en' ? 'en-US' : 'ar-EG';
}

export function get_locale(): Locale {
  return locale_of(current);
}

/** The text of a pair in the given language; rendering takes the language from `use_lang`. */
export function text_in(lang: Lang, ar: string, en: string): string {
  return lang === 'en' ? en : ar;
}

/** For code away from rendering (records, print documents, prompts): the page's language now. */
export function pick_text(ar: string, en: string): string {
  return text_in(current, ar, en);
}

/** A pair of texts, for messages made away from the screen that shows them. */
export interface Bilingual {
  ar: string;
  en: string;
}

export function pick(text: Bilingual): string {
  return pick_text(text.ar, text.en);
}

/** A text for the screen: a pair chosen when drawn, or a text already chosen. */
export type Message = string | Bilingual;

export function is_bilingual(value: unknown): value is Bilingual {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Partial<Bilingual>;
  return typeof v.ar === 'string' && typeof v.en === 'string';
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

/** Calls `on_change` after every language switch of this page; gives the way to stop. */
export function subscribe_lang(on_change: () => void): () => void {
  if (typeof window === 'undefined') return () => {};
  window.addEventListener(LANG_EVENT, on_change);
  return () => window.removeEventListener(LANG_EVENT, on_change);
}

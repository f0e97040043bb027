// The language as rendering sees it. The entry puts one LangProvider above each window's root; it
// follows the page's language (i18n: the stored choice, "tavrin-lang", the other window's switch
// through lang_sync) and hands it down, so every component that reads it, memoised ones too, draws
// again on a switch. Texts and numbers drawn on screen come from `use_text`; `pick_text` and the
// formatters without a language stay for code away from rendering.
import { createContext, useContext, useSyncExternalStore, type ReactNode } from 'react';
import {
  get_lang,
  locale_of,
  subscribe_lang,
  text_in,
  type Bilingual,
  type Lang,
  type Locale,
  type Message,
} from './i18n';
import { format_date, format_money, format_number, get_method_label } from './format';

const LangContext = createContext<Lang | null>(null);

const no_subscription = () => () => {};

/** Holds the page's language for everything below it. */
export function LangProvider({ children }: { children?: ReactNode }) {
  const lang = useSyncExternalStore(subscribe_lang, get_lang, get_lang);
  return <LangContext.Provider value={lang}>{children}</LangContext.Provider>;
}

/**
 * The language to draw in. Under a LangProvider it is the provider's; without one (a component
 * drawn alone, as in a test) the component follows the page's language itself.
 */
function useLang(): Lang {
  const provided = useContext(LangContext);
  const own = useSyncExternalStore(provided === null ? subscribe_lang : no_subscription, get_lang, get_lang);
  return provided ?? own;
}
export const use_lang: () => Lang = useLang;

/** The texts and formatters of one language, for rendering. */
export interface LangText {
  lang: Lang;
  locale: Locale;
  pick_text: (ar: string, en: string) => string;
  pick: (text: Bilingual) => string;
  /** A message: a pair in this language, a chosen text as it is. */
  show: (message: Message) => string;
  format_money: (amount: number) => string;
  format_number: (n: number) => string;
  get_method_label: (method: string) => string;
  format_date: (iso: string, options: Intl.DateTimeFormatOptions) => string;
}

function text_for(lang: Lang): LangText {
  return {
    lang,
    locale: locale_of(lang),
    pick_text: (ar, en) => text_in(lang, ar, en),
    pick: (text) => text_in(lang, text.ar, text.en),
    show: (message) => (typeof message === 'string' ? message : text_in(lang, message.ar, message.en)),
    format_money: (amount) => format_money(amount, lang),
    format_number: (n) => format_number(n, lang),
    get_method_label: (method) => get_method_label(method, lang),
    format_date: (iso, options) => format_date(iso, options, lang),
  };
}

// One set per language: the same functions on every render, so they can sit in dependency lists.
const TEXTS: Readonly<Record<Lang, LangText>> = { ar: text_for('ar'), en: text_for('en') };

/** `pick_text`, `format_money` and the rest, bound to the language being drawn. */
function useText(): LangText {
  return TEXTS[useLang()];
}
export const use_text: () => LangText = useText;

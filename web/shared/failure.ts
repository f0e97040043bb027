// What a person reads when something fails. A caught failure can be anything (an Error, a
// backend refusal, a thrown object); on screen it is always a plain text in both languages, never
// an error's own message (a developer's English) and never "[object Object]".
import { is_bilingual, type Bilingual } from './i18n';

/** The text when nothing more precise is known. */
export const SOMETHING_FAILED: Bilingual = {
  ar: 'حصلت مشكلة. جرّب تاني.',
  en: 'Something went wrong. Try again.',
};

export const UNPAIRED_TEXT: Bilingual = {
  ar: 'الجهاز ده اتفك ربطه من لوحة تافرين. اربطه تاني بكود جديد.',
  en: 'This device was unpaired in the Tavrin dashboard. Pair it again with a new code.',
};

export type CodeTexts = Readonly<Record<string, Bilingual>>;

/** Backend codes a person can act on, whatever the call was. */
export const FAILURE_CODE_TEXTS: CodeTexts = {
  unauthorized: UNPAIRED_TEXT,
  busy: { ar: 'الضغط عالي دلوقتي. جرّب كمان دقيقة.', en: "It's busy right now. Try again in a minute." },
  too_large: {
    ar: 'المهمة طوّلت قوي أو الملفات كبيرة. قسّمها لمهام أصغر.',
    en: 'The task got too long or the files are too big. Split it into smaller tasks.',
  },
};

function field(value: unknown, name: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[name] : undefined;
}

/**
 * The text for a failure: a pair of texts passes through; a failure that carries its own pair
 * (`text`, as a bad answer of the backend does) gives it; a failure with a known `code` (a
 * backend refusal) gives that code's text from `codes`; anything else gives `fallback`.
 */
export function failure_text(
  failure: unknown,
  fallback: Bilingual = SOMETHING_FAILED,
  codes: CodeTexts = FAILURE_CODE_TEXTS,
): Bilingual {
  if (is_bilingual(failure)) return failure;
  const own = field(failure, 'text');
  if (is_bilingual(own)) return own;
  const code = field(failure, 'code');
  if (typeof code === 'string' && Object.hasOwn(codes, code)) return codes[code];
  return fallback;
}

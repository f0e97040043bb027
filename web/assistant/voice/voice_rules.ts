// What one transcribed utterance does in the assistant panel, as a pure decision: the wake and
// stop words, questions, the follow-up window after the assistant spoke.
import type { Bilingual } from '../../shared/i18n';

export const FOLLOW_UP_MS = 30_000;
export const HEARD_CHARS = 80;
export const SHORT_REQUEST_CHARS = 3;

/** Removes the short vowels, tanween, shadda, sukun and tatweel; one alef for its variants. */
export function normalize_arabic(text: string): string {
  return text.replace(/[\u064B-\u0652\u0640]/g, '').replace(/[أإآ]/g, 'ا');
}

const WAKE_FORMS = 'تافرين|توافرين|طافرين|تفرين|tavrin|tavreen|tafrin';

// A form counts only where a word starts, or right after an attached «يا» («ياتافرين»): inside a
// longer word it is another word — «متوافرين» ("available") is said all day at a counter.
export const WAKE_WORD_PATTERN = new RegExp(`(?:^|[^\\p{L}\\p{M}])(?:يا)?(?:${WAKE_FORMS})`, 'iu');

/** A leading «يا تافرين،» and the like, on the utterance as heard (vowel marks allowed in it). */
export const WAKE_PREFIX_PATTERN = new RegExp(`^\\s*(?:يا\\s*)?(?:${WAKE_FORMS})[\\s،,.:!؟?]*`, 'iu');

export const STOP_WORD_PATTERN = /(?:^|\s)(?:وقف|اقف|بطل|بطّل|كفايه|كفاية|خلاص|stop|cancel)(?=\s|$|[.!،,])/iu;

export function has_wake_word(text: string): boolean {
  return WAKE_WORD_PATTERN.test(normalize_arabic(text));
}

export function has_stop_word(text: string): boolean {
  return STOP_WORD_PATTERN.test(normalize_arabic(text));
}

/** The request with a leading wake phrase removed. Marks in the prefix are read unvowelled. */
export function strip_wake_prefix(utterance: string): string {
  const trimmed = utterance.trim();
  const match = WAKE_PREFIX_PATTERN.exec(normalize_arabic(trimmed));
  if (!match) return trimmed;
  // the normalised prefix is shorter when marks were removed: walk the original to the same place
  let kept = 0;
  let i = 0;
  while (i < trimmed.length && kept < match[0].length) {
    if (!/[\u064B-\u0652\u0640]/.test(trimmed[i])) kept++;
    i++;
  }
  while (i < trimmed.length && /[\u064B-\u0652\u0640]/.test(trimmed[i])) i++;
  return trimmed.slice(i).trim();
}

export type PanelMode = 'bubble' | 'chat' | string;
export type QuestionKind = 'none' | 'local' | 'remote';

export interface VoiceTextInput {
  utterance: string;
  mode: PanelMode;
  question: QuestionKind;
  busy: boolean;
  /** ms since the epoch; null when the assistant never spoke or took a voice request. */
  last_voice_at: number | null;
  now: number;
}

export type VoiceEffect =
  | { kind: 'nothing' }
  | { kind: 'answer'; text: string }
  | { kind: 'stop' }
  | { kind: 'ignore' }
  | { kind: 'notice'; notice: Bilingual }
  | { kind: 'greet'; reply: Bilingual }
  | { kind: 'request'; text: string; open_chat: boolean };

export const GREETING: Bilingual = {
  ar: 'أيوه، سامعك. قول عايز إيه.',
  en: 'Yes, I am listening. What do you need?',
};

export function heard_notice(utterance: string): Bilingual {
  const heard = Array.from(utterance).slice(0, HEARD_CHARS).join('');
  return {
    ar: `سمعت «${heard}» — قول «يا تافرين» قبل طلبك.`,
    en: `I heard “${heard}” — say “Tavrin” before your request.`,
  };
}

/**
 * The effect of one utterance. Answers go to the open question only when it is the desktop's
 * own (spoken and shown here): a remote task's question is the owner's, and words said near the
 * computer must not answer it.
 */
export function decide_voice_text(input: VoiceTextInput): VoiceEffect {
  const utterance = input.utterance.trim();
  if (utterance === '') return { kind: 'nothing' };
  const tested = normalize_arabic(utterance);
  if (input.question === 'local') return { kind: 'answer', text: utterance };
  if (input.busy) return STOP_WORD_PATTERN.test(tested) ? { kind: 'stop' } : { kind: 'ignore' };
  const follow_up =
    input.mode !== 'bubble' ||
    (input.last_voice_at !== null && input.now - input.last_voice_at < FOLLOW_UP_MS);
  if (!WAKE_WORD_PATTERN.test(tested) && !follow_up) {
    return { kind: 'notice', notice: heard_notice(utterance) };
  }
  const request = strip_wake_prefix(utterance);
  if (request.length < SHORT_REQUEST_CHARS) return { kind: 'greet', reply: GREETING };
  return { kind: 'request', text: request, open_chat: input.mode === 'bubble' };
}

/** What the panel gives the voice handler. */
export interface VoicePanelHooks {
  send_request(text: string): void;
  stop_task(): void;
  answer_question(text: string): void;
  speak_reply(text: Bilingual): void;
  set_notice(notice: Bilingual | null): void;
  open_chat(): void;
  set_last_voice_at(at: number): void;
}

/** The panel's handling of one utterance: the decision above, carried out. */
export function on_voice_text(input: VoiceTextInput, hooks: VoicePanelHooks): VoiceEffect {
  const effect = decide_voice_text(input);
  switch (effect.kind) {
    case 'answer':
      hooks.set_last_voice_at(input.now);
      hooks.answer_question(effect.text);
      break;
    case 'stop':
      hooks.stop_task();
      break;
    case 'notice':
      hooks.set_notice(effect.notice);
      break;
    case 'greet':
      hooks.set_notice(null);
      hooks.speak_reply(effect.reply);
      break;
    case 'request':
      hooks.set_notice(null);
      hooks.set_last_voice_at(input.now);
      if (effect.open_chat) hooks.open_chat();
      hooks.send_request(effect.text);
      break;
  }
  return effect;
}

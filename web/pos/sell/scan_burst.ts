// A barcode scanner is a keyboard that types a whole code faster than any person, then Enter.
// This tells such a burst apart from typing, so a scan made while a text field (the line note)
// has the focus sells the product instead of ending up in the text.

/** The most time between two keys of one burst; a person's fastest rolls are slower, four in a row. */
export const SCAN_MAX_GAP_MS = 50;
/** The whole code, from its first character to Enter, comes well under a second. */
export const SCAN_MAX_SPAN_MS = 600;
/** Shorter bursts are a person's quick double key, not a code. */
export const SCAN_MIN_CHARS = 4;

export interface BurstState {
  /** the characters typed so far in the current burst */
  text: string;
  /** when its first key came, and its last */
  first_at: number;
  last_at: number;
  /** the field's text before the burst's first character */
  before: string;
}

export const NO_BURST: BurstState = { text: '', first_at: 0, last_at: 0, before: '' };

export type BurstStep =
  /** an ordinary key: the field takes it */
  | { kind: 'type'; state: BurstState }
  /** Enter ending a scanner's burst: the code is a scan; the field goes back to `before` */
  | { kind: 'scan'; code: string; before: string; state: BurstState };

/**
 * One key into the field. `key` is the key's value (a single character, "Enter", or any other
 * key name), `at` its time in ms, `value` the field's text before this key. Keys other than
 * characters and Enter end a burst.
 */
export function burst_key(state: BurstState, key: string, at: number, value: string): BurstStep {
  const joined = state.text !== '' && at - state.last_at <= SCAN_MAX_GAP_MS && at >= state.last_at;
  if (key === 'Enter') {
    const code = state.text.trim();
    if (joined && code.length >= SCAN_MIN_CHARS && at - state.first_at <= SCAN_MAX_SPAN_MS) {
      return { kind: 'scan', code, before: state.before, state: NO_BURST };
    }
    return { kind: 'type', state: NO_BURST };
  }
  if ([...key].length !== 1) return { kind: 'type', state: NO_BURST };
  if (joined) return { kind: 'type', state: { ...state, text: state.text + key, last_at: at } };
  return { kind: 'type', state: { text: key, first_at: at, last_at: at, before: value } };
}

import { BadAnswer, PosError, PosTimeout } from './data/backend';
import { failure_text, FAILURE_CODE_TEXTS, SOMETHING_FAILED, UNPAIRED_TEXT } from './failure';
import type { Bilingual } from './i18n';

const FALLBACK: Bilingual = { ar: 'الشيفت ما اتفتحش. جرّب تاني.', en: 'The shift did not open. Try again.' };
const OWN: Bilingual = { ar: 'الكتالوج ناقص', en: 'The catalogue is incomplete' };
const ARABIC = /[\u0600-\u06ff]/;

describe('failure_text', () => {
  it.each<[string, unknown, Bilingual]>([
    ['a pair of texts', OWN, OWN],
    ['a bad answer with its own pair', new BadAnswer(OWN), OWN],
    ['a failure carrying a pair as text', { text: OWN }, OWN],
    ['a refusal with a known code', new PosError(401, 'unauthorized'), UNPAIRED_TEXT],
    ['a refusal "busy"', new PosError(503, 'busy'), FAILURE_CODE_TEXTS.busy],
    ['a refusal with an unknown code', new PosError(500, 'db_down'), FALLBACK],
    ['a refusal whose error was an object', new PosError(500, 'unknown'), FALLBACK],
    ['a refusal with a code from the prototype', new PosError(500, 'toString'), FALLBACK],
    ['a time-out', new PosTimeout(20_000), FALLBACK],
    ['the network error', new TypeError('fetch failed'), FALLBACK],
    ['an Error with a message', new Error('close refused: reason'), FALLBACK],
    ['a storage error', new DOMException('disk full', 'QuotaExceededError'), FALLBACK],
    ['a plain object', { error: { message: 'x' } }, FALLBACK],
    ['an object with a code that is an object', { code: { x: 1 } }, FALLBACK],
    ['half a pair', { ar: 'نص', en: 7 }, FALLBACK],
    ['a text', 'boom', FALLBACK],
    ['a number', 42, FALLBACK],
    ['null', null, FALLBACK],
    ['undefined', undefined, FALLBACK],
  ])('%s', (_name, failure, expected) => {
    const text = failure_text(failure, FALLBACK);
    expect(text).toEqual(expected);
    expect(text.ar).toMatch(ARABIC);
    expect(text.en).not.toMatch(ARABIC);
    expect(`${text.ar} ${text.en}`).not.toContain('[object');
  });

  it('without a fallback gives the general text', () => {
    expect(failure_text({})).toEqual(SOMETHING_FAILED);
  });

  it('a caller may name its own codes, which then stand alone', () => {
    const codes = { bad_code: OWN };
    expect(failure_text(new PosError(400, 'bad_code'), FALLBACK, codes)).toEqual(OWN);
    expect(failure_text(new PosError(401, 'unauthorized'), FALLBACK, codes)).toEqual(FALLBACK);
  });

  it('every known code has a text in both languages', () => {
    for (const text of Object.values(FAILURE_CODE_TEXTS)) {
      expect(text.ar).toMatch(ARABIC);
      expect(text.en).toMatch(/^[A-Z]/);
    }
  });
});

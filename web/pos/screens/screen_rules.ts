// The rules of the screens before selling: the pairing field, the PIN entry and its check.
import type { Shift, Staff } from '../records';
import { get_lang, text_in, type Bilingual, type Lang } from '../../shared/i18n';
import { failure_text } from '../../shared/failure';
import { hash_pin } from '../../shared/format';
import { digits_only, latin_digits } from '../../shared/digits';

export const PAIR_CODE_MAX = 9;
export const PIN_MAX = 8;
export const OPEN_SHIFT_GUARD_MS = 400;

/**
 * What the pairing field shows after a change: trimmed first (a pasted code often brings a blank),
 * then upper case with Latin digits, at most 9 characters.
 */
export function pairing_field_text(typed: string): string {
  return latin_digits(typed.trim()).toUpperCase().slice(0, PAIR_CODE_MAX);
}

/** Eight letters or digits, whatever else the field holds (a dash, blanks). */
export function can_pair(code: string, busy: boolean): boolean {
  return !busy && code.replace(/[^A-Za-z0-9]/g, '').length === 8;
}

const PAIRING_CODES = {
  bad_code: {
    ar: 'الكود غلط أو خلص. اعمل كود جديد من لوحة تافرين ← برنامج الكمبيوتر.',
    en: 'The code is wrong or expired. Make a new one in the Tavrin dashboard → Tavrin for Windows.',
  },
};
const PAIRING_OFFLINE: Bilingual = {
  ar: 'مفيش اتصال بالنت. الربط أول مرة محتاج نت.',
  en: 'No internet connection. Pairing needs internet the first time.',
};

/**
 * A wrong or expired code says so; an answer without a device token says what it lacked; every
 * other failure (no network, time-out, another code) reads as no internet.
 */
export function pairing_error_text(e: unknown): Bilingual {
  return failure_text(e, PAIRING_OFFLINE, PAIRING_CODES);
}

/** The PIN field after a change: digits only (typed in any script, kept as Latin), at most 8. */
export function pin_field_text(typed: string): string {
  return digits_only(typed).slice(0, PIN_MAX);
}

/** A keypad key applied to the PIN; "⏎" is the caller's (a sign-in attempt). */
export function pin_after_key(pin: string, key: string): string {
  if (key === '⌫') return pin.slice(0, -1);
  const digit = latin_digits(key);
  if (/^[0-9]$/.test(digit)) return (pin + digit).slice(0, PIN_MAX);
  return pin;
}

export type SignIn = { ok: true } | { ok: false; error: Bilingual; wrong_pin?: boolean };

/**
 * One sign-in attempt: the PIN's hash first, then the shift rule (another person's open shift
 * lets only its owner or a manager in).
 */
export async function check_sign_in(
  tenant_id: string,
  staff: Staff,
  pin: string,
  shift: Shift | null,
): Promise<SignIn> {
  const hash = await hash_pin(tenant_id, staff.id, pin);
  if (hash !== staff.pin_hash)
    return { ok: false, error: { ar: 'الـPIN غلط', en: 'Wrong PIN' }, wrong_pin: true };
  if (shift && shift.staff_id !== staff.id && staff.role !== 'manager') {
    return {
      ok: false,
      error: {
        ar: `فيه شيفت مفتوح باسم ${shift.staff_name}. لازم هو أو المدير يقفله الأول.`,
        en: `A shift is open for ${shift.staff_name}. They or a manager must close it first.`,
      },
    };
  }
  return { ok: true };
}

export function role_label(role: string, lang: Lang = get_lang()): string {
  return role === 'manager' ? text_in(lang, 'مدير', 'Manager') : text_in(lang, 'كاشير', 'Cashier');
}

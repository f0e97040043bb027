// The rules of the screens before selling: the pairing field, the PIN entry and its check.
import type { Shift, Staff } from '../records';
import { BadAnswer, is_pos_error } from '../backend';
import { pick, pick_text } from '../../shared/i18n';
import { hash_pin } from '../../shared/format';

export const PAIR_CODE_MAX = 9;
export const PIN_MAX = 8;
export const OPEN_SHIFT_GUARD_MS = 400;

/** What the pairing field shows after a change: upper case, at most 9 characters. */
export function pairing_field_text(typed: string): string {
  return typed.toUpperCase().slice(0, PAIR_CODE_MAX);
}

/** Eight letters or digits, whatever else the field holds (a dash, blanks). */
export function can_pair(code: string, busy: boolean): boolean {
  return !busy && code.replace(/[^A-Za-z0-9]/g, '').length === 8;
}

export function pairing_error_text(e: unknown): string {
  if (is_pos_error(e) && e.code === 'bad_code') {
    return pick_text(
      'الكود غلط أو خلص. اعمل كود جديد من لوحة تافرين ← برنامج الكمبيوتر.',
      'The code is wrong or expired. Make a new one in the Tavrin dashboard → Tavrin for Windows.',
    );
  }
  // An answer without a device token: the backend reached but gave nothing to keep.
  if (e instanceof BadAnswer) return pick(e.text);
  return pick_text(
    'مفيش اتصال بالنت. الربط أول مرة محتاج نت.',
    'No internet connection. Pairing needs internet the first time.',
  );
}

/** The PIN field after a change: digits only, at most 8. */
export function pin_field_text(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, PIN_MAX);
}

/** A keypad key applied to the PIN; "⏎" is the caller's (a sign-in attempt). */
export function pin_after_key(pin: string, key: string): string {
  if (key === '⌫') return pin.slice(0, -1);
  if (/^[0-9]$/.test(key)) return (pin + key).slice(0, PIN_MAX);
  return pin;
}

export type SignIn = { ok: true } | { ok: false; error: string; wrong_pin?: boolean };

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
    return { ok: false, error: pick_text('الـPIN غلط', 'Wrong PIN'), wrong_pin: true };
  if (shift && shift.staff_id !== staff.id && staff.role !== 'manager') {
    return {
      ok: false,
      error: pick_text(
        `فيه شيفت مفتوح باسم ${shift.staff_name}. لازم هو أو المدير يقفله الأول.`,
        `A shift is open for ${shift.staff_name}. They or a manager must close it first.`,
      ),
    };
  }
  return { ok: true };
}

export function role_label(role: string): string {
  return role === 'manager' ? pick_text('مدير', 'Manager') : pick_text('كاشير', 'Cashier');
}

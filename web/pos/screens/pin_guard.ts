// A short PIN (a manager's four digits guard cash refunds) must not be guessed by trying them all:
// after a few wrong PINs for one person, that person's next attempt waits, longer each time.
// A right PIN clears the count. Nothing else about signing in changes.

/** Wrong PINs in a row before the first wait. */
export const PIN_FREE_FAILURES = 5;
export const PIN_FIRST_WAIT_MS = 30_000;
/** The doubling stops here, so a forgetful owner is never locked out for a day. */
export const PIN_MAX_WAIT_MS = 60 * 60_000;

export interface PinFailures {
  /** wrong PINs in a row */
  fails: number;
  /** page-clock time (ms since the epoch) before which no attempt is taken; 0 for none */
  until: number;
}

/** Per staff member's id. */
export type PinAttempts = Readonly<Record<string, PinFailures>>;

/** The wait after the `fails`-th wrong PIN in a row: none for the first four, then 30 s doubling. */
export function wait_after(fails: number): number {
  if (fails < PIN_FREE_FAILURES) return 0;
  const doublings = fails - PIN_FREE_FAILURES;
  return doublings >= 7 ? PIN_MAX_WAIT_MS : Math.min(PIN_MAX_WAIT_MS, PIN_FIRST_WAIT_MS * 2 ** doublings);
}

export function record_failure(attempts: PinAttempts, staff_id: string, now: number): PinAttempts {
  const fails = (attempts[staff_id]?.fails ?? 0) + 1;
  const wait = wait_after(fails);
  return { ...attempts, [staff_id]: { fails, until: wait > 0 ? now + wait : 0 } };
}

export function record_success(attempts: PinAttempts, staff_id: string): PinAttempts {
  if (!(staff_id in attempts)) return attempts;
  const rest = { ...attempts };
  delete rest[staff_id];
  return rest;
}

/**
 * How long this person still has to wait, in ms (0: an attempt is taken now). Never more than the
 * wait their count gives, so a clock set back does not lock anyone out for longer.
 */
export function wait_left(attempts: PinAttempts, staff_id: string, now: number): number {
  const entry = attempts[staff_id];
  if (!entry || !(entry.until > 0)) return 0;
  return Math.max(0, Math.min(entry.until - now, wait_after(entry.fails)));
}

/** What a stored value may be: anything; what is not a well-formed entry is left out. */
export function read_attempts(stored: unknown): PinAttempts {
  if (!stored || typeof stored !== 'object') return {};
  const out: Record<string, PinFailures> = {};
  for (const [id, v] of Object.entries(stored as Record<string, unknown>)) {
    const e = v as Partial<PinFailures> | null;
    if (e && Number.isInteger(e.fails) && (e.fails as number) > 0 && Number.isFinite(e.until)) {
      out[id] = { fails: e.fails as number, until: e.until as number };
    }
  }
  return out;
}

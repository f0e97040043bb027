import { useRef, useState, type FormEvent } from 'react';
import type { Staff } from '../records';
import { use_text } from '../../shared/lang_context';
import type { Bilingual } from '../../shared/i18n';
import { failure_text } from '../../shared/failure';
import { parse_amount_text } from '../../shared/money';
import { OPEN_SHIFT_GUARD_MS } from './screen_rules';

const NOT_OPENED: Bilingual = { ar: 'الشيفت ما اتفتحش. جرّب تاني.', en: 'The shift did not open. Try again.' };

export interface OpenShiftScreenProps {
  staff: Staff;
  /** Opens the shift; a rejection leaves the screen so the amount can be submitted again. */
  onOpen: (opening_cash: number) => unknown;
  onLogout: () => void;
}

/** A submit counts only when the text is not blank and the screen has been shown long enough. */
export function can_open_shift(text: string, shown_at: number, now: number): boolean {
  return text.trim() !== '' && now - shown_at > OPEN_SHIFT_GUARD_MS;
}

export function OpenShiftScreen({ staff, onOpen, onLogout }: OpenShiftScreenProps) {
  const { pick_text, pick } = use_text();
  const [text, set_text] = useState('');
  const [failed, set_failed] = useState<Bilingual | null>(null);
  // An Enter carried over from the PIN entry must not open the shift with an empty drawer.
  const [shown_at] = useState(() => performance.now());
  const running = useRef(false);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (running.current || !can_open_shift(text, shown_at, performance.now())) return;
    running.current = true;
    set_failed(null);
    try {
      await onOpen(parse_amount_text(text));
    } catch (e) {
      set_failed(failure_text(e, NOT_OPENED));
    } finally {
      running.current = false;
    }
  }

  return (
    <div className="center">
      <form className="card narrow" onSubmit={submit}>
        <h1>{pick_text('افتح الشيفت', 'Open the shift')}</h1>
        <p>
          {pick_text(
            `أهلًا ${staff.name}. عدّ الفلوس اللي في الدرج دلوقتي واكتبها.`,
            `Hi ${staff.name}. Count the cash in the drawer now and enter it.`,
          )}
        </p>
        <label htmlFor="opening-cash">{pick_text('الفلوس في الدرج (ج)', 'Cash in drawer (EGP)')}</label>
        <input
          id="opening-cash"
          className="big"
          inputMode="decimal"
          dir="ltr"
          placeholder="0"
          autoFocus
          autoComplete="off"
          value={text}
          onChange={(e) => set_text(e.target.value)}
        />
        {failed && (
          <div className="err" role="alert">
            {pick(failed)}
          </div>
        )}
        <button type="submit" className="primary" disabled={text.trim() === ''}>
          {pick_text('ابدأ الشيفت', 'Start shift')}
        </button>
        <button type="button" className="ghost" onClick={onLogout}>
          {pick_text('خروج', 'Sign out')}
        </button>
      </form>
    </div>
  );
}

import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { Catalog, Shift, Staff } from '../records';
import type { Bilingual } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { Keypad } from './Keypad';
import { raise_click_shield } from '../../shared/click_shield';
import { record_failure, record_success, wait_left, type PinAttempts } from './pin_guard';
import { load_pin_attempts, save_pin_attempts } from './pin_attempts';
import { check_sign_in, pin_after_key, pin_field_text, role_label } from './screen_rules';

export interface StaffLoginProps {
  cat: Catalog;
  shift: Shift | null;
  onLogin: (staff: Staff) => void;
  onBack?: () => void;
  title?: string;
}

/** The one staff sign-in: pick a name, enter the PIN. */
export function StaffLogin({ cat, shift, onLogin, onBack, title }: StaffLoginProps) {
  const { lang, pick_text, pick, format_number } = use_text();
  const [selected, set_selected] = useState<Staff | null>(null);
  const [pin, set_pin] = useState('');
  const [error, set_error] = useState<Bilingual | null>(null);
  // An attempt whose hash arrives after "Back" or a new attempt is dropped.
  const attempt = useRef(0);
  // Wrong PINs in a row per person; after a few, the keypad waits (see pin_guard).
  const [attempts, set_attempts] = useState<PinAttempts>({});
  const [now, set_now] = useState(() => Date.now());
  const left = selected ? wait_left(attempts, selected.id, now) : 0;

  useEffect(() => {
    let live = true;
    void load_pin_attempts().then((a) => {
      if (live) {
        set_attempts(a);
        set_now(Date.now());
      }
    });
    return () => {
      live = false;
    };
  }, [selected]);

  // The wait counts down on the keypad, second by second; then the PIN field takes keys again.
  const pin_ref = useRef<HTMLInputElement>(null);
  const waiting = left > 0;
  useEffect(() => {
    if (!waiting) pin_ref.current?.focus();
  }, [waiting]);
  useEffect(() => {
    if (left <= 0) return;
    const timer = setInterval(() => set_now(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [left]);
  const staff = cat.staff ?? [];
  const tenant_name = cat.tenant?.name ?? '';

  if (staff.length === 0) {
    return (
      <div className="center">
        <div className="card narrow">
          <h1>
            <bdi>{tenant_name}</bdi>
          </h1>
          <p className="muted">
            {pick_text(
              'مفيش كاشيرات لسه. ضيفهم من لوحة تافرين ← برنامج الكمبيوتر ← الكاشيرات، وبعدين دوس «تحديث».',
              'No cashiers yet. Add them in the Tavrin dashboard → Tavrin for Windows → Cashiers, then press “Refresh”.',
            )}
          </p>
          <button type="button" onClick={() => window.location.reload()}>
            {pick_text('تحديث', 'Refresh')}
          </button>
        </div>
      </div>
    );
  }

  async function sign_in(who: Staff, entered: string) {
    const mine = ++attempt.current;
    const before = await load_pin_attempts();
    if (wait_left(before, who.id, Date.now()) > 0) {
      // still waiting: the PIN is not even tried
      if (mine !== attempt.current) return;
      set_attempts(before);
      set_now(Date.now());
      set_pin('');
      return;
    }
    const result = await check_sign_in(cat.tenant?.id ?? '', who, entered, shift);
    if (mine !== attempt.current) return;
    const wrong = !result.ok && result.wrong_pin === true;
    const after = wrong ? record_failure(before, who.id, Date.now()) : record_success(before, who.id);
    if (after !== before) await save_pin_attempts(after);
    set_attempts(after);
    set_now(Date.now());
    if (result.ok) {
      onLogin(who);
      return;
    }
    set_error(result.error);
    set_pin('');
  }

  function on_key(key: string) {
    if (!selected || left > 0) return;
    if (key === '⏎') void sign_in(selected, pin);
    else set_pin((p) => pin_after_key(p, key));
  }

  function on_submit(e: FormEvent) {
    e.preventDefault();
    if (selected && left <= 0) void sign_in(selected, pin);
  }

  function back() {
    attempt.current++;
    set_selected(null);
    set_pin('');
    set_error(null);
  }

  return (
    <div className="center">
      <div className="card narrow login">
        <h1>
          <bdi>{title ?? tenant_name}</bdi>
        </h1>
        <div className="muted">
          <bdi>{cat.device?.name ?? ''}</bdi>
          {shift && (
            <>
              {' · ' + pick_text('شيفت مفتوح', 'Open shift') + ': '}
              <bdi>{shift.staff_name}</bdi>
            </>
          )}
        </div>
        {!selected ? (
          <>
            <div className="grid2">
              {staff.map((s) => (
                <button
                  key={s.id}
                  type="button"
                  className="tile"
                  onClick={() => {
                    set_selected(s);
                    // the keypad now lies under the pointer: a double click picks, and types nothing
                    raise_click_shield();
                  }}
                >
                  <b dir="auto">{s.name}</b>
                  <span className="muted small">{role_label(s.role, lang)}</span>
                </button>
              ))}
            </div>
            {onBack && (
              <button type="button" className="ghost" onClick={onBack}>
                {pick_text('الرئيسية', 'Home')}
              </button>
            )}
          </>
        ) : (
          <form className="pin-form" onSubmit={on_submit}>
            <div>
              <b>
                <bdi>{selected.name}</bdi>
              </b>{' '}
              — {pick_text('اكتب الـPIN', 'enter your PIN')}
            </div>
            <input
              type="password"
              className="big code"
              inputMode="numeric"
              dir="ltr"
              autoComplete="off"
              autoFocus
              aria-label="PIN"
              ref={pin_ref}
              value={pin}
              // The rule cuts to 8 digits after reading them; a maxLength would cut blanks and all.
              disabled={left > 0}
              onChange={(e) => set_pin(pin_field_text(e.target.value))}
            />
            {left > 0 && (
              <div className="muted pin-wait" role="status">
                {pick_text(
                  `الـPIN اتكتب غلط كذا مرة. استنى ${format_number(Math.ceil(left / 1000))} ثانية.`,
                  `Too many wrong PINs. Wait ${format_number(Math.ceil(left / 1000))} s.`,
                )}
              </div>
            )}
            <Keypad onKey={on_key} disabled={left > 0} />
            {error && (
              <div className="err" role="alert">
                {pick(error)}
              </div>
            )}
            <button type="button" className="ghost" onClick={back}>
              {pick_text('رجوع', 'Back')}
            </button>
          </form>
        )}
      </div>
    </div>
  );
}

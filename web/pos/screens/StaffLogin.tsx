import { useRef, useState, type FormEvent } from 'react';
import type { Catalog, Shift, Staff } from '../records';
import type { Bilingual } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { Keypad } from './Keypad';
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
  const { lang, pick_text, pick } = use_text();
  const [selected, set_selected] = useState<Staff | null>(null);
  const [pin, set_pin] = useState('');
  const [error, set_error] = useState<Bilingual | null>(null);
  // An attempt whose hash arrives after "Back" or a new attempt is dropped.
  const attempt = useRef(0);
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
    const result = await check_sign_in(cat.tenant?.id ?? '', who, entered, shift);
    if (mine !== attempt.current) return;
    if (result.ok) {
      onLogin(who);
      return;
    }
    set_error(result.error);
    set_pin('');
  }

  function on_key(key: string) {
    if (!selected) return;
    if (key === '⏎') void sign_in(selected, pin);
    else set_pin((p) => pin_after_key(p, key));
  }

  function on_submit(e: FormEvent) {
    e.preventDefault();
    if (selected) void sign_in(selected, pin);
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
                <button key={s.id} type="button" className="tile" onClick={() => set_selected(s)}>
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
              value={pin}
              // The rule cuts to 8 digits after reading them; a maxLength would cut blanks and all.
              onChange={(e) => set_pin(pin_field_text(e.target.value))}
            />
            <Keypad onKey={on_key} />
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

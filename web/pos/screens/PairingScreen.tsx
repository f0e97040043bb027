import { useState, type FormEvent } from 'react';
import { pair_device } from '../backend';
import type { Bilingual } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { LanguageToggle } from './LanguageToggle';
import { can_pair, pairing_error_text, pairing_field_text } from './screen_rules';

export function PairingScreen({ onDone }: { onDone: () => void }) {
  const { pick_text, pick } = use_text();
  const [code, set_code] = useState('');
  // Kept as the pair, so the language toggle above it also switches the error.
  const [error, set_error] = useState<Bilingual | null>(null);
  const [busy, set_busy] = useState(false);
  const enabled = can_pair(code, busy);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!enabled) return;
    set_busy(true);
    set_error(null);
    try {
      // Sent as typed (upper-cased), dash included.
      await pair_device(code);
      onDone();
    } catch (err) {
      set_error(pairing_error_text(err));
    } finally {
      set_busy(false);
    }
  }

  return (
    <div className="center">
      <form className="card narrow pair" onSubmit={submit}>
        <img src="/tavrin-mark.svg" width={48} height={48} alt="" className="mark" />
        <div className="card-tools">
          <LanguageToggle />
        </div>
        <h1>{pick_text('تافرين للويندوز', 'Tavrin for Windows')}</h1>
        <p className="muted">
          {pick_text(
            'من لوحة تافرين افتح «برنامج الكمبيوتر» ← «ضيف جهاز»، واكتب الكود اللي هيظهرلك.',
            'In the Tavrin dashboard open “Tavrin for Windows” → “Add device”, and enter the code it shows.',
          )}
        </p>
        <label htmlFor="pair-code">{pick_text('كود الربط', 'Pairing code')}</label>
        <input
          id="pair-code"
          className="big code"
          dir="ltr"
          value={code}
          placeholder="ABCD-EFGH"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="characters"
          spellCheck={false}
          autoFocus
          // No maxLength: the browser would cut a pasted code before it is trimmed.
          onChange={(e) => set_code(pairing_field_text(e.target.value))}
        />
        {error && (
          <div className="err" role="alert">
            {pick(error)}
          </div>
        )}
        <button type="submit" className="primary" disabled={!enabled}>
          {busy ? pick_text('لحظة…', 'One moment…') : pick_text('اربط الجهاز', 'Pair this device')}
        </button>
      </form>
    </div>
  );
}

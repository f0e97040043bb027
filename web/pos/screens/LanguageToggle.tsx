import { useState } from 'react';
import { get_lang, pick_text } from '../../shared/i18n';
import { switch_lang } from '../../shared/lang_sync';

/** Shows the other language's name; a press stores it and redraws every window in it. */
export function LanguageToggle() {
  const [busy, set_busy] = useState(false);
  const other = get_lang() === 'en' ? 'ar' : 'en';
  return (
    <button
      type="button"
      className="ghost sm lang"
      disabled={busy}
      onClick={() => {
        set_busy(true);
        switch_lang(other)
          .catch(() => {
            // the language stays as it was when it cannot be stored
          })
          .finally(() => set_busy(false));
      }}
    >
      {pick_text('English', 'العربية')}
    </button>
  );
}

import { useState } from 'react';
import { apply_lang } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { switch_lang } from '../../shared/lang_sync';

/** Shows the other language's name; a press stores it and redraws every window in it. */
export function LanguageToggle() {
  const [busy, set_busy] = useState(false);
  const { lang: current, pick_text } = use_text();
  const other = current === 'en' ? 'ar' : 'en';
  return (
    <button
      type="button"
      className="ghost sm lang"
      disabled={busy}
      onClick={() => {
        set_busy(true);
        switch_lang(other)
          .catch(() => {
            // Not stored, so not switched: the page goes back to the language its texts show.
            apply_lang(current);
          })
          .finally(() => set_busy(false));
      }}
    >
      {pick_text('English', 'العربية')}
    </button>
  );
}

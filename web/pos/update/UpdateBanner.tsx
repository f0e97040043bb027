// The bar at the top of the point-of-sale window that offers a newer version. It asks the
// framework on a schedule for the page's whole life and shows nothing until something is offered.
import { useEffect, useRef, useState } from 'react';
import type { Bilingual } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { failure_text } from '../../shared/failure';
import { check_for_update, install_update, type UpdateInfo } from '../../shared/updater';
import './update_banner.css';

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;

export const UPDATE_FAILED: Bilingual = {
  ar: 'التحديث موصلش. جرّب تاني بعد شوية.',
  en: "The update didn't finish. Try again in a bit.",
};

export interface UpdateBannerProps {
  /** The updater; replaced in tests. */
  check?: () => Promise<UpdateInfo | null>;
  install?: (update: UpdateInfo, on_percent: (percent: number | null) => void) => Promise<void>;
}

export function UpdateBanner({ check = check_for_update, install = install_update }: UpdateBannerProps) {
  const { lang, pick, pick_text } = use_text();
  const [update, set_update] = useState<UpdateInfo | null>(null);
  const [installing, set_installing] = useState(false);
  const [percent, set_percent] = useState<number | null>(null);
  const [error, set_error] = useState<Bilingual | null>(null);
  const [dismissed, set_dismissed] = useState(false);
  // The latest check, so the schedule starts once however often the entry redraws.
  const check_ref = useRef(check);
  useEffect(() => {
    check_ref.current = check;
  });

  useEffect(() => {
    let live = true;
    // An answer of none (or a failed check) keeps the update found before.
    const run = () => {
      check_ref.current().then(
        (found) => {
          if (live && found) set_update(found);
        },
        () => {},
      );
    };
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      run();
      every = setInterval(run, CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      live = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  if (!update || dismissed) return null;

  async function update_now(offered: UpdateInfo) {
    set_installing(true);
    set_error(null);
    set_percent(null);
    try {
      await install(offered, set_percent);
      // the program restarts: this page ends here
    } catch (e) {
      set_installing(false);
      set_error(failure_text(e, UPDATE_FAILED, {}));
    }
  }

  // The percent is written with Latin digits in both languages.
  const shown = percent === null ? null : String(percent);
  const message = installing
    ? lang === 'ar'
      ? 'بننزّل النسخة الجديدة' + (shown === null ? '' : ' ' + shown + '٪') + '… البرنامج هيفتح تاني لوحده.'
      : 'Downloading the new version ' +
        (shown === null ? '' : ' ' + shown + '%') +
        '… Tavrin will reopen on its own.'
    : pick_text(
        'فيه نسخة جديدة من تافرين (' + update.version + '). المبيعات محفوظة على الجهاز ومش هتضيع.',
        'A new Tavrin version is available (' + update.version + '). Your sales are saved on this device.',
      );

  return (
    <div className="update-bar" role="status">
      <span className="update-text">
        {message}
        {!installing && error && (
          <>
            {' '}
            <b className="err">{pick(error)}</b>
          </>
        )}
      </span>
      {!installing && (
        <div className="update-actions">
          <button type="button" className="primary sm" onClick={() => void update_now(update)}>
            {pick_text('حدّث دلوقتي', 'Update now')}
          </button>
          <button type="button" className="sm" onClick={() => set_dismissed(true)}>
            {pick_text('بعدين', 'Later')}
          </button>
        </div>
      )}
    </div>
  );
}

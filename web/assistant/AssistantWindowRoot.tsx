import { useEffect, useState } from 'react';
import { read_device_token } from '../shared/data/backend';
import { kv_get } from '../shared/data/store';
import { is_catalog } from '../shared/data/catalog';
import { use_text } from '../shared/lang_context';
import { invoke } from '../shared/bridge';

type RootState = 'loading' | 'panel' | 'hint';

function close_window(): void {
  invoke('plugin:window|close').catch(() => window.close());
}

/** The root of the "assist" window: the pairing hint until the assistant panel is built here. */
export function AssistantWindowRoot() {
  // Redraws on a language switch in this or the other window (see shared/lang_sync).
  const { pick_text } = use_text();
  const [state, set_state] = useState<RootState>('loading');

  useEffect(() => {
    let alive = true;
    (async () => {
      const token = await read_device_token();
      const cat = token ? await kv_get('catalog') : undefined;
      return is_catalog(cat) ? 'panel' : 'hint';
    })()
      .catch((): RootState => 'hint')
      .then((s) => {
        if (alive) set_state(s);
      });
    return () => {
      alive = false;
    };
  }, []);

  if (state === 'loading') {
    return (
      <div className="center">
        <p className="muted">{pick_text('لحظة…', 'One moment…')}</p>
      </div>
    );
  }
  if (state === 'panel') {
    return (
      <div className="center">
        <div className="card narrow center-text">
          <h2>{pick_text('مساعد تافرين', 'Tavrin assistant')}</h2>
          <p className="muted">{pick_text('الجزء ده جاي قريب.', 'This part is coming soon.')}</p>
          <button type="button" className="ghost" onClick={close_window}>
            {pick_text('قفل', 'Close')}
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="center">
      <div className="card narrow center-text">
        <p>
          {pick_text(
            'اربط الجهاز الأول من شاشة البرنامج الرئيسية.',
            'Pair this device first from the main app screen.',
          )}
        </p>
        <button type="button" className="ghost" onClick={close_window}>
          {pick_text('قفل', 'Close')}
        </button>
      </div>
    </div>
  );
}

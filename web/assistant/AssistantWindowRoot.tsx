import { useEffect, useState, type ComponentType } from 'react';
import { read_device_token } from '../shared/data/backend';
import { kv_get } from '../shared/data/store';
import { is_catalog, type Catalog } from '../shared/data/catalog';
import { use_text } from '../shared/lang_context';
import { invoke } from '../shared/bridge';
import { TaskCard, type SignInProps } from './TaskCard';

type RootState = { kind: 'loading' } | { kind: 'panel'; cat: Catalog } | { kind: 'hint' };

function close_window(): void {
  invoke('plugin:window|close').catch(() => window.close());
}

export interface AssistantWindowRootProps {
  /** The staff sign-in of the point of sale (the app entry hands it in). */
  SignIn: ComponentType<SignInProps>;
}

/** The root of the "assist" window: the task card for a paired device, else the pairing hint. */
export function AssistantWindowRoot({ SignIn }: AssistantWindowRootProps) {
  // Redraws on a language switch in this or the other window (see shared/lang_sync).
  const { pick_text } = use_text();
  const [state, set_state] = useState<RootState>({ kind: 'loading' });

  useEffect(() => {
    let alive = true;
    (async (): Promise<RootState> => {
      const token = await read_device_token();
      const cat = token ? await kv_get('catalog') : undefined;
      return is_catalog(cat) ? { kind: 'panel', cat } : { kind: 'hint' };
    })()
      .catch((): RootState => ({ kind: 'hint' }))
      .then((s) => {
        if (alive) set_state(s);
      });
    return () => {
      alive = false;
    };
  }, []);

  if (state.kind === 'loading') {
    return (
      <div className="center">
        <p className="muted">{pick_text('لحظة…', 'One moment…')}</p>
      </div>
    );
  }
  if (state.kind === 'panel') {
    return (
      <TaskCard cat={state.cat} SignIn={SignIn} standalone onHome={close_window} onUnpaired={close_window} />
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

import { useEffect, useState, type ComponentType } from 'react';
import { read_device_token } from '../shared/data/backend';
import { kv_get } from '../shared/data/store';
import { is_catalog, type Catalog } from '../shared/data/catalog';
import { use_text } from '../shared/lang_context';
import { invoke } from '../shared/bridge';
import { AssistantPanel, type SignInProps } from './AssistantPanel';

type RootState = { kind: 'loading' } | { kind: 'panel'; cat: Catalog } | { kind: 'hint' };

async function read_root_state(): Promise<RootState> {
  try {
    const token = await read_device_token();
    const cat = token ? await kv_get('catalog') : undefined;
    return is_catalog(cat) ? { kind: 'panel', cat } : { kind: 'hint' };
  } catch {
    return { kind: 'hint' };
  }
}

function close_window(): void {
  invoke('plugin:window|close').catch(() => window.close());
}

export interface AssistantWindowRootProps {
  /** The staff sign-in of the point of sale (the app entry hands it in). */
  SignIn: ComponentType<SignInProps>;
}

/** The root of the "assist" window: the assistant for a paired device, else the pairing hint. */
export function AssistantWindowRoot({ SignIn }: AssistantWindowRootProps) {
  // Redraws on a language switch in this or the other window (see shared/lang_sync).
  const { pick_text } = use_text();
  const [state, set_state] = useState<RootState>({ kind: 'loading' });

  useEffect(() => {
    let alive = true;
    void read_root_state().then((s) => {
      if (alive) set_state(s);
    });
    return () => {
      alive = false;
    };
  }, []);

  // A window opened before pairing is only raised afterwards, never loaded again: while the hint
  // shows, look again each time the window comes to the front.
  const hint = state.kind === 'hint';
  useEffect(() => {
    if (!hint) return;
    let alive = true;
    const read = () => {
      if (document.visibilityState === 'hidden') return;
      void read_root_state().then((s) => {
        if (alive && s.kind === 'panel') set_state(s);
      });
    };
    window.addEventListener('focus', read);
    document.addEventListener('visibilitychange', read);
    return () => {
      alive = false;
      window.removeEventListener('focus', read);
      document.removeEventListener('visibilitychange', read);
    };
  }, [hint]);

  if (state.kind === 'loading') {
    return (
      <div className="center">
        <p className="muted">{pick_text('لحظة…', 'One moment…')}</p>
      </div>
    );
  }
  if (state.kind === 'panel') {
    return (
      <AssistantPanel
        cat={state.cat}
        SignIn={SignIn}
        standalone
        onHome={close_window}
        onUnpaired={close_window}
      />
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

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentType,
  type ReactNode,
} from 'react';
import type { Catalog, Shift, Staff } from '../records';
import { read_catalog } from '../records';
import { fetch_catalog, forget_device_token, read_device_token } from '../backend';
import { push_outbox_outcome } from '../sync';
import { count_outbox, kv_get, kv_put } from '../../shared/data/store';
import type { Message } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { new_uuid } from '../../shared/format';
import { invoke, is_in_shell } from '../../shared/bridge';
import { set_receipt_settings } from '../print';
import { ScreenBoundary } from '../../shared/error_boundary';
import { HomeScreen, OpenShiftScreen, PairingScreen, StaffLogin } from '../screens';
import { AssistantPanel, type AssistantScreenProps } from './placeholders';
import { lazy_screen } from '../../shared/lazy_screen';
import { store_new_shift, type OpenShiftDeps } from './open_shift';
import { raise_click_shield } from '../../shared/click_shield';
import {
  CATALOG_PERIOD_MS,
  fetch_data_url,
  home_pick_target,
  is_unpaired,
  make_sync_routine,
  receipt_settings_for,
  SYNC_PERIOD_MS,
  TOAST_MS,
  UNPAIRED_TOAST,
  unpair_after,
  unpaired_error,
  view_of,
  type HomePick,
  type Screen,
} from './shell_rules';

// The sell screen (with its dialogs) and the kitchen display load when first shown: a start parses
// only the pairing, home and sign-in screens. The sell screen starts loading at the sign-in; a
// screen still loading shows the bare background for the moment it takes.
const LOADING = <div className="center" aria-busy="true" />;
const SellScreen = lazy_screen(() => import('../sell/SellScreen').then((m) => m.SellScreen), LOADING);
const KitchenScreen = lazy_screen(
  () => import('../kitchen/KitchenScreen').then((m) => m.KitchenScreen),
  LOADING,
);

const SHIFT_DEPS: OpenShiftDeps = { new_uuid, now: () => new Date().toISOString() };

function platform_online(): boolean {
  return typeof navigator === 'undefined' ? true : navigator.onLine !== false;
}

function Toast({ message }: { message: Message }) {
  const { show } = use_text();
  return (
    <div className="toast" role="status">
      {show(message)}
    </div>
  );
}

function Centred({ text }: { text: string }) {
  return (
    <div className="center">
      <p className="muted center-text">{text}</p>
    </div>
  );
}

export interface AppShellProps {
  /** The assistant shown inside this window when its own window cannot open (or in a browser). */
  Assistant?: ComponentType<AssistantScreenProps>;
}

/** The root of the point-of-sale window: shared state, the screen-state machine and the timers. */
export function AppShell({ Assistant = AssistantPanel }: AppShellProps = {}) {
  const { pick_text } = use_text();
  const [screen, set_screen] = useState<Screen>('loading');
  const [cat, set_cat_state] = useState<Catalog | null>(null);
  // Entries of the stored catalogue that the reader left out; a manager sees the count.
  const [left_out, set_left_out] = useState(0);
  const [staff, set_staff] = useState<Staff | null>(null);
  const [shift, set_shift_state] = useState<Shift | null>(null);
  const [online, set_online] = useState(platform_online);
  const [pending, set_pending] = useState(0);
  // Kept as given (a pair for most), so a language switch also switches a toast on show.
  const [toast, set_toast] = useState<Message | null>(null);

  const shift_ref = useRef<Shift | null>(null);
  const toast_timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settings_seq = useRef(0);

  const set_shift = useCallback((s: Shift | null) => {
    shift_ref.current = s;
    set_shift_state(s);
  }, []);

  const flash = useCallback((text: Message) => {
    set_toast(text);
    if (toast_timer.current) clearTimeout(toast_timer.current);
    toast_timer.current = setTimeout(() => {
      toast_timer.current = null;
      set_toast(null);
    }, TOAST_MS);
  }, []);

  const handle_error = useCallback(
    (e: unknown) => {
      if (!is_unpaired(e)) return;
      // Only the token goes: catalogue, staff, shift and outbox stay for the next pairing.
      void unpair_after(e, forget_device_token).then((unpaired) => {
        if (!unpaired) return;
        set_screen('pair');
        flash(UNPAIRED_TOAST);
      });
    },
    [flash, set_screen],
  );

  // Every catalogue reaches the screens through the reader; an answer it cannot read changes nothing.
  const set_cat = useCallback((answer: unknown) => {
    const read = read_catalog(answer);
    if (!read) return;
    const c = read.cat;
    set_cat_state(c);
    set_left_out(read.left_out);
    // At once without the cached logo (the printer can load it from its URL), then with it.
    set_receipt_settings(c.receipt ? { ...c.receipt, logo_data: null } : null);
    const seq = ++settings_seq.current;
    receipt_settings_for(c, { kv_get, kv_put, fetch_data_url })
      .then((s) => {
        if (seq === settings_seq.current) set_receipt_settings(s);
      })
      .catch(() => {
        // the printer keeps the settings it had
      });
  }, []);

  const load_catalog = useCallback(() => {
    fetch_catalog()
      .then((c) => {
        if (c) set_cat(c);
      })
      .catch(handle_error);
  }, [set_cat, handle_error]);

  const sync = useCallback(
    () =>
      make_sync_routine({
        push: push_outbox_outcome,
        count: count_outbox,
        set_pending,
        set_online,
        on_error: handle_error,
      })(),
    [handle_error],
  );

  // Start, timers and listeners: once for the page's lifetime.
  useEffect(() => {
    let alive = true;
    void (async () => {
      const token = await read_device_token().catch(() => null);
      if (!alive) return;
      if (!token) {
        set_screen('pair');
        return;
      }
      const [stored_cat, stored_shift] = await Promise.all([
        kv_get('catalog').catch(() => undefined),
        kv_get<Shift>('shift').catch(() => undefined),
      ]);
      if (!alive) return;
      if (stored_cat !== undefined) set_cat(stored_cat);
      if (stored_shift) set_shift(stored_shift);
      set_screen('home');
      load_catalog();
    })();

    void sync();
    const sync_timer = setInterval(() => void sync(), SYNC_PERIOD_MS);
    const catalog_timer = setInterval(load_catalog, CATALOG_PERIOD_MS);
    const on_online = () => {
      set_online(true);
      void sync();
    };
    const on_offline = () => set_online(false);
    window.addEventListener('online', on_online);
    window.addEventListener('offline', on_offline);
    return () => {
      alive = false;
      clearInterval(sync_timer);
      clearInterval(catalog_timer);
      window.removeEventListener('online', on_online);
      window.removeEventListener('offline', on_offline);
      if (toast_timer.current) clearTimeout(toast_timer.current);
    };
  }, [sync, load_catalog, set_cat, set_shift]);

  // One opening at a time: a second submit while the first is being written is ignored, so one
  // impatient click never stores and queues two shifts.
  const opening = useRef(false);
  const open_shift = useCallback(
    async (who: Staff, opening_cash: number) => {
      if (opening.current || shift_ref.current) return;
      opening.current = true;
      try {
        const s = await store_new_shift(who, opening_cash, SHIFT_DEPS);
        set_shift(s);
        set_screen('sell');
        void sync();
      } finally {
        opening.current = false;
      }
    },
    [set_shift, sync],
  );

  function on_paired() {
    // The token is stored: the device is paired even if the catalogue cannot be loaded now. The
    // loading text shows until a load succeeds (now, or on the catalogue timer).
    set_cat_state(null);
    set_screen('home');
    load_catalog();
  }

  function on_pick(pick_: HomePick) {
    const target = home_pick_target(pick_, { staff, shift }, is_in_shell());
    if (target !== 'window') {
      set_screen(target);
      return;
    }
    invoke('open_assistant').catch(() => set_screen('assist'));
  }

  const view = view_of({ screen, cat, staff, shift });
  // A new view gets a fresh boundary; a screen that fails shows the error with a way home.
  // (Before pairing there is no home: the pairing screen is drawn again.)
  const boxed = (content: ReactNode) => (
    <ScreenBoundary key={view} onHome={() => set_screen(view === 'pair' ? 'pair' : 'home')}>
      {content}
    </ScreenBoundary>
  );
  // A new screen under the pointer: the rest of a double click on the last one acts no further.
  // Raised in the commit itself: an effect runs a task later, and a click can come in between.
  useLayoutEffect(() => raise_click_shield(), [view]);
  // The sell screen comes after the sign-in: its code loads while the PIN is typed.
  useEffect(() => {
    if (view === 'login' || view === 'open') void SellScreen.preload();
  }, [view]);
  switch (view) {
    case 'loading':
      return boxed(<Centred text={pick_text('لحظة…', 'One moment…')} />);
    case 'pair':
      return boxed(
        <>
          <PairingScreen onDone={on_paired} />
          {toast && <Toast message={toast} />}
        </>,
      );
    case 'no_catalog':
      return boxed(
        <Centred
          text={pick_text(
            'بنحمّل المنتجات… لازم نت أول مرة بس.',
            'Loading products… internet is needed the first time only.',
          )}
        />,
      );
  }
  // Every view below has a catalogue (view_of shows the loading text without one).
  const c = cat as Catalog;
  switch (view) {
    case 'home':
      return boxed(<HomeScreen cat={c} shift={shift} onPick={on_pick} />);
    case 'kitchen':
      return boxed(<KitchenScreen cat={c} onHome={() => set_screen('home')} />);
    case 'assist':
      return boxed(
        <Assistant
          cat={c}
          onHome={() => set_screen('home')}
          onUnpaired={() => handle_error(unpaired_error())}
        />,
      );
    case 'login':
      return boxed(
        <StaffLogin
          cat={c}
          shift={shift}
          onBack={() => set_screen('home')}
          onLogin={(s) => {
            set_staff(s);
            set_screen(shift_ref.current ? 'sell' : 'open');
          }}
        />,
      );
    case 'open':
      return boxed(
        <OpenShiftScreen
          staff={staff as Staff}
          onOpen={(cash) => (staff ? open_shift(staff, cash) : null)}
          onLogout={() => {
            set_staff(null);
            set_screen('login');
          }}
        />,
      );
    default:
      return boxed(
        <SellScreen
          cat={c}
          staff={staff as Staff}
          shift={shift as Shift}
          online={online}
          pending={pending}
          toast={toast}
          left_out={left_out}
          flash={flash}
          sync={sync}
          onLogout={() => {
            set_staff(null);
            set_screen('login');
          }}
          onShiftClosed={() => {
            // the dialog queued the closed shift and forgot the open one in one transaction
            set_shift(null);
            set_staff(null);
            set_screen('login');
            void sync();
          }}
        />,
      );
  }
}

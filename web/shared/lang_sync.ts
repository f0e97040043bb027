// A language switch reaches every open window at once. The page event "tavrin-lang" redraws the
// window that switched; inside the desktop shell the switch also travels through the bridge to
// every window, and the others read the stored language again (both windows share the store).
// In a plain browser there is one window: only the page event.
import { emit, is_in_shell, listen } from './bridge';
import { kv_get } from './data/store';
import { apply_lang, as_lang, get_lang, LANG_EVENT, send_lang_event, set_lang, type Lang } from './i18n';

/** Tells this page's own echo from another window's switch. */
const PAGE_ID = Math.random().toString(36).slice(2) + Date.now().toString(36);

let started = false;
let relaying = false;
let stop_listening: (() => void) | null = null;

function on_page_event(): void {
  // A redraw caused by another window's switch is not sent on again.
  if (relaying || !is_in_shell()) return;
  emit(LANG_EVENT, { from: PAGE_ID }).catch(() => {
    // the other window reads the stored language when it loads next
  });
}

async function on_bridge_event(payload: unknown): Promise<void> {
  const from =
    typeof payload === 'object' && payload !== null ? (payload as { from?: unknown }).from : undefined;
  if (from === PAGE_ID) return;
  const before = get_lang();
  let stored: unknown;
  try {
    stored = await kv_get('lang');
  } catch {
    // a store that cannot be read leaves this window in its language
    return;
  }
  // A switch made here while the store was read is the newer choice: keep it.
  if (get_lang() !== before) return;
  const now = as_lang(stored);
  if (now === before) return;
  apply_lang(now);
  // Only this redraw is not sent on; a switch made here later still reaches the others.
  relaying = true;
  try {
    send_lang_event();
  } finally {
    relaying = false;
  }
}

/** Starts the cross-window language switch for this page; later calls do nothing. */
export function start_lang_sync(): void {
  if (started || typeof window === 'undefined') return;
  started = true;
  window.addEventListener(LANG_EVENT, on_page_event);
  stop_listening = listen(LANG_EVENT, (payload) => void on_bridge_event(payload));
}

/** For tests: removes the listeners so that the next start begins afresh. */
export function stop_lang_sync(): void {
  if (!started) return;
  started = false;
  window.removeEventListener(LANG_EVENT, on_page_event);
  stop_listening?.();
  stop_listening = null;
}

/** Switches the language of this window and, through the page event, of every other window. */
export async function switch_lang(lang: Lang): Promise<void> {
  await set_lang(lang);
}

// The decisions of the App shell, away from React: which screen shows, where a home pick leads,
// what the sync routine does with its outcome, and the 401 rule.
import type { Catalog, ReceiptLogoCache, ReceiptSettings, Shift, Staff } from '../records';
import { is_pos_error, PosError } from '../backend';
import type { PushOutcome } from '../sync';
import { UNPAIRED_TEXT } from '../../shared/failure';

export type Screen = 'loading' | 'pair' | 'home' | 'login' | 'open' | 'sell' | 'kitchen' | 'assist';

/** What is drawn: a screen, or the loading-products text when there is no catalogue yet. */
export type View = Screen | 'no_catalog';

export type HomePick = 'cashier' | 'assistant' | 'kitchen';

export const SYNC_PERIOD_MS = 20_000;
export const CATALOG_PERIOD_MS = 300_000;
export const TOAST_MS = 3_500;
export const CASHIER_DISCOUNT_LIMIT = 0.1;

export const UNPAIRED_TOAST = UNPAIRED_TEXT;

export interface ShellState {
  screen: Screen;
  cat: Catalog | null;
  staff: Staff | null;
  shift: Shift | null;
}

/** The first rule that holds wins. */
export function view_of(s: ShellState): View {
  if (s.screen === 'loading') return 'loading';
  if (s.screen === 'pair') return 'pair';
  if (!s.cat) return 'no_catalog';
  if (s.screen === 'home' || s.screen === 'kitchen' || s.screen === 'assist') return s.screen;
  if (s.screen === 'login' || !s.staff) return 'login';
  if (s.screen === 'open' || !s.shift) return 'open';
  return 'sell';
}

/** Where "cashier" leads: selling needs both a staff member and an open shift. */
export function cashier_screen(staff: Staff | null, shift: Shift | null): Screen {
  if (!staff) return 'login';
  return shift ? 'sell' : 'open';
}

/** The screen after a home pick; 'window' means: open the separate assistant window first. */
export function home_pick_target(
  pick: HomePick,
  s: Pick<ShellState, 'staff' | 'shift'>,
  in_shell: boolean,
): Screen | 'window' {
  if (pick === 'assistant') return in_shell ? 'window' : 'assist';
  if (pick === 'kitchen') return 'kitchen';
  return cashier_screen(s.staff, s.shift);
}

export function is_unpaired(e: unknown): boolean {
  return is_pos_error(e) && e.status === 401;
}

/**
 * The 401 rule: a refusal that means the device was unpaired forgets the token (through `forget`,
 * which deletes it only while it is still the one the refused request carried) and resolves true
 * when the shell should go back to pairing. A refusal of a token already replaced by a new pairing
 * changes nothing. When the store cannot tell, the shell goes to pairing all the same: the next
 * answer of the backend tells again.
 */
export async function unpair_after(
  e: unknown,
  forget: (sent: string | null | undefined) => Promise<boolean>,
): Promise<boolean> {
  if (!is_unpaired(e)) return false;
  try {
    return await forget((e as PosError).token);
  } catch {
    return true;
  }
}

/** The in-page assistant's report that the device is no longer paired. */
export function unpaired_error(): PosError {
  return new PosError(401, 'unauthorized');
}

export interface SyncDeps {
  push: () => Promise<PushOutcome>;
  count: () => Promise<number>;
  set_pending: (n: number) => void;
  set_online: (on: boolean) => void;
  on_error: (e: unknown) => void;
}

/**
 * The sync routine. Online goes on only when the push reached the backend: a run that sent
 * nothing (no token, empty outbox, another upload running) tells nothing about the network.
 * A refusal of the backend (PosError) leaves online as it was; any other failure clears it.
 */
export function make_sync_routine(deps: SyncDeps): () => Promise<void> {
  return async () => {
    try {
      const outcome = await deps.push();
      deps.set_pending(outcome.left);
      if (outcome.reached) deps.set_online(true);
    } catch (e) {
      try {
        deps.set_pending(await deps.count());
      } catch {
        // the count stays as it was shown
      }
      if (!is_pos_error(e)) deps.set_online(false);
      deps.on_error(e);
    }
  };
}

export interface LogoDeps {
  kv_get: (key: string) => Promise<unknown>;
  kv_put: (key: string, value: unknown) => Promise<void>;
  fetch_data_url: (url: string) => Promise<string>;
}

function cached_logo(value: unknown): ReceiptLogoCache | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Partial<ReceiptLogoCache>;
  return typeof v.url === 'string' && typeof v.data === 'string' ? { url: v.url, data: v.data } : null;
}

/**
 * The receipt settings for the printer: the catalogue's `receipt` with the logo as a data URL,
 * kept on the device so that receipts print their logo without the network.
 */
export async function receipt_settings_for(cat: Catalog, deps: LogoDeps): Promise<ReceiptSettings | null> {
  const receipt = cat.receipt ?? null;
  if (!receipt) return null;
  let logo_data: string | null = null;
  if (receipt.logo_url) {
    try {
      const cache = cached_logo(await deps.kv_get('receipt_logo'));
      if (cache && cache.url === receipt.logo_url) {
        logo_data = cache.data;
      } else {
        const data = await deps.fetch_data_url(receipt.logo_url);
        await deps.kv_put('receipt_logo', { url: receipt.logo_url, data });
        logo_data = data;
      }
    } catch {
      // The printer then loads the logo from its URL itself.
      logo_data = null;
    }
  }
  return { ...receipt, logo_data };
}

/** Fetches an image and reads it as a data URL; an error status counts as a failure. */
export async function fetch_data_url(url: string): Promise<string> {
  const answer = await fetch(url);
  if (!answer.ok) throw new Error(`logo: HTTP ${answer.status}`);
  const blob = await answer.blob();
  return await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('logo: unreadable'));
    reader.readAsDataURL(blob);
  });
}

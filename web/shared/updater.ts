// The client of the desktop framework's updater and process facilities. The framework checks the
// feed, downloads, verifies and installs; the page only asks, follows the progress and restarts.
import { invoke, is_in_shell, listen } from './bridge';

/** An offered update as the framework describes it; passed back unchanged to install it. */
export interface UpdateInfo {
  version: string;
  current_version?: string;
  notes?: string;
  pub_date?: string;
  [field: string]: unknown;
}

export const PROGRESS_EVENT = 'update-progress';

function is_update(value: unknown): value is UpdateInfo {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { version?: unknown }).version === 'string' &&
    (value as { version: string }).version !== ''
  );
}

/**
 * The update on offer, or null. Outside the desktop shell nothing is asked; inside, any failure
 * (no network, a broken feed) counts as no update, and the next check runs on schedule.
 */
export async function check_for_update(): Promise<UpdateInfo | null> {
  if (!is_in_shell()) return null;
  try {
    const answer = await invoke<unknown>('plugin:updater|check');
    return is_update(answer) ? answer : null;
  } catch {
    return null;
  }
}

interface Progress {
  event: string | null;
  content_length: number | null;
  chunk_length: number;
}

function number_field(from: unknown, name: string): number | null {
  if (typeof from !== 'object' || from === null) return null;
  const n = (from as Record<string, unknown>)[name];
  return typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n : null;
}

/** A progress event; its lengths may sit beside the event's name or in its `data`. */
function read_progress(payload: unknown): Progress {
  const p = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const event = typeof p.event === 'string' ? p.event : null;
  const data = p.data ?? p;
  return {
    event,
    content_length: number_field(data, 'contentLength'),
    chunk_length: number_field(data, 'chunkLength') ?? 0,
  };
}

/**
 * Downloads and installs `update`, telling `on_percent` how far the download is (null while its
 * size is unknown, never above 100), then restarts the program; the page ends there. Any failure
 * rejects, and the running version goes on.
 */
export async function install_update(
  update: UpdateInfo,
  on_percent: (percent: number | null) => void,
): Promise<void> {
  let total = 0;
  let received = 0;
  const stop = listen(PROGRESS_EVENT, (payload) => {
    const p = read_progress(payload);
    if (p.event === 'Started') {
      total = p.content_length ?? 0;
    } else if (p.event === 'Progress') {
      received += p.chunk_length;
      on_percent(total !== 0 ? Math.min(100, Math.round((received / total) * 100)) : null);
    }
  });
  try {
    await invoke('plugin:updater|download_and_install', { update });
  } finally {
    stop();
  }
  await invoke('plugin:process|restart');
}

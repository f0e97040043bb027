// Wrong PINs are kept in the device's kv store, so a restart of the program does not clear the
// wait: whoever stands at the till could otherwise restart it between tries. The memory copy
// carries on when the store cannot be read or written.
import { kv_get, kv_put } from '../../shared/data/store';
import { read_attempts, type PinAttempts } from './pin_guard';

export const PIN_ATTEMPTS_KEY = 'pin_failures';

let memory: PinAttempts = {};

/** The current counts, read afresh (the assistant's sign-in counts too). */
export async function load_pin_attempts(): Promise<PinAttempts> {
  try {
    memory = read_attempts(await kv_get(PIN_ATTEMPTS_KEY));
  } catch {
    /* the store is unreadable: the memory copy holds */
  }
  return memory;
}

export async function save_pin_attempts(attempts: PinAttempts): Promise<void> {
  memory = attempts;
  try {
    await kv_put(PIN_ATTEMPTS_KEY, attempts);
  } catch {
    /* kept in memory for this run */
  }
}

/** For tests. */
export function forget_pin_attempts(): void {
  memory = {};
}

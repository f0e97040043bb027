// The one client of the native bridge. Outside the desktop shell (a plain browser) there is no
// bridge: invoke rejects and listen registers nothing.

function ipc(): TavrinIpc | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.__TAVRIN_IPC__;
  } catch {
    return undefined;
  }
}

export function is_in_shell(): boolean {
  return ipc() !== undefined;
}

/** The label of the calling window ("main", "assist"), or null outside the shell. */
export function window_label(): string | null {
  try {
    return ipc()?.label ?? null;
  } catch {
    return null;
  }
}

/** Calls a native command; rejects with the native error text (a plain string). */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject('not in the desktop shell');
  return bridge.invoke(command, args) as Promise<T>;
}

/** Listens to a native or cross-window event; returns the function that removes the listener. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = ipc();
  if (!bridge) return () => {};
  return bridge.listen(event, handler);
}

/** Sends an event to every page of every window (framework command, see docs/architecture.md). */
export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload });
}

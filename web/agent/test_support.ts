// Shared by the tests: a bridge on the page's window that records every command and answers it
// from a table, and delivers events to the page's listeners as the shell would.

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
}

/** An answer: a value, a function of the arguments, or a rejection (the native text). */
export type BridgeAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge {
  calls: BridgeCall[];
  answers: Record<string, BridgeAnswer>;
  /** Commands answered with a rejection carrying this text. */
  failures: Record<string, string>;
  /** Delivers an event to the listeners the page registered. */
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  names(): string[];
  remove(): void;
}

export function install_fake_bridge(label = 'assist'): FakeBridge {
  const calls: BridgeCall[] = [];
  const answers: Record<string, BridgeAnswer> = {};
  const failures: Record<string, string> = {};
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  window.__TAVRIN_IPC__ = {
    label,
    async invoke(command, args = {}) {
      calls.push({ command, args });
      if (command in failures) throw failures[command];
      const answer = answers[command];
      return typeof answer === 'function'
        ? (answer as (a: Record<string, unknown>) => unknown)(args)
        : (answer ?? null);
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  };
  return {
    calls,
    answers,
    failures,
    emit: (event, payload = null) => handlers.get(event)?.forEach((h) => h(payload)),
    listeners: (event) => handlers.get(event)?.size ?? 0,
    names: () => calls.map((c) => c.command),
    remove: () => {
      delete window.__TAVRIN_IPC__;
    },
  };
}

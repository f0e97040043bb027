// Types of spawn.mjs for the TypeScript tests and benchmarks.
export interface RecordEntry {
  type: string;
  id: string;
  body: Record<string, unknown>;
  deliveries: number;
  duplicates: number;
  versions: number;
}

export interface RecordsAnswer {
  records: Record<string, Record<string, RecordEntry>>;
  totals: {
    records: number;
    by_type: Record<string, number>;
    deliveries: number;
    duplicates: number;
    rejected: number;
    requests: number;
    by_action: Record<string, number>;
  };
}

/** A scripted answer of the agent function: a `step` turn or an `image` answer (README). */
export interface AgentTurn {
  content?: unknown[];
  stop_reason?: string;
  stop_requested?: boolean;
  error?: string;
  status?: number;
  non_json?: string | true;
  raw?: unknown;
  drop?: boolean;
  delay_ms?: number;
  hold?: string;
  [field: string]: unknown;
}

export interface AgentLogEntry {
  at: string;
  action: string | null;
  run_id?: string;
  token: boolean;
  status: number | null;
  fault: string | null;
  bytes: number;
  body?: Record<string, unknown>;
  reply?: unknown;
  images?: { tool_results: number; total: number; removed: number };
  step?: number;
  source?: 'script' | 'default';
  turn?: number;
  hold?: string;
  held?: boolean;
  released_at?: string;
  detail?: string;
  samples?: number;
  aborted?: boolean;
  summarised?: boolean;
}

export interface AgentSettings {
  step_limit: number;
  body_limit: number;
  poll_hold_ms: number;
}

export interface AgentState {
  settings: AgentSettings;
  script: { step: number; image: number };
  remote_tasks: number;
  remote_answers: number;
  stt_texts: number;
  held: Array<{ name: string; action: string | null; run_id: string | null }>;
  early_releases: string[];
  polls_waiting: number;
  runs: Array<Record<string, unknown>>;
}

export interface BackendHandle {
  url: string;
  lines: string[];
  call(method: string, path: string, body?: unknown): Promise<Record<string, unknown>>;
  reset(opts?: { pairing?: boolean }): Promise<unknown>;
  fault(f: Record<string, unknown>): Promise<unknown>;
  faults(): Promise<Array<Record<string, unknown>>>;
  clear_faults(): Promise<unknown>;
  records(query?: string): Promise<RecordsAnswer>;
  new_token(): Promise<string>;
  requests(): Promise<Array<Record<string, unknown>>>;
  status_moves(): Promise<Array<{ device: string; ticket: string; status: string; at: string }>>;
  held(): Promise<Array<{ name: string; action: string; device: string | null; at: string }>>;
  release(name?: string): Promise<{ released: number }>;
  new_pair_code(): Promise<string>;
  agent_url: string;
  set_agent_script(script: {
    step?: AgentTurn[];
    image?: AgentTurn[];
    step_limit?: number;
  }): Promise<Record<string, unknown>>;
  set_agent_settings(settings: Partial<AgentSettings>): Promise<Record<string, unknown>>;
  release_agent(name: string, turn?: AgentTurn): Promise<{ ok: true; released: number; early: boolean }>;
  agent_log(opts?: { full?: boolean; action?: string }): Promise<AgentLogEntry[]>;
  agent_state(): Promise<AgentState>;
  queue_remote_tasks(tasks: Array<{ id?: string; task: string }>): Promise<Record<string, unknown>>;
  queue_remote_answers(
    answers: Array<{ task_id?: string; stop?: unknown; answer?: unknown; [field: string]: unknown }>,
  ): Promise<Record<string, unknown>>;
  queue_stt(texts: string[]): Promise<Record<string, unknown>>;
  wait_agent_hold(name: string, opts?: { timeout?: number }): Promise<void>;
  stop(): Promise<void>;
}

export function spawn_backend(opts?: {
  port?: number;
  key?: string;
  data?: string | null;
}): Promise<BackendHandle>;

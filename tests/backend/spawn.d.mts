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
  new_pair_code(): Promise<string>;
  stop(): Promise<void>;
}

export function spawn_backend(opts?: {
  port?: number;
  key?: string;
  data?: string | null;
}): Promise<BackendHandle>;

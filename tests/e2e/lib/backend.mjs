// The local backend (tests/backend/server.mjs) as a child process, with a client for its
// control routes under /__test/. The embedded interface talks to http://127.0.0.1:54321 (the
// build's default TAVRIN_BACKEND_URL), so that is the default port here too.
import { join } from 'node:path';
import { REPO, start_process, wait_for } from './proc.mjs';

export const DEFAULT_BACKEND_PORT = 54321;
export const DEFAULT_BACKEND_KEY = 'tavrin-dev-key';

/**
 * Starts the backend. options: port (default 54321; 0 = any free port), data (a JSON file to keep
 * state in), env (added to the process environment).
 * Returns {url, port, function_url, agent_url, key, stop(), reset(), fault(), clear_faults(),
 * records(), set_agent_script(), release_agent(), agent_log(), ...}.
 */
export async function start_backend({ port = DEFAULT_BACKEND_PORT, data, env = {} } = {}) {
  const args = [join(REPO, 'tests/backend/server.mjs'), '--port', String(port)];
  if (data) args.push('--data', data);
  const key = env.TAVRIN_BACKEND_KEY ?? process.env.TAVRIN_BACKEND_KEY ?? DEFAULT_BACKEND_KEY;
  const proc = start_process(process.execPath, args, {
    env: { ...process.env, ...env },
    name: 'backend',
  });
  let url;
  try {
    url = await wait_for(
      () => {
        if (proc.exit_info) {
          throw new Error(
            `backend exited ${proc.exit_info.code}: ${proc.stderr().trim() || proc.stdout().trim()}`,
          );
        }
        const m = /on (http:\/\/[^/\s]+)\//.exec(proc.stdout());
        return m ? m[1] : null;
      },
      { timeout: 15000, what: 'the local backend to listen' },
    );
  } catch (e) {
    await proc.stop();
    throw e;
  }
  const actual_port = Number(new URL(url).port);

  async function control(method, path, body) {
    const res = await fetch(`${url}/__test/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(15000),
    });
    const text = await res.text();
    const json = text ? JSON.parse(text) : null;
    if (!res.ok) throw new Error(`backend ${method} /__test/${path}: ${res.status} ${text}`);
    return json;
  }

  // One of the backend's own actions as the program sends it; a body that is not JSON comes back as text.
  async function call(target, action, body, token, timeout) {
    const headers = { 'content-type': 'application/json', apikey: key };
    if (token) headers['x-pos-token'] = token;
    const res = await fetch(target, {
      method: 'POST',
      headers,
      body: JSON.stringify({ action, ...body }),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = text;
    }
    return { status: res.status, body: json };
  }

  const backend = {
    url,
    port: actual_port,
    key,
    function_url: `${url}/functions/v1/pos`,
    process: proc,
    /** What the backend printed (its pairing codes among it). */
    output: () => proc.stdout(),
    /** The pairing code printed most recently. */
    printed_code: () => [...proc.stdout().matchAll(/Pairing code: (\S+)/g)].pop()?.[1] ?? null,
    control,

    /** Back to the seed; {pairing: true} also forgets devices and codes. Resolves {ok, pairing_code}. */
    reset: (opts = {}) => control('POST', 'reset', opts),
    /** Queues one fault ({kind, action, times, ...}) or several ({faults: [...]}). */
    fault: (f) => control('POST', 'fault', f),
    faults: async () => (await control('GET', 'fault')).faults,
    clear_faults: () => control('DELETE', 'fault'),
    /** {records: {sale: {id: {...}}, ...}, totals}; filter with {type, id}. */
    records: (q = {}) => control('GET', `records${query(q)}`),
    requests: async () => (await control('GET', 'requests')).requests,
    /** Every accepted ticket status: [{device, ticket, status, at}]. */
    status_moves: async () => (await control('GET', 'status-moves')).moves,
    /** Requests whose answers a `hold` fault keeps: [{name, action, device, at}]. */
    held: async () => (await control('GET', 'held')).held,
    /** Answers the requests held as `name` (all without one). {released}. */
    release: (name) => control('POST', 'release', name === undefined ? {} : { name }),
    /** Resolves once a request waits under the hold `name`. */
    wait_held: (name, { timeout = 30000 } = {}) =>
      wait_for(async () => ((await control('GET', 'held')).held.some((h) => h.name === name) ? true : null), {
        timeout,
        interval: 25,
        what: `a request held as ${name}`,
      }),
    /** A fresh single-use pairing code ("XXXX-XXXX"). */
    new_pair_code: async () => (await control('POST', 'pair-code')).code,
    /** A paired device without going through a code: {token, device}. */
    new_token: () => control('POST', 'token'),
    revoke: (token) => control('POST', 'revoke', { token }),
    state: () => control('GET', 'state'),
    set_catalog: (catalog) => control('POST', 'catalog', catalog),
    clear_catalog: () => control('DELETE', 'catalog'),
    set_orders: (orders) => control('POST', 'orders', { orders }),
    set_checks: (checks) => control('POST', 'checks', { checks }),
    set_tickets: (tickets) => control('POST', 'tickets', { tickets }),

    // ---- the agent function (tests/backend/README.md, "Agent controls") ----
    agent_url: `${url}/functions/v1/desk-agent`,
    /** Replaces the scripted `step` turns and/or `image` answers; {step, image, step_limit}. */
    set_agent_script: (script) => control('POST', 'agent/script', script),
    /** {step_limit, body_limit, poll_hold_ms}, any of them; a reset brings the defaults back. */
    set_agent_settings: (settings) => control('POST', 'agent/settings', settings),
    /** Lets the requests held as `name` go, answered with `turn` when given. {ok, released, early}. */
    release_agent: (name, turn) =>
      control('POST', 'agent/release', turn === undefined ? { name } : { name, turn }),
    /** Resolves once a request waits under the hold `name`. */
    wait_agent_hold: (name, { timeout = 30000 } = {}) =>
      wait_for(
        async () => ((await control('GET', 'agent/state')).held.some((h) => h.name === name) ? true : null),
        { timeout, interval: 25, what: `an agent request held as ${name}` },
      ),
    /** Every agent request: [{at, action, run_id, token, status, body, reply, images, ...}]. */
    agent_log: async ({ full = false, action } = {}) =>
      (await control('GET', `agent/log${query({ full: full ? 1 : undefined, action })}`)).requests,
    agent_state: () => control('GET', 'agent/state'),
    /** Tasks for `poll`: [{id?, task}]. */
    queue_remote_tasks: (tasks) => control('POST', 'agent/remote', { tasks }),
    /** The tasks handed to a poll and not yet named by a `remote_done`: [{id, task, taken_at}]. */
    remote_taken: async () => (await control('GET', 'agent/remote')).taken,
    /** Answers for `remote_answer`: [{task_id?, stop, answer}]. */
    queue_remote_answers: (answers) => control('POST', 'agent/remote-answer', { answers }),
    /** Texts for `stt`, one per request. */
    queue_stt: (texts) => control('POST', 'agent/stt', { texts }),

    /** Calls the agent function directly: resolves {status, body}. */
    agent: (action, body = {}, { token } = {}) => call(backend.agent_url, action, body, token, 60000),

    /** Calls the point-of-sale function directly: resolves {status, body}. */
    pos: (action, body = {}, { token } = {}) => call(backend.function_url, action, body, token, 30000),

    stop: () => proc.stop({ grace: 3000 }),
  };
  return backend;
}

function query(q) {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(q)) if (v !== undefined) p.set(k, String(v));
  const s = p.toString();
  return s ? `?${s}` : '';
}

// Starts the local backend as a child process on a free port, for tests and benchmarks that drive the
// program's own client against it. Resolves once the server has printed its address.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// From a text, not a URL object: under a DOM test environment `URL` is the DOM's.
const SERVER = join(dirname(fileURLToPath(import.meta.url)), 'server.mjs');

export function spawn_backend({ port = 0, key = 'tavrin-dev-key', data = null } = {}) {
  const args = [SERVER, '--port', String(port)];
  if (data) args.push('--data', data);
  const child = spawn(process.execPath, args, {
    env: { ...process.env, TAVRIN_BACKEND_KEY: key },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const lines = [];
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  return new Promise((resolve, reject) => {
    const fail = (why) => reject(new Error(`local backend did not start: ${why}\n${stderr}`));
    child.once('error', fail);
    child.once('exit', (code) => fail(`exit ${code}`));
    const rl = createInterface({ input: child.stdout });
    rl.on('line', (line) => {
      lines.push(line);
      const m = line.match(/ on (http:\/\/[^/\s]+)/);
      if (!m) return;
      child.removeAllListeners('exit');
      resolve(make_handle(child, m[1], lines));
    });
  });
}

function make_handle(child, url, lines) {
  const call = async (method, path, body) => {
    const res = await fetch(url + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
    return json;
  };
  return {
    url,
    lines,
    call,
    reset: (opts = {}) => call('POST', '/__test/reset', opts),
    fault: (f) => call('POST', '/__test/fault', f),
    faults: async () => (await call('GET', '/__test/fault')).faults,
    clear_faults: () => call('DELETE', '/__test/fault'),
    records: (query = '') => call('GET', `/__test/records${query}`),
    new_token: async () => (await call('POST', '/__test/token')).token,
    requests: async () => (await call('GET', '/__test/requests')).requests,
    status_moves: async () => (await call('GET', '/__test/status-moves')).moves,
    held: async () => (await call('GET', '/__test/held')).held,
    release: (name) => call('POST', '/__test/release', name === undefined ? {} : { name }),
    new_pair_code: async () => (await call('POST', '/__test/pair-code')).code,
    agent_url: `${url}/functions/v1/desk-agent`,
    // The agent function's controls (README, "Agent controls").
    set_agent_script: (script) => call('POST', '/__test/agent/script', script),
    set_agent_settings: (settings) => call('POST', '/__test/agent/settings', settings),
    release_agent: (name, turn) =>
      call('POST', '/__test/agent/release', turn === undefined ? { name } : { name, turn }),
    agent_log: async ({ full = false, action } = {}) => {
      const q = new URLSearchParams();
      if (full) q.set('full', '1');
      if (action) q.set('action', action);
      const s = q.toString();
      return (await call('GET', `/__test/agent/log${s ? `?${s}` : ''}`)).requests;
    },
    agent_state: () => call('GET', '/__test/agent/state'),
    queue_remote_tasks: (tasks) => call('POST', '/__test/agent/remote', { tasks }),
    queue_remote_answers: (answers) => call('POST', '/__test/agent/remote-answer', { answers }),
    queue_stt: (texts) => call('POST', '/__test/agent/stt', { texts }),
    // Resolves once a request waits under the hold `name` (polling the state every 20 ms).
    async wait_agent_hold(name, { timeout = 10000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const { held } = await call('GET', '/__test/agent/state');
        if (held.some((h) => h.name === name)) return;
        if (Date.now() > end) throw new Error(`no agent request held as ${name} within ${timeout} ms`);
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    stop() {
      if (child.exitCode !== null) return Promise.resolve();
      return new Promise((resolve) => {
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      });
    },
  };
}

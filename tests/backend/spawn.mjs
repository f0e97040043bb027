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
    new_pair_code: async () => (await call('POST', '/__test/pair-code')).code,
    stop() {
      if (child.exitCode !== null) return Promise.resolve();
      return new Promise((resolve) => {
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      });
    },
  };
}

// The real program under test: build/tavrin driven through WebKitWebDriver (the program's
// --automation mode), plus plain starts without WebDriver for second starts and exit codes.
// Pages reach native code through window.__TAVRIN_IPC__, so commands go through execute_async.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  REPO,
  start_process,
  free_port,
  wait_for,
  descendant_pids,
  child_pids,
  kill_group,
  sleep,
  pid_alive,
} from './proc.mjs';

/** The binary under test: $TAVRIN_BIN, else <repo>/build/tavrin. */
export function program_binary() {
  return process.env.TAVRIN_BIN ?? join(REPO, 'build/tavrin');
}

/** True when the binary exists (tests skip with a clear reason otherwise). */
export function program_built() {
  return existsSync(program_binary());
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

class WebDriverError extends Error {
  constructor(status, body) {
    const v = body?.value ?? {};
    super(`WebDriver ${status}: ${v.error ?? ''} ${v.message ?? JSON.stringify(body)}`.trim());
    this.status = status;
    this.error = v.error;
  }
}

async function wd(base, method, path, body, { timeout = 90000 } = {}) {
  let res;
  let text;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    text = await res.text();
  } catch (e) {
    const why = e?.name === 'TimeoutError' ? `no answer within ${timeout} ms` : String(e?.cause ?? e);
    throw new Error(`WebDriver ${method} ${path}: ${why}`, { cause: e });
  }
  let json;
  try {
    json = text ? JSON.parse(text) : {};
  } catch {
    json = { value: { error: 'bad json', message: text } };
  }
  if (!res.ok) throw new WebDriverError(res.status, json);
  return json.value;
}

// Runs inside the page: calls a command through the bridge and reports either outcome as data,
// because a rejected invoke must reach the test as its error text, not as a script error.
const INVOKE_SCRIPT = `
const [cmd, args, done] = arguments;
const ipc = window.__TAVRIN_IPC__;
if (!ipc) { done({ ok: false, error: '__TAVRIN_IPC__ missing', missing_bridge: true }); return; }
let p;
try { p = args === undefined ? ipc.invoke(cmd) : ipc.invoke(cmd, args); }
catch (e) { done({ ok: false, error: String(e), threw: true }); return; }
Promise.resolve(p).then(
  (value) => done({ ok: true, value: value === undefined ? null : value }),
  (error) => done({ ok: false, error }),
);`;

/**
 * Starts the program through WebKitWebDriver on `display` (from start_display()).
 * options: args (extra command-line arguments after --automation), env (added to the display's),
 * binary, script_timeout (ms).
 * Returns a session object (see README) with execute/invoke/window helpers, pid and stop().
 */
export async function start_program(
  display,
  { args = [], env = {}, binary = program_binary(), script_timeout = 60000 } = {},
) {
  const port = await free_port();
  const run_env = { ...display.env, ...env };
  const driver = start_process('WebKitWebDriver', [`--port=${port}`], { env: run_env, name: 'webdriver' });
  const base = `http://127.0.0.1:${port}`;
  let session_id = null;
  let program_pid = null;
  let stopped = false;

  const stop_all = async () => {
    if (stopped) return;
    stopped = true;
    const pids = driver.pid ? await descendant_pids(driver.pid) : [];
    if (session_id) {
      await wd(base, 'DELETE', `/session/${session_id}`, undefined, { timeout: 10000 }).catch(() => {});
    }
    await driver.stop({ grace: 3000 });
    // web processes that left the group (sandboxing) go by pid
    for (const p of pids) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // gone
      }
    }
  };

  try {
    await wait_for(
      async () => {
        if (driver.exit_info) throw new Error(`WebKitWebDriver exited: ${driver.stderr()}`);
        const s = await wd(base, 'GET', '/status', undefined, { timeout: 2000 });
        return s?.ready !== undefined ? true : null;
      },
      { timeout: 15000, what: 'WebKitWebDriver to listen' },
    );
    // a program that dies during start-up leaves the driver waiting: watch its child meanwhile
    let watching = true;
    const creating = wd(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      },
      { timeout: 45000 },
    );
    const watch = (async () => {
      const t0 = Date.now();
      let seen = null;
      while (watching) {
        const kids = await child_pids(driver.pid);
        if (kids.length && !is_zombie(kids[0])) seen = kids[0];
        else if (seen || Date.now() - t0 > 10000) {
          throw new Error(seen ? 'the program exited during start-up' : 'the program did not start');
        }
        await sleep(100);
      }
    })();
    watch.catch(() => {}); // a late failure after the session came up is not an error
    creating.catch(() => {});
    let created;
    try {
      created = await Promise.race([creating, watch]);
    } finally {
      watching = false;
    }
    session_id = created.sessionId;
    // the driver's own child is the program (its web processes are the program's children)
    program_pid = await wait_for(
      async () => {
        const kids = await child_pids(driver.pid);
        return kids.length ? kids[0] : null;
      },
      { timeout: 10000, what: 'the program process' },
    );
    await wd(base, 'POST', `/session/${session_id}/timeouts`, { script: script_timeout });
  } catch (e) {
    const err = driver.stderr();
    await stop_all();
    throw new Error(
      `starting ${binary}: ${e.message}${err ? `\n--- program/driver stderr ---\n${err}` : ''}`,
      {
        cause: e,
      },
    );
  }

  const s = (path) => `/session/${session_id}${path}`;
  const call = (method, path, body, opts) => wd(base, method, s(path), body, opts);

  const labels = new Map(); // window handle -> bridge label
  const session = {
    session_id,
    port,
    base,
    env: run_env,
    binary,
    /** The program's pid (a child of WebKitWebDriver). */
    pid: program_pid,
    /** Everything the program (and the driver) wrote on standard error so far. */
    stderr: () => driver.stderr(),
    stdout: () => driver.stdout(),
    /** True while the program process is running. */
    alive: () => pid_alive(program_pid) && !is_zombie(program_pid),
    /** Raw WebDriver call relative to the session: call('GET', '/url'). */
    call,

    execute: (script, args = []) => call('POST', '/execute/sync', { script, args }),
    execute_async: (script, args = []) => call('POST', '/execute/async', { script, args }),

    /**
     * Calls a command through the page's bridge. Resolves {ok: true, value} or {ok: false, error}
     * (error = the rejection value, normally the error text).
     */
    invoke: (cmd, args) => call('POST', '/execute/async', { script: INVOKE_SCRIPT, args: [cmd, args] }),
    /** Like invoke(), but resolves the value and throws on a rejection. */
    async invoke_ok(cmd, args) {
      const r = await session.invoke(cmd, args);
      if (!r.ok) throw new Error(`${cmd} rejected: ${JSON.stringify(r.error)}`);
      return r.value;
    },

    /** Waits until the current page has loaded and its bridge is there. */
    wait_ready: ({ timeout = 30000 } = {}) =>
      wait_for(
        () =>
          call('POST', '/execute/sync', {
            script: 'return document.readyState === "complete" && !!window.__TAVRIN_IPC__',
            args: [],
          }),
        { timeout, what: 'the page and its bridge' },
      ),

    url: () => call('GET', '/url'),
    navigate: (url) => call('POST', '/url', { url }),
    title: () => call('GET', '/title'),
    source: () => call('GET', '/source'),
    /** PNG buffer of the current window's page. */
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),

    window_handle: () => call('GET', '/window'),
    window_handles: () => call('GET', '/window/handles'),
    switch_to: (handle) => call('POST', '/window', { handle }),
    close_window: () => call('DELETE', '/window'),
    /**
     * The bridge label of each open window: [{handle, label}]. A handle is asked once (switching
     * to it) and remembered; the current window is switched back afterwards.
     */
    async labelled_windows() {
      const handles = await session.window_handles();
      const unknown = handles.filter((h) => !labels.has(h));
      if (unknown.length) {
        const current = await session.window_handle().catch(() => null);
        for (const handle of unknown) {
          await session.switch_to(handle);
          const label = await session
            .execute('return window.__TAVRIN_IPC__ ? window.__TAVRIN_IPC__.label : null')
            .catch(() => null);
          if (label) labels.set(handle, label);
        }
        if (current && handles.includes(current)) await session.switch_to(current).catch(() => {});
      }
      return handles.map((handle) => ({ handle, label: labels.get(handle) ?? null }));
    },
    /** Makes the window whose bridge label is `label` current; waits for it to appear. */
    async use_window(label, { timeout = 20000 } = {}) {
      const found = await wait_for(
        async () => (await session.labelled_windows()).find((w) => w.label === label),
        { timeout, what: `a WebDriver window labelled ${label}` },
      );
      await session.switch_to(found.handle);
      return found.handle;
    },

    find: async (css) => (await call('POST', '/element', { using: 'css selector', value: css }))[ELEMENT],
    find_all: async (css) =>
      (await call('POST', '/elements', { using: 'css selector', value: css })).map((e) => e[ELEMENT]),
    click: (el) => call('POST', `/element/${el}/click`, {}),
    send_keys: (el, text) => call('POST', `/element/${el}/value`, { text }),
    text: (el) => call('GET', `/element/${el}/text`),
    attribute: (el, name) => call('GET', `/element/${el}/attribute/${name}`),
    clear: (el) => call('POST', `/element/${el}/clear`, {}),

    /** Ends the session and the program (and its web processes); safe to call twice. */
    stop: stop_all,
  };
  return session;
}

function is_zombie(pid) {
  try {
    return / Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)/, ')'));
  } catch {
    return true;
  }
}

/**
 * Starts the binary without WebDriver, with the display's environment (plus `env`).
 * Returns the process handle of proc.mjs: {pid, exited, stdout(), stderr(), stop()}.
 */
export function spawn_program(display, { args = [], env = {}, binary = program_binary() } = {}) {
  return start_process(binary, args, { env: { ...display.env, ...env }, name: 'tavrin' });
}

/**
 * Runs the binary to its end (a second start, a failing start): resolves {code, signal, stdout,
 * stderr}. Kills it and throws when it is still running after `timeout` ms.
 */
export async function run_program(display, { args = [], env = {}, binary, timeout = 20000 } = {}) {
  const p = spawn_program(display, { args, env, binary });
  const r = await Promise.race([p.exited, sleep(timeout).then(() => null)]);
  if (!r) {
    await p.stop();
    throw new Error(
      `${binary ?? program_binary()} ${args.join(' ')} still running after ${timeout} ms: ${p.stderr()}`,
    );
  }
  // the leader ended; anything it left in its group goes too
  kill_group(p.pid, 'SIGKILL');
  return { code: r.code, signal: r.signal, stdout: p.stdout(), stderr: p.stderr() };
}

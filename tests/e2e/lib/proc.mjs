// Process plumbing shared by the harness: children in their own process group (so a whole tree
// goes down with one signal), bounded waits, free ports and throwaway folders. Everything started
// here is also killed when the test process exits, whatever the tests did.
import { spawn, execFile } from 'node:child_process';
import { rmSync } from 'node:fs';
import { mkdtemp, rm, readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

const live_groups = new Set();
const live_dirs = new Set();

process.once('exit', () => {
  for (const pgid of live_groups) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  for (const dir of live_dirs) {
    try {
      rmSync(dir, { recursive: true, force: true });
    } catch {
      // best effort
    }
  }
});
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => process.exit(130));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it returns a truthy value; throws `what` after `timeout` ms. */
export async function wait_for(fn, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last_error;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last_error = e;
    }
    if (Date.now() > end) {
      const why = last_error ? ` (last error: ${last_error.message ?? last_error})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${why}`);
    }
    await sleep(interval);
  }
}

/**
 * Starts a child in its own process group. Output is collected (and optionally echoed with
 * TAVRIN_E2E_VERBOSE=1). Returns {child, pid, stdout(), stderr(), exited, stop()}.
 * `exited` resolves to {code, signal} and never rejects.
 */
export function start_process(cmd, args, { env, cwd, name = cmd, stdin = 'ignore' } = {}) {
  const child = spawn(cmd, args, { env, cwd, detached: true, stdio: [stdin, 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  const verbose = process.env.TAVRIN_E2E_VERBOSE === '1';
  child.stdout.on('data', (b) => {
    out.push(b);
    if (verbose) process.stderr.write(`[${name} out] ${b}`);
  });
  child.stderr.on('data', (b) => {
    err.push(b);
    if (verbose) process.stderr.write(`[${name} err] ${b}`);
  });
  let exit_info = null;
  const exited = new Promise((res) => {
    child.once('error', (e) => {
      exit_info = { code: null, signal: null, error: e };
      res(exit_info);
    });
    child.once('exit', (code, signal) => {
      exit_info = { code, signal };
      res(exit_info);
    });
  });
  if (child.pid) live_groups.add(child.pid);
  const proc = {
    child,
    pid: child.pid,
    name,
    exited,
    get exit_info() {
      return exit_info;
    },
    stdout: () => Buffer.concat(out).toString('utf8'),
    stderr: () => Buffer.concat(err).toString('utf8'),
    /** SIGTERM to the group, SIGKILL after `grace` ms; resolves when the leader has exited. */
    async stop({ grace = 3000 } = {}) {
      if (!child.pid) return exit_info;
      kill_group(child.pid, 'SIGTERM');
      const t = await Promise.race([exited, sleep(grace).then(() => null)]);
      if (!t) kill_group(child.pid, 'SIGKILL');
      await Promise.race([exited, sleep(grace)]);
      // stragglers of the group (e.g. web processes) go too
      kill_group(child.pid, 'SIGKILL');
      live_groups.delete(child.pid);
      return exit_info;
    },
  };
  return proc;
}

export function kill_group(pgid, sig) {
  try {
    process.kill(-pgid, sig);
    return true;
  } catch {
    return false;
  }
}

/** Runs a command to its end; resolves {code, stdout, stderr}. Rejects only on timeout. */
export function run(cmd, args, { env, cwd, timeout = 20000, input } = {}) {
  return new Promise((res, rej) => {
    const child = execFile(
      cmd,
      args,
      { env, cwd, timeout, killSignal: 'SIGKILL', maxBuffer: 64 << 20, encoding: 'buffer' },
      (error, stdout, stderr) => {
        if (error && error.killed) {
          rej(new Error(`${cmd} ${args.join(' ')} timed out after ${timeout} ms`));
          return;
        }
        res({
          code: error ? (typeof error.code === 'number' ? error.code : 1) : 0,
          stdout: stdout.toString('utf8'),
          stderr: stderr.toString('utf8'),
          raw: stdout,
        });
      },
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

/** Like run(), but throws when the exit code is not 0. */
export async function run_ok(cmd, args, opts) {
  const r = await run(cmd, args, opts);
  if (r.code !== 0) throw new Error(`${cmd} ${args.join(' ')} exited ${r.code}: ${r.stderr.trim()}`);
  return r;
}

/** A free TCP port on 127.0.0.1 (asks the kernel, so parallel runs do not collide). */
export function free_port() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/** A fresh temporary folder, removed by the returned remove() or at process exit. */
export async function temp_dir(prefix = 'tavrin-e2e-') {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  live_dirs.add(dir);
  return {
    dir,
    async remove() {
      live_dirs.delete(dir);
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** Direct children of a process (from /proc). */
export async function child_pids(pid) {
  const out = [];
  try {
    for (const t of await readdir(`/proc/${pid}/task`)) {
      const s = await readFile(`/proc/${pid}/task/${t}/children`, 'utf8').catch(() => '');
      for (const p of s.split(/\s+/).filter(Boolean)) out.push(Number(p));
    }
  } catch {
    // process gone
  }
  return out;
}

/** All descendants of a process, depth first. */
export async function descendant_pids(pid) {
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    for (const c of await child_pids(p)) {
      out.push(c);
      stack.push(c);
    }
  }
  return out;
}

/** Resident set size of a process in KiB (VmRSS), or 0 when it is gone. */
export async function rss_kib(pid) {
  try {
    const s = await readFile(`/proc/${pid}/status`, 'utf8');
    const m = /VmRSS:\s+(\d+)\s+kB/.exec(s);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** CPU time of a process so far, user and system, in clock ticks (100 a second here). */
export async function cpu_ticks(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/** The executable name of a process (comm), or '' when it is gone. */
export async function comm(pid) {
  try {
    return (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
  } catch {
    return '';
  }
}

export function pid_alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// A private X display for one test file: Xvfb, openbox (maximise, iconify, focus and placement
// only happen with a window manager), optionally xcompmgr (for screenshots), a session bus (single instance runs over it) and fresh
// HOME/XDG folders, so runs never share data. Window state is read from X, not from the pages.
import { existsSync } from 'node:fs';
import { mkdir, chmod, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { start_process, run, run_ok, wait_for, temp_dir, sleep, kill_group, REPO } from './proc.mjs';
import { x_tool } from './xtools.mjs';

function display_candidates() {
  // TAVRIN_E2E_DISPLAYS="90-94" keeps a run to its own numbers
  const range = process.env.TAVRIN_E2E_DISPLAYS ?? '100-199';
  const [a, b] = range.split('-').map(Number);
  const out = [];
  for (let n = a; n <= (b ?? a); n++) out.push(n);
  return out;
}

function display_taken(n) {
  return existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`);
}

async function start_xvfb(width, height, env) {
  for (const n of display_candidates()) {
    if (display_taken(n)) continue;
    const xvfb = start_process(
      'Xvfb',
      [
        `:${n}`,
        '-screen',
        '0',
        `${width}x${height}x24`,
        '-nolisten',
        'tcp',
        '-noreset',
        '+extension',
        'RANDR',
      ],
      { env, name: `Xvfb:${n}` },
    );
    const ok = await wait_for(
      async () => {
        if (xvfb.exit_info) return 'exited';
        const r = await run('xdpyinfo', ['-display', `:${n}`], { env, timeout: 5000 });
        return r.code === 0 ? 'up' : null;
      },
      { timeout: 15000, what: `Xvfb on :${n}` },
    ).catch(() => 'timeout');
    if (ok === 'up') return { n, xvfb };
    await xvfb.stop();
    // lost a race for this number (or it failed): try the next one
  }
  throw new Error(`no free X display in ${process.env.TAVRIN_E2E_DISPLAYS ?? '100-199'}`);
}

/**
 * Starts Xvfb + openbox + a session bus.
 * Returns a display object: {display, env, home, width, height, stop(), and the X helpers below}.
 * `env` is the environment for anything that runs on this display.
 */
export async function start_display({
  width = 1920,
  height = 1080,
  window_manager = true,
  compositor = false,
} = {}) {
  const tmp = await temp_dir('tavrin-e2e-home-');
  const home = tmp.dir;
  const dirs = {
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  for (const d of Object.values(dirs)) await mkdir(d, { recursive: true });
  await chmod(dirs.XDG_RUNTIME_DIR, 0o700);
  // a sound client (WebKit's GStreamer) never starts a sound server of its own that outlives the
  // test: the server exists only where a test starts one (start_sound)
  const pulse_config = join(dirs.XDG_CONFIG_HOME, 'pulse', 'client.conf');
  await mkdir(dirname(pulse_config), { recursive: true });
  await writeFile(pulse_config, 'autospawn = no\n');

  const base_env = {
    PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
    LANG: process.env.LANG && process.env.LANG !== 'C' ? process.env.LANG : 'C.UTF-8',
    HOME: home,
    USER: process.env.USER ?? 'root',
    ...dirs,
    NO_AT_BRIDGE: '1',
    PULSE_CLIENTCONFIG: pulse_config,
    GDK_BACKEND: 'x11',
    GTK_A11Y: 'none',
  };
  const procs = [];
  let wm = null;
  let stopped = false;
  const display = {};

  try {
    const { n, xvfb } = await start_xvfb(width, height, base_env);
    procs.push(xvfb);
    const env = { ...base_env, DISPLAY: `:${n}` };

    // the session bus: --nofork keeps it in our process group; the first line is its address
    const bus = start_process('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
      env,
      name: 'dbus',
    });
    procs.push(bus);
    const address = await wait_for(() => bus.stdout().split('\n')[0].trim() || null, {
      timeout: 10000,
      what: 'the session bus address',
    });
    env.DBUS_SESSION_BUS_ADDRESS = address;

    let window_manager_pid = null;
    if (window_manager) {
      // Debian's defaults, except: no border left on undecorated windows (so an undecorated
      // window's inner geometry is its outer one) and no iconify animation
      const rc = (await readFile('/etc/xdg/openbox/rc.xml', 'utf8'))
        .replace(/<keepBorder>yes<\/keepBorder>/, '<keepBorder>no</keepBorder>')
        .replace(/<animateIconify>yes<\/animateIconify>/, '<animateIconify>no</animateIconify>');
      const rc_path = join(dirs.XDG_CONFIG_HOME, 'openbox', 'rc.xml');
      await mkdir(dirname(rc_path), { recursive: true });
      await writeFile(rc_path, rc);
      wm = start_process('openbox', ['--sm-disable', '--config-file', rc_path], {
        env,
        name: 'openbox',
      });
      procs.push(wm);
      window_manager_pid = wm.pid;
      await wait_for(
        async () => {
          const r = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
          return r.code === 0 && /window id/.test(r.stdout);
        },
        { timeout: 15000, what: 'openbox to manage the screen' },
      );
    }

    if (compositor) {
      // xcompmgr: transparent windows show what is behind them (black without it), for screenshots
      const cm = start_process('xcompmgr', [], { env, name: 'xcompmgr' });
      procs.push(cm);
      const tool = await x_tool('wm_request');
      await wait_for(
        async () => {
          if (cm.exit_info) throw new Error(`xcompmgr exited: ${cm.stderr?.() ?? ''}`);
          return (await run(tool, ['0', 'compositor'], { env })).code === 0;
        },
        { timeout: 15000, what: 'xcompmgr to own the compositing selection' },
      );
    }

    Object.assign(display, {
      display: env.DISPLAY,
      number: n,
      env,
      home,
      width,
      height,
      /** Freezes the window manager (SIGSTOP): requests to it wait until resume_window_manager(). */
      pause_window_manager() {
        if (!wm) throw new Error('this display runs no window manager');
        process.kill(wm.pid, 'SIGSTOP');
      },
      resume_window_manager() {
        if (wm) process.kill(wm.pid, 'SIGCONT');
      },
      // for a test that pauses the window manager (SIGSTOP/SIGCONT)
      window_manager_pid,
      async stop() {
        if (stopped) return;
        stopped = true;
        if (wm) kill_group(wm.pid, 'SIGCONT');
        for (const p of procs.reverse()) await p.stop({ grace: 2000 });
        await tmp.remove();
      },
      ...x_helpers(env),
    });
    return display;
  } catch (e) {
    for (const p of procs.reverse()) await p.stop({ grace: 1000 });
    await tmp.remove();
    throw e;
  }
}

// ---------------------------------------------------------------------------------------------
// X helpers bound to one display's environment

function x_helpers(env) {
  const xprop = (args) => run('xprop', args, { env });
  const xdotool = (args, opts) => run_ok('xdotool', args, { env, ...opts });

  async function client_ids() {
    const r = await xprop(['-root', '-notype', '_NET_CLIENT_LIST']);
    return [...r.stdout.matchAll(/0x[0-9a-f]+/gi)].map((m) => m[0]);
  }

  async function active_id() {
    const r = await xprop(['-root', '-notype', '_NET_ACTIVE_WINDOW']);
    const m = /(0x[0-9a-f]+)/i.exec(r.stdout);
    return m && Number(m[1]) !== 0 ? Number(m[1]) : null;
  }

  /** One top-level client window as X sees it. `id` is the hex id ("0x1a00007"). */
  async function window_info(id) {
    const [p, w] = await Promise.all([
      xprop([
        '-id',
        id,
        '-notype',
        '_NET_WM_NAME',
        'WM_NAME',
        'WM_CLASS',
        '_NET_WM_PID',
        '_NET_WM_STATE',
        '_NET_FRAME_EXTENTS',
        '_MOTIF_WM_HINTS',
        'WM_NORMAL_HINTS',
        'WM_STATE',
        '_NET_WM_WINDOW_TYPE',
      ]),
      run('xwininfo', ['-id', id], { env }),
    ]);
    if (p.code !== 0 || w.code !== 0) return null;
    const s = p.stdout;
    const num = (re, t = w.stdout) => {
      const m = re.exec(t);
      return m ? Number(m[1]) : null;
    };
    const title =
      /_NET_WM_NAME = "((?:[^"\\]|\\.)*)"/.exec(s)?.[1] ?? /WM_NAME = "((?:[^"\\]|\\.)*)"/.exec(s)?.[1] ?? '';
    const state_line = /_NET_WM_STATE = (.*)/.exec(s)?.[1] ?? '';
    const state = [...state_line.matchAll(/_NET_WM_STATE_([A-Z_]+)/g)].map((m) => m[1].toLowerCase());
    const extents =
      /_NET_FRAME_EXTENTS = ([\d, ]+)/
        .exec(s)?.[1]
        .split(',')
        .map((x) => Number(x.trim())) ?? null;
    const wm_state = /WM_STATE:\s*\n\s*window state: (\w+)/.exec(s)?.[1]?.toLowerCase() ?? null;
    const min = /minimum size: (\d+) by (\d+)/.exec(s);
    const max = /maximum size: (\d+) by (\d+)/.exec(s);
    const motif = /_MOTIF_WM_HINTS = ([0-9a-fx, ]+)/i
      .exec(s)?.[1]
      .split(',')
      .map((x) => Number(x.trim()));
    // motif flags bit 1 = decorations field valid; decorations 0 = none
    const motif_undecorated = motif && motif.length >= 3 && (motif[0] & 2) !== 0 && motif[2] === 0;
    const active = await active_id();
    return {
      id,
      title,
      wm_class: [...(/WM_CLASS = (.*)/.exec(s)?.[1] ?? '').matchAll(/"([^"]*)"/g)].map((m) => m[1]),
      pid: num(/_NET_WM_PID = (\d+)/, s),
      state,
      maximized: state.includes('maximized_vert') && state.includes('maximized_horz'),
      minimized: state.includes('hidden') || wm_state === 'iconic',
      above: state.includes('above'),
      wm_state,
      mapped: /Map State: IsViewable/.test(w.stdout),
      focused: active === Number(id),
      // inner (client area) geometry in root coordinates
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
      min_size: min ? { width: Number(min[1]), height: Number(min[2]) } : null,
      max_size: max ? { width: Number(max[1]), height: Number(max[2]) } : null,
      frame_extents: extents, // [left, right, top, bottom]
      outer: extents
        ? {
            x: num(/Absolute upper-left X:\s+(-?\d+)/) - extents[0],
            y: num(/Absolute upper-left Y:\s+(-?\d+)/) - extents[2],
            width: num(/Width:\s+(\d+)/) + extents[0] + extents[1],
            height: num(/Height:\s+(\d+)/) + extents[2] + extents[3],
          }
        : null,
      decorated: motif_undecorated ? false : extents ? extents.some((e) => e > 0) : null,
    };
  }

  /** Every managed top-level window (openbox's client list), optionally only those of `pid`. */
  async function windows({ pid } = {}) {
    const out = [];
    for (const id of await client_ids()) {
      const w = await window_info(id);
      if (w && (pid === undefined || w.pid === pid)) out.push(w);
    }
    return out;
  }

  /** Waits until a window matches `pred` (a title string or a function of the window info). */
  async function wait_window(pred, { timeout = 20000, pid, what } = {}) {
    const test = typeof pred === 'string' ? (w) => w.title === pred : pred;
    let last = [];
    try {
      return await wait_for(
        async () => {
          last = await windows({ pid });
          return last.find(test);
        },
        { timeout, interval: 150, what: what ?? `a window matching ${pred}` },
      );
    } catch (e) {
      throw new Error(`${e.message}; windows: ${JSON.stringify(last.map(brief))}`, { cause: e });
    }
  }

  /** Waits until no window matches `pred`. */
  async function wait_no_window(pred, { timeout = 20000, pid } = {}) {
    const test = typeof pred === 'string' ? (w) => w.title === pred : pred;
    await wait_for(async () => !(await windows({ pid })).some(test), {
      timeout,
      what: `no window matching ${pred}`,
    });
  }

  /** Screenshot of the whole screen; returns a PNG buffer (also written to `path` when given). */
  async function screenshot(path) {
    const r = await run_ok('import', ['-window', 'root', 'png:-'], { env, timeout: 30000 });
    if (path) {
      const { writeFile } = await import('node:fs/promises');
      await writeFile(path, r.raw);
    }
    return r.raw;
  }

  /** Lock-key state from the server: {caps, num}. */
  async function locks() {
    const r = await run_ok('xset', ['q'], { env });
    return {
      caps: /Caps Lock:\s+on/.test(r.stdout),
      num: /Num Lock:\s+on/.test(r.stdout),
    };
  }

  /** Turns Caps Lock / Num Lock on or off (through XTest key presses), then checks. */
  async function set_locks({ caps, num }) {
    const now = await locks();
    if (caps !== undefined && now.caps !== caps) await xdotool(['key', 'Caps_Lock']);
    if (num !== undefined && now.num !== num) await xdotool(['key', 'Num_Lock']);
    await wait_for(
      async () => {
        const l = await locks();
        return (caps === undefined || l.caps === caps) && (num === undefined || l.num === num);
      },
      { timeout: 5000, what: 'lock keys to change' },
    );
  }

  /**
   * Sends a key combination through XTest from a separate client (xdotool), e.g. "ctrl+alt+q".
   * Lock states stay as they are (no --clearmodifiers).
   */
  async function key(combo) {
    await xdotool(['key', combo]);
  }

  /** Holds a key combination with XGrabKey from a helper client until release() (see grab.mjs). */
  async function grab_key(combo, opts) {
    const { grab_key: grab } = await import('./grab.mjs');
    return grab(env, combo, opts);
  }

  /** Asks the window manager to minimise (iconify) a window, as the user would. */
  const minimize = (id) => xdotool(['windowminimize', id]);
  /** Asks the window manager to activate (unminimise, raise, focus) a window, as a pager would. */
  const activate = async (id) => run_ok(await x_tool('wm_request'), [id, 'activate'], { env });
  /** Asks the window manager to close a window (the title bar's close button). */
  const close = async (id) => run_ok(await x_tool('wm_request'), [id, 'close'], { env });
  /** _NET_WM_STATE request: set_state(id, 'remove', 'MAXIMIZED_VERT', 'MAXIMIZED_HORZ'). */
  const set_state = async (id, action, ...atoms) =>
    run_ok(await x_tool('wm_request'), [id, 'state', action, ...atoms], { env });
  /**
   * A round trip through the window manager: resolves once it has handled every request sent to it
   * before (by any client), so a window the program did not map, or a state it did not ask for, is
   * known to be absent from then on.
   */
  const wm_sync = async () => run_ok(await x_tool('wm_request'), ['0', 'sync'], { env });
  /** Unmaximises a window through the window manager. */
  const unmaximize = (id) => set_state(id, 'remove', 'MAXIMIZED_VERT', 'MAXIMIZED_HORZ');

  /** The root window's size as X reports it. */
  async function screen_size() {
    const r = await run_ok('xwininfo', ['-root'], { env });
    return {
      width: Number(/Width:\s+(\d+)/.exec(r.stdout)[1]),
      height: Number(/Height:\s+(\d+)/.exec(r.stdout)[1]),
    };
  }

  return {
    xprop,
    xdotool,
    windows,
    window_info,
    wait_window,
    wait_no_window,
    active_window: active_id,
    screenshot,
    locks,
    set_locks,
    key,
    grab_key,
    screen_size,
    minimize,
    activate,
    close,
    set_state,
    unmaximize,
    wm_sync,
    sleep,
    repo: REPO,
  };
}

/** A short description of a window for failure messages. */
export function brief(w) {
  return {
    id: w.id,
    title: w.title,
    pid: w.pid,
    state: w.state,
    x: w.x,
    y: w.y,
    width: w.width,
    height: w.height,
    min: w.min_size,
    focused: w.focused,
  };
}

// The self-update through the real program: a key made at test time, two builds of these sources
// with it (1.2.4 and 1.2.5), 1.2.4 installed in the test's HOME, the local backend's feed offering
// 1.2.5 at a throttled rate. A package with one byte flipped after signing is refused and leaves
// nothing; the good one installs, the restart keeps the pid and runs the 1.2.5 folder; a new
// program that cannot be started sends the restart back to 1.2.4.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import {
  REPO,
  start_display,
  start_backend,
  spawn_program,
  run_program,
  inspect_window,
  free_port,
  run_ok,
  temp_dir,
  wait_for,
} from './lib/index.mjs';

const OLD = '1.2.4';
const NEW = '1.2.5';
const FEED_PATH = 'downloads/updates/both.json';
const PLATFORM = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch}`;
const REFUSED = "the update package's signature does not verify";

let display, backend, keys, pubkey, prefix, package_bytes, signature;
const build_dir = (version) => join(REPO, 'build', 'update-e2e', version);

async function build(version) {
  const dir = build_dir(version);
  // the web interface of this version (it sends its version to the backend) in the build folder,
  // so that web/dist of `make build` stays as it is
  const web_dist = join(dir, 'web-dist');
  await run_ok(
    join(REPO, 'web/node_modules/.bin/vite'),
    ['build', '--outDir', web_dist, '--emptyOutDir', '--logLevel', 'error'],
    {
      cwd: join(REPO, 'web'),
      env: { ...process.env, TAVRIN_VERSION: version },
      timeout: 180000,
    },
  );
  await run_ok(
    'cmake',
    [
      '-S',
      REPO,
      '-B',
      dir,
      '-DCMAKE_BUILD_TYPE=Release',
      `-DTAVRIN_VERSION=${version}`,
      `-DTAVRIN_UPDATER_PUBKEY=${pubkey}`,
      '-DTAVRIN_WEB_BUILD=OFF',
      `-DTAVRIN_WEB_DIST=${web_dist}`,
    ],
    { timeout: 120000 },
  );
  await run_ok('cmake', ['--build', dir, '--target', 'tavrin', '-j', '8'], { timeout: 280000 });
}

function feed(version, url, sig) {
  return JSON.stringify({
    version,
    notes: 'Faster receipts',
    pub_date: '2026-12-31T10:00:00Z',
    platforms: {
      [PLATFORM]: { url, signature: sig },
      'windows-x86_64': { url: 'https://x/y.msi', signature: 'x' },
    },
  });
}

async function offer(bytes, { rate = null, cut_after = null, status = null } = {}) {
  const params = new URLSearchParams();
  if (rate) params.set('rate', String(rate));
  if (cut_after !== null) params.set('cut_after', String(cut_after));
  if (status !== null) params.set('status', String(status));
  const q = params.size ? `?${params}` : '';
  const res = await fetch(`${backend.url}/__test/storage/raw/pkg/tavrin-${NEW}.tar.gz${q}`, {
    method: 'PUT',
    body: bytes,
  });
  assert.equal(res.status, 200);
  const { url } = await res.json();
  await backend.control('POST', 'storage', {
    path: FEED_PATH,
    text: feed(NEW, url, signature),
    type: 'application/json',
  });
}

// Calls a command in the page; {ok, value} or {ok: false, error}.
const call = (page, cmd, args = {}) =>
  page.evaluate(`window.__TAVRIN_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e?.message ?? e) }))`);

// Asks for the restart just after this evaluation has answered: the page goes away with the
// process image.
const restart = (page) =>
  page.evaluate(`(() => { window.__e2e_old = true;
      setTimeout(() => window.__TAVRIN_IPC__.invoke('plugin:process|restart', {}), 100); return true; })()`);

// The page of the restarted program: the old one may still answer for a moment before the exec.
const reconnect = (port) =>
  wait_for(
    async () => {
      let p = null;
      try {
        p = await inspect_window(port, 'main', { timeout: 5000 });
        if ((await p.evaluate('window.__e2e_old === true')) === false) return p;
      } catch {
        // the old image went away meanwhile, or the new one is not inspectable yet
      }
      p?.close();
      return null;
    },
    { timeout: 40000, what: 'the restarted page' },
  );

const listen_progress = (page) =>
  page.evaluate(`(() => { window.__e2e_progress = [];
      window.__TAVRIN_IPC__.listen('update-progress', (p) => window.__e2e_progress.push(p)); return true; })()`);

// Pairs the device through the pairing screen: the code typed, the button pressed.
const pair = (page, code) =>
  page.evaluate(`(async () => {
    const until = async (f) => {
      for (let i = 0; i < 400; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
      throw new Error('the pairing screen did not show');
    };
    const input = await until(() => document.querySelector('#pair-code'));
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(code)});
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const button = await until(() => [...document.querySelectorAll('button')]
      .find((b) => b.textContent.includes('اربط الجهاز') && !b.disabled));
    button.click();
    return true;
  })()`);

const prefix_names = () => readdirSync(prefix).sort();
const exe_of = (pid) => readlinkSync(`/proc/${pid}/exe`);

before(async () => {
  keys = await temp_dir('tavrin-update-keys-');
  await run_ok('minisign', ['-G', '-W', '-p', join(keys.dir, 'k.pub'), '-s', join(keys.dir, 'k.key')]);
  pubkey = readFileSync(join(keys.dir, 'k.pub')).toString('base64');
  await build(OLD);
  await build(NEW);
  display = await start_display();
  backend = await start_backend();
  prefix = join(display.home, '.local/opt/tavrin');
  await run_ok('bash', [join(REPO, 'scripts/package.sh'), 'install', build_dir(OLD), prefix], {
    env: { ...process.env, HOME: display.home },
  });
  const out = await run_ok('bash', [join(REPO, 'scripts/package.sh'), 'package', build_dir(NEW)]);
  const archive = out.stdout.split('\n')[0].trim();
  await run_ok('minisign', ['-S', '-s', join(keys.dir, 'k.key'), '-m', archive, '-t', `tavrin ${NEW}`]);
  package_bytes = readFileSync(archive);
  signature = readFileSync(`${archive}.minisig`).toString('base64');
});

after(async () => {
  await backend?.stop();
  await display?.stop();
  await keys?.remove();
});

describe('the signed self-update', () => {
  test('offer, refuse a flipped byte, install, restart as 1.2.5, back to 1.2.4 when 1.2.5 cannot start', async (t) => {
    const port = await free_port();
    const installed = join(display.home, '.local/bin/tavrin');
    const proc = spawn_program(display, {
      binary: installed,
      args: ['--automation'],
      env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    const pages = [];
    let step = 'start';
    try {
      let page = await inspect_window(port, 'main');
      pages.push(page);
      assert.equal(exe_of(proc.pid), join(prefix, OLD, 'bin/tavrin'));
      const code = await backend.new_pair_code();
      await pair(page, code);
      const paired = await wait_for(
        async () => (await backend.requests()).find((r) => r.action === 'pair' && r.status === 200),
        { what: 'the pairing' },
      );
      assert.equal(paired.version, OLD);
      const device = await wait_for(
        async () => (await backend.requests()).find((r) => r.token && r.version === OLD),
        { what: 'a request of the paired device' },
      );

      // no feed yet, then a feed of the running version: no update
      step = 'no feed yet, then a feed of the running version: no update';
      assert.equal((await call(page, 'plugin:updater|check')).ok, false);
      await backend.control('POST', 'storage', {
        path: FEED_PATH,
        text: feed(OLD, 'https://x/p', 'x'),
        type: 'application/json',
      });
      assert.deepEqual(await call(page, 'plugin:updater|check'), { ok: true, value: null });

      // a download cut short or refused by the server: an error, nothing new in the prefix
      for (const how of [{ cut_after: 5000 }, { status: 503 }]) {
        await offer(package_bytes, how);
        const listed = prefix_names();
        assert.equal((await call(page, 'plugin:updater|check')).value?.version, NEW);
        const r = await call(page, 'plugin:updater|download_and_install', { version: NEW });
        assert.equal(r.ok, false, JSON.stringify(how));
        assert.deepEqual(prefix_names(), listed, JSON.stringify(how));
      }

      // one byte flipped after signing: refused, nothing new in the prefix, 1.2.4 runs on
      step = 'one byte flipped after signing: refused, nothing new in the prefix, 1.2.4 runs on';
      const flipped = Buffer.from(package_bytes);
      flipped[Math.floor(flipped.length / 2)] ^= 0x01;
      await offer(flipped);
      const before = prefix_names();
      const offered = await call(page, 'plugin:updater|check');
      assert.deepEqual(offered, {
        ok: true,
        value: {
          version: NEW,
          current_version: OLD,
          notes: 'Faster receipts',
          pub_date: '2026-12-31T10:00:00Z',
        },
      });
      assert.deepEqual(await call(page, 'plugin:updater|download_and_install', { version: NEW }), {
        ok: false,
        error: REFUSED,
      });
      assert.deepEqual(prefix_names(), before);
      assert.equal(readlinkSync(join(prefix, 'current')), OLD);

      // the good package, throttled so that several percents show
      step = 'the good package, throttled so that several percents show';
      const rate = Math.ceil(package_bytes.length / 1.5);
      await offer(package_bytes, { rate });
      await call(page, 'plugin:updater|check');
      await listen_progress(page);
      assert.deepEqual(await call(page, 'plugin:updater|download_and_install', { version: NEW }), {
        ok: true,
        value: null,
      });
      const events = await wait_for(
        async () => {
          const e = await page.evaluate('window.__e2e_progress');
          return e.at(-1)?.event === 'Finished' ? e : null;
        },
        { timeout: 10000, what: 'Finished' },
      );
      assert.deepEqual(events[0], { event: 'Started', data: { contentLength: package_bytes.length } });
      const chunks = events.filter((e) => e.event === 'Progress');
      assert.ok(chunks.length >= 5, `only ${chunks.length} progress events`);
      assert.equal(
        chunks.reduce((s, e) => s + e.data.chunkLength, 0),
        package_bytes.length,
      );
      assert.equal(readlinkSync(join(prefix, 'current')), NEW);
      assert.deepEqual(prefix_names(), [OLD, NEW, 'current'].sort());

      // the new program cannot be started: the restart switches back and starts 1.2.4
      step = 'the new program cannot be started: the restart switches back and starts 1.2.4';
      chmodSync(join(prefix, NEW, 'bin/tavrin'), 0o644);
      await restart(page);
      page.close();
      await wait_for(() => (readlinkSync(join(prefix, 'current')) === OLD ? true : null), {
        what: 'current back',
      });
      page = await reconnect(port);
      pages.push(page);
      assert.equal(exe_of(proc.pid), join(prefix, OLD, 'bin/tavrin'));
      assert.match(proc.stderr(), /restart: cannot start/);

      // installed again, the restart runs 1.2.5 in the same process
      step = 'installed again, the restart runs 1.2.5 in the same process';
      chmodSync(join(prefix, NEW, 'bin/tavrin'), 0o755);
      await offer(package_bytes);
      await call(page, 'plugin:updater|check');
      assert.deepEqual(await call(page, 'plugin:updater|download_and_install', {}), {
        ok: true,
        value: null,
      });
      const asked = Date.now();
      await restart(page);
      page.close();
      await wait_for(() => (exe_of(proc.pid) === join(prefix, NEW, 'bin/tavrin') ? true : null), {
        what: 'the 1.2.5 program in the same process',
        timeout: 30000,
      });
      page = await reconnect(port);
      pages.push(page);
      // a figure, not a check: from the restart asked to the new page's load event
      const loaded = await page.evaluate(
        `performance.timeOrigin + (performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? 0)`,
      );
      t.diagnostic(`restart asked -> restarted page loaded: ${Math.round(loaded - asked)} ms`);
      // the same device back, its requests carrying 1.2.5
      await wait_for(
        async () =>
          (await backend.requests()).find((r) => r.token === device.token && r.version === NEW) ?? null,
        { what: 'a request of the same device from 1.2.5', timeout: 30000 },
      );
      // 1.2.5 sees no update in the feed's 1.2.5
      step = "1.2.5 sees no update in the feed's 1.2.5";
      assert.deepEqual(await call(page, 'plugin:updater|check'), { ok: true, value: null });
      const { downloads } = await backend.control('GET', 'downloads');
      assert.equal(downloads[`pkg/tavrin-${NEW}.tar.gz`], 5);

      // the restarted program is the primary: a second start reaches it and ends with 0
      step = 'the restarted program is the primary: a second start reaches it and ends with 0';
      const second = await run_program(display, { binary: installed });
      assert.equal(second.code, 0, second.stderr);
      assert.doesNotThrow(() => process.kill(proc.pid, 0), 'the program still runs');
    } catch (e) {
      e.message = `${step}: ${e.message}\nprogram: ${proc.stderr().slice(-3000)}`;
      throw e;
    } finally {
      for (const p of pages) p.close();
      await proc.stop();
    }
  });

  test('without a session bus the restarted program owns the instance socket: a second start reaches it', async () => {
    const port = await free_port();
    const installed = join(display.home, '.local/bin/tavrin');
    const no_bus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(display.home, 'no-bus')}` };
    const proc = spawn_program(display, {
      binary: installed,
      args: ['--automation'],
      env: { ...no_bus, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    const pages = [];
    try {
      let page = await inspect_window(port, 'main');
      pages.push(page);
      const exe = exe_of(proc.pid);
      await restart(page);
      page.close();
      page = await reconnect(port);
      pages.push(page);
      assert.equal(exe_of(proc.pid), exe);
      const second = await run_program(display, { binary: installed, env: no_bus });
      assert.equal(second.code, 0, second.stderr);
      assert.doesNotThrow(() => process.kill(proc.pid, 0), 'the program still runs');
    } finally {
      for (const p of pages) p.close();
      await proc.stop();
    }
  });

  test('a copy that was not installed offers the update but refuses to install it', async () => {
    const port = await free_port();
    await offer(package_bytes);
    const proc = spawn_program(display, {
      binary: join(build_dir(OLD), 'tavrin'),
      args: ['--automation'],
      env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    let page;
    try {
      page = await inspect_window(port, 'main');
      const offered = await call(page, 'plugin:updater|check');
      assert.equal(offered.value?.version, NEW);
      const r = await call(page, 'plugin:updater|download_and_install', { version: NEW });
      assert.equal(r.ok, false);
      assert.match(r.error, /not installed/);
    } finally {
      page?.close();
      await proc.stop();
    }
  });
});

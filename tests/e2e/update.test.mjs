// The self-update through the real program: a key made at test time, two builds of these sources
// with it (1.2.4 and 1.2.5), 1.2.4 installed in the test's HOME, the local backend's feed offering
// 1.2.5 at a throttled rate. A package with one byte flipped after signing is refused and leaves
// nothing; the good one installs, the restart keeps the pid and runs the 1.2.5 folder; a new
// program that cannot be started sends the restart back to 1.2.4. The same road through the bar as
// a cashier uses it: offered, a real click on "Update now", the failure, then percents and the
// restart.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  renameSync,
  rmSync,
  symlinkSync,
} from 'node:fs';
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
  sleep,
} from './lib/index.mjs';

const OLD = '1.2.4';
const NEW = '1.2.5';
const FEED_PATH = 'downloads/updates/both.json';
const PLATFORM = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch}`;
const REFUSED = "the update package's signature does not verify";
// TAVRIN_E2E_SHOTS=<folder> keeps screenshots of the bar (offered, installing, failed) in both
// languages (update-bar-<state>-<ar|en>.png).
const SHOTS = process.env.TAVRIN_E2E_SHOTS;

// The bar's texts, as a person reads them.
const BAR = {
  ar: {
    offered: (v) => `فيه نسخة جديدة من تافرين (${v}). المبيعات محفوظة على الجهاز ومش هتضيع.`,
    failed: 'التحديث موصلش. جرّب تاني بعد شوية.',
    now: 'حدّث دلوقتي',
    later: 'بعدين',
    percent: /^بننزّل النسخة الجديدة (\d+)٪… البرنامج هيفتح تاني لوحده\.$/,
  },
  en: {
    offered: (v) => `A new Tavrin version is available (${v}). Your sales are saved on this device.`,
    failed: "The update didn't finish. Try again in a bit.",
    now: 'Update now',
    later: 'Later',
    percent: /^Downloading the new version {2}(\d+)%… Tavrin will reopen on its own\.$/,
  },
};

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

// ---- the bar, as a person sees and uses it --------------------------------------------------

// The bar's text, the bold error and the buttons, or null while there is no bar.
const read_bar = (page) =>
  page.evaluate(`(() => { const b = document.querySelector('.update-bar[role="status"]'); if (!b) return null;
      return { text: b.querySelector('.update-text').textContent, err: b.querySelector('b.err')?.textContent ?? null,
        buttons: [...b.querySelectorAll('.update-actions button')].map((x) => x.textContent) }; })()`);

const wait_bar = (page, want, what) =>
  wait_for(
    async () => {
      const b = await read_bar(page);
      return b && want(b) ? b : null;
    },
    { timeout: 20000, what },
  );

// Switches the language as another window would: stored, then announced through the bridge.
const switch_lang = (page, lang) =>
  page.evaluate(`new Promise((done, fail) => {
      const r = indexedDB.open('tavrin-pos');
      r.onerror = () => fail(r.error);
      r.onsuccess = () => { const db = r.result; const tx = db.transaction('kv', 'readwrite');
        tx.objectStore('kv').put(${JSON.stringify(lang)}, 'lang');
        tx.onerror = () => fail(tx.error);
        tx.oncomplete = () => { db.close();
          window.__TAVRIN_IPC__.invoke('plugin:event|emit', { event: 'tavrin-lang', payload: { from: 'e2e' } })
            .then(() => done(true), fail); }; };
    })`);

// Where the page's origin lies on the screen: one real pointer move, read back in the page.
async function page_origin(page, pid) {
  const [main] = await wait_for(async () => {
    const ws = await display.windows({ pid });
    return ws.some((w) => w.maximized) ? ws.filter((w) => w.maximized) : null;
  });
  await display.activate(main.id);
  await page.evaluate(
    `(() => { window.__e2e_moves = []; addEventListener('mousemove', (e) => __e2e_moves.push([e.clientX, e.clientY])); return true; })()`,
  );
  await display.xdotool(['mousemove', '--sync', '400', '300']);
  await display.xdotool(['mousemove', '--sync', '401', '301']);
  const [x, y] = await wait_for(
    async () => (await page.evaluate('window.__e2e_moves.at(-1) ?? null')) ?? null,
    {
      what: 'the pointer in the page',
    },
  );
  return { x: 401 - x, y: 301 - y };
}

// A real click (XTest) on the bar's button that reads `label`.
async function click_bar_button(page, origin, label) {
  const c = await page.evaluate(`(() => { const b = [...document.querySelectorAll('.update-bar button')]
      .find((x) => x.textContent === ${JSON.stringify(label)}); if (!b) return null;
      const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
  assert.ok(c, `no button ${label}`);
  const [x, y] = [Math.round(origin.x + c[0]), Math.round(origin.y + c[1])];
  await display.xdotool(['mousemove', '--sync', String(x), String(y)]);
  await display.xdotool(['click', '1']);
}

async function shot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await sleep(700); // the web view repaints a moment after the page has changed
  await display.screenshot(join(SHOTS, `update-bar-${name}.png`));
}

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

  test('through the bar: a flipped byte fails in the bar, then "Update now" shows percents and restarts as 1.2.5', async (t) => {
    // 1.2.4 alone in the prefix again
    rmSync(join(prefix, NEW), { recursive: true, force: true });
    symlinkSync(OLD, join(prefix, 'current.e2e'));
    renameSync(join(prefix, 'current.e2e'), join(prefix, 'current'));
    const flipped = Buffer.from(package_bytes);
    flipped[Math.floor(flipped.length / 3)] ^= 0x10;
    await offer(flipped);
    const port = await free_port();
    const proc = spawn_program(display, {
      binary: join(display.home, '.local/bin/tavrin'),
      args: ['--automation'],
      env: { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    });
    const pages = [];
    let step = 'start';
    try {
      let page = await inspect_window(port, 'main');
      pages.push(page);
      assert.equal(exe_of(proc.pid), join(prefix, OLD, 'bin/tavrin'));
      const device = await wait_for(
        async () => (await backend.requests()).findLast((r) => r.token && r.version === OLD),
        { what: 'a request of the paired device' },
      );
      const origin = await page_origin(page, proc.pid);

      step = 'the bar offers 1.2.5 (the first check, 5 s after the start)';
      const offered = (lang) => (b) =>
        b.text === BAR[lang].offered(NEW) &&
        b.err === null &&
        JSON.stringify(b.buttons) === JSON.stringify([BAR[lang].now, BAR[lang].later]);
      await wait_bar(page, offered('ar'), 'the bar offering 1.2.5 in Arabic');
      await shot('offered-ar');
      await switch_lang(page, 'en');
      await wait_bar(page, offered('en'), 'the bar offering 1.2.5 in English');
      await shot('offered-en');

      step = 'one byte flipped after signing: the failure in the bar, buttons back, 1.2.4 runs on';
      const listed = prefix_names();
      await click_bar_button(page, origin, BAR.en.now);
      const failed = (lang) => (b) =>
        b.text === `${BAR[lang].offered(NEW)} ${BAR[lang].failed}` &&
        b.err === BAR[lang].failed &&
        JSON.stringify(b.buttons) === JSON.stringify([BAR[lang].now, BAR[lang].later]);
      await wait_bar(page, failed('en'), 'the failure in English');
      await shot('failed-en');
      await switch_lang(page, 'ar');
      await wait_bar(page, failed('ar'), 'the failure in Arabic');
      await shot('failed-ar');
      assert.deepEqual(prefix_names(), listed);
      assert.equal(readlinkSync(join(prefix, 'current')), OLD);
      assert.equal(exe_of(proc.pid), join(prefix, OLD, 'bin/tavrin'));

      step = '"Update now" again on the good package: percents in the bar, then the restart';
      // slow enough for a few percents in each language and their screenshots
      await offer(package_bytes, { rate: Math.ceil(package_bytes.length / 8) });
      await page.evaluate(`(() => { window.__e2e_old = true; window.__e2e_bar = [];
          new MutationObserver(() => { const t = document.querySelector('.update-bar .update-text')?.textContent;
            if (t && t !== window.__e2e_bar.at(-1)) window.__e2e_bar.push(t); })
            .observe(document.body, { subtree: true, childList: true, characterData: true });
          return true; })()`);
      await click_bar_button(page, origin, BAR.ar.now);
      const seen = { ar: new Set(), en: new Set() };
      const note = (texts) => {
        for (const text of texts)
          for (const lang of ['ar', 'en']) {
            const m = BAR[lang].percent.exec(text);
            if (m) seen[lang].add(Number(m[1]));
          }
      };
      const installing = (lang) => (b) => BAR[lang].percent.test(b.text) && b.buttons.length === 0;
      await wait_bar(page, installing('ar'), 'a percent in Arabic');
      await shot('installing-ar');
      await switch_lang(page, 'en');
      await wait_bar(page, installing('en'), 'a percent in English');
      await shot('installing-en');
      const bar_texts = [];
      await wait_for(
        async () => {
          try {
            bar_texts.push(...(await page.evaluate('window.__e2e_bar.splice(0)')));
          } catch {
            // the page went away with the old image
          }
          return exe_of(proc.pid) === join(prefix, NEW, 'bin/tavrin') ? true : null;
        },
        { timeout: 40000, interval: 200, what: 'the 1.2.5 program in the same process' },
      );
      // the feed's reads so far: the restarted page's first check comes after
      const feed_reads = async () => (await backend.control('GET', 'downloads')).downloads[FEED_PATH] ?? 0;
      const reads = await feed_reads();
      page.close();
      note(bar_texts);
      const percents = [...seen.ar, ...seen.en];
      assert.ok(seen.ar.size >= 1 && seen.en.size >= 1, JSON.stringify(bar_texts));
      t.diagnostic(`percents in the bar: ar ${[...seen.ar]}, en ${[...seen.en]}`);
      assert.ok(new Set(percents).size >= 3, `percents seen: ${JSON.stringify(percents)}`);
      assert.ok(
        percents.every((p) => p >= 0 && p <= 100),
        JSON.stringify(percents),
      );
      for (const lang of ['ar', 'en']) {
        const order = bar_texts
          .map((t) => BAR[lang].percent.exec(t)?.[1])
          .filter(Boolean)
          .map(Number);
        assert.deepEqual(
          order,
          [...order].sort((a, b) => a - b),
          `${lang} percents go up`,
        );
      }

      step = "restarted as 1.2.5: the same device back, no bar for the feed's 1.2.5";
      page = await reconnect(port);
      pages.push(page);
      assert.equal(exe_of(proc.pid), join(prefix, NEW, 'bin/tavrin'));
      assert.equal(readlinkSync(join(prefix, 'current')), NEW);
      await wait_for(
        async () =>
          (await backend.requests()).find((r) => r.token === device.token && r.version === NEW) ?? null,
        { what: 'a request of the same device from 1.2.5', timeout: 30000 },
      );
      // the page's first check has read the feed, and no bar came of it
      await wait_for(async () => ((await feed_reads()) > reads ? true : null), {
        what: "the restarted page's first check",
        timeout: 15000,
      });
      await sleep(500);
      assert.equal(await read_bar(page), null);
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

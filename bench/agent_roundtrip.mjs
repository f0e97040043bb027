// The agent's figures from a page of the real program, the local agent function answering at
// once: desk_act click and typing net of their mandated pauses, desk_screenshot beside
// desk_bench's capture on the same screen, pruning and serialising a long conversation beside the
// bare base64, one step beside a plain fetch of the same bytes, a whole click turn, and
// Ctrl+Alt+Q from another client during a "wait" to the run's `finish` "stopped". Medians in ms.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO, start_backend, start_display, start_program, wait_for } from '../tests/e2e/lib/index.mjs';
import { median } from './stats.mjs';

const RUNS = Number(process.env.RUNS ?? 30);
const BUILD = process.env.BUILD ?? 'build';
const out_dir = mkdtempSync(join(tmpdir(), 'agent-bench-'));
execFileSync(
  join(REPO, 'web/node_modules/.bin/rolldown'),
  [
    join(REPO, 'bench/agent_page.ts'),
    '--format',
    'iife',
    '--name',
    'AgentBench',
    '-o',
    join(out_dir, 'page.js'),
  ],
  { cwd: join(REPO, 'web'), stdio: 'ignore' },
);
const bundle = readFileSync(join(out_dir, 'page.js'), 'utf8');
rmSync(out_dir, { recursive: true });

const print = (name, v) => console.log(`${name} ${typeof v === 'number' ? v.toFixed(2) : v}`);

const display = await start_display({ width: 1920, height: 1080 });
const backend = await start_backend({ env: display.env });
const app = await start_program(display);
try {
  await app.wait_ready();
  await app.use_window('main');
  const main = await display.wait_window((w) => w.pid === app.pid && w.maximized, { what: 'main maximised' });
  const { token } = await backend.new_token();
  await backend.set_agent_settings({ step_limit: 100000 });
  const say = { content: [{ type: 'text', text: 'ok' }] };
  await backend.set_agent_script({ step: Array.from({ length: 2000 }, () => say) });

  // A busy screen, as a real one is: coloured blocks over the page make the screenshot a JPEG of
  // about 300 KB (a conversation of seven about 2 MB).
  await app.execute_async(`
    const done = arguments[arguments.length - 1];
    const noise = (window.__bench_noise = document.createElement('canvas'));
    noise.width = window.innerWidth;
    noise.height = window.innerHeight;
    noise.style.cssText = 'position:fixed;inset:0;z-index:99998;pointer-events:none';
    const g = noise.getContext('2d');
    for (let y = 0; y < noise.height; y += 8)
      for (let x = 0; x < noise.width; x += 8) {
        g.fillStyle = 'hsl(' + ((x / 3 + y / 5 + Math.random() * 40) % 360) + ',55%,' + (45 + Math.random() * 20) + '%)';
        g.fillRect(x, y, 8, 8);
      }
    document.body.appendChild(noise);
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  // The capture alone on this same screen, as the page's command does it.
  const reference = execFileSync(join(REPO, BUILD, 'src/desk/desk_bench'), [String(RUNS)], {
    env: { ...process.env, DISPLAY: display.display },
    encoding: 'utf8',
  });
  const capture = Number(/^capture ([\d.]+)/m.exec(reference)[1]);
  const jpeg_bytes = Number(/^jpeg_bytes (\d+)/m.exec(reference)[1]);

  // The build's constants, as the app bundle has them written in.
  await app.execute(
    `const [url, key] = arguments;
     const __TAVRIN_BACKEND_URL__ = url, __TAVRIN_BACKEND_KEY__ = key, __TAVRIN_VERSION__ = 'bench';
     ${bundle}; window.AgentBench = AgentBench; return true;`,
    [backend.url, backend.key],
  );
  const page = await app.execute_async(
    `
    const [url, key, token, runs, win, done] = arguments;
    const ipc = window.__TAVRIN_IPC__;
    const { prune_screenshots } = window.AgentBench;
    const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
    const headers = { apikey: key, 'x-pos-token': token, 'content-type': 'application/json' };
    const agent = async (body) => {
      const r = await fetch(url + '/functions/v1/desk-agent', { method: 'POST', headers, body });
      const j = await r.json();
      if (!r.ok) throw new Error(JSON.stringify(j));
      return j;
    };
    const time = async (work) => { const t = performance.now(); await work(); return performance.now() - t; };
    (async () => {
      const out = {};
      // A field to type into, away from everything else on the screen.
      const t = document.createElement('textarea');
      t.style.cssText = 'position:fixed;left:60px;top:160px;width:600px;height:200px;z-index:99999';
      document.body.appendChild(t);
      const r = t.getBoundingClientRect();
      const at = [Math.round((win.x + r.left + 300) * 2 / 3), Math.round((win.y + r.top + 100) * 2 / 3)];
      await ipc.invoke('desk_reset', {});
      t.focus();
      const act = (name, input) => ipc.invoke('desk_act', { name, input });

      const latin = 'Tavrin point of sale 2026, bench 1234567';
      const arabic = 'فاتورة بيع رقم ٢٠٢٦ من كافيه النيل بسبوسة'.slice(0, 40);
      if (latin.length !== 40 || arabic.length !== 40) throw new Error('40 characters each');
      const clicks = [];
      for (let i = 0; i < runs; i++) clicks.push(await time(() => act('left_click', { coordinate: at })));
      if (document.activeElement !== t) throw new Error('the clicks missed the field');
      out.left_click_net = median(clicks) - 220;
      const typed = { latin: [], arabic: [] };
      for (let i = 0; i < runs; i++) {
        t.value = '';
        typed.latin.push(await time(() => act('type', { text: latin })));
        t.value = '';
        typed.arabic.push(await time(() => act('type', { text: arabic })));
      }
      // The page takes the strokes a moment after the action answers: wait for the last text to land.
      const typed_until = performance.now() + 5000;
      while (!t.value.endsWith(arabic) && performance.now() < typed_until) await new Promise((r) => setTimeout(r, 20));
      out.arabic_landed = t.value.endsWith(arabic);
      // Characters without a key share up to 16 spare keycodes; each batch of them pauses 12 + 25 ms.
      out.arabic_keymap_batches = Math.ceil(new Set([...arabic].filter((c) => c.codePointAt(0) > 126)).size / 16);
      out.type_latin_net = median(typed.latin) - 120;
      out.type_arabic_net = median(typed.arabic) - 120 - 37 * out.arabic_keymap_batches;

      const shots = [];
      let shot;
      for (let i = 0; i < runs; i++) shots.push(await time(async () => { shot = await ipc.invoke('desk_screenshot', {}); }));
      out.screenshot = median(shots);
      out.shot_bytes = shot.data.length;

      // 30 turns: six tool results carry a screenshot, as does the first message.
      const image = (data) => ({ type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data } });
      const datas = [];
      const conversation = () => {
        datas.length = 0;
        const fresh = () => { const d = shot.data.slice(0, -8) + Math.random().toString(36).slice(2, 6).padEnd(4, 'A') + shot.data.slice(-4); datas.push(d); return d; };
        const m = [{ role: 'user', content: [{ type: 'text', text: 'task' }, { type: 'text', text: 'Current screen:' }, image(fresh())] }];
        for (let i = 0; i < 30; i++) {
          const id = 'toolu_' + i;
          m.push({ role: 'assistant', content: [{ type: 'tool_use', id, name: 'screenshot', input: {}, toolset_name: 'computer' }] });
          m.push({ role: 'user', content: [{ type: 'tool_result', tool_use_id: id, toolset_name: 'computer',
            content: i >= 24 ? [image(fresh())] : [{ type: 'text', text: 'OK' }] }] });
        }
        return m;
      };
      const run_id = 'bench-' + Date.now();
      await agent(JSON.stringify({ action: 'start', run_id, task: 'bench' }));
      const prunes = [], bare = [], steps = [], plain = [];
      let body = '';
      for (let i = 0; i < runs; i++) {
        const messages = conversation();
        // The page's clock counts whole milliseconds: time ten at a time.
        prunes.push((await time(() => { for (let k = 0; k < 10; k++) { prune_screenshots(messages); body = JSON.stringify({ action: 'step', run_id, messages }); } })) / 10);
        bare.push((await time(() => { for (let k = 0; k < 10; k++) JSON.stringify(datas); })) / 10);
        steps.push(await time(() => agent(body)));
        plain.push(await time(async () => { const r = await fetch(url + '/__test/health', { method: 'POST', headers, body }); await r.text(); }));
      }
      out.body_bytes = body.length;
      out.prune_stringify = median(prunes);
      out.stringify_bare = median(bare);
      out.step = median(steps);
      out.plain_fetch = median(plain);

      // A click turn: the action, the screenshot after it, the step that carries it.
      const turns = [];
      for (let i = 0; i < runs; i++) {
        const id = 'toolu_turn_' + i;
        turns.push(await time(async () => {
          await act('left_click', { coordinate: at });
          const s = await ipc.invoke('desk_screenshot', {});
          await agent(JSON.stringify({ action: 'step', run_id, messages: [
            { role: 'user', content: [{ type: 'text', text: 'task' }] },
            { role: 'assistant', content: [{ type: 'tool_use', id, name: 'left_click', input: { coordinate: at }, toolset_name: 'computer' }] },
            { role: 'user', content: [{ type: 'tool_result', tool_use_id: id, toolset_name: 'computer', content: [{ type: 'text', text: 'OK' }, image(s.data)] }] },
          ] }));
        }));
      }
      out.click_turn_net = median(turns) - 220;
      t.remove();
      window.__bench_noise.remove();
      return out;
    })().then(done, (e) => done({ error: String(e) }));`,
    [backend.url, backend.key, token, RUNS, { x: main.x, y: main.y }],
  );
  if (page.error) throw new Error(page.error);

  // Ctrl+Alt+Q from another client during a "wait" of a run, to the run's finish.
  await app.execute(
    `const [url, key, token] = arguments;
     const ipc = window.__TAVRIN_IPC__;
     const bench = (window.__stop_bench = { stopped: false, waiting: 0, runs: 0, error: null });
     ipc.listen('desk-stop', () => { bench.stopped = true; });
     const headers = { apikey: key, 'x-pos-token': token, 'content-type': 'application/json' };
     bench.deps = {
       call_agent: async (req) => {
         const r = await fetch(url + '/functions/v1/desk-agent', { method: 'POST', headers, body: JSON.stringify(req) });
         return r.json();
       },
       desk_act: (name, input) => { if (name === 'wait') bench.waiting = performance.now(); return ipc.invoke('desk_act', { name, input }); },
       desk_screenshot: () => ipc.invoke('desk_screenshot', {}),
       desk_reset: () => ipc.invoke('desk_reset', {}),
       desk_save_file: (sub, name, data) => ipc.invoke('desk_save_file', { sub, name, data }),
       cashier_hide: async () => null,
       window_label: () => 'main',
       new_uuid: () => crypto.randomUUID(),
     };
     bench.run = () => {
       bench.stopped = false; bench.waiting = 0; bench.result = null;
       const callbacks = { say() {}, step() {}, design() {}, ask: async () => '', stopped: () => bench.stopped };
       window.AgentBench.run_agent_loop('wait', {}, callbacks, bench.deps).then(
         (r) => { bench.result = r.status; }, (e) => { bench.result = 'error ' + e; });
     };
     return true;`,
    [backend.url, backend.key, token],
  );
  const stops = [];
  for (let i = 0; i < 15; i++) {
    await backend.set_agent_script({
      step: [{ content: [{ type: 'tool_use', name: 'wait', input: { duration: 30 } }] }, say],
    });
    const before = (await backend.agent_log({ action: 'finish' })).length;
    await app.execute('window.__stop_bench.run(); return true;');
    // Well inside the native wait: it began a moment after the page asked for it.
    await wait_for(
      async () => {
        const since = await app.execute(
          'const b = window.__stop_bench; return b.waiting ? performance.now() - b.waiting : -1;',
        );
        return since > 150 + ((i * 37) % 100);
      },
      { timeout: 10_000, interval: 10, what: 'the wait' },
    );
    const pressed = Date.now();
    await display.key('ctrl+alt+q');
    const finish = await wait_for(
      async () => (await backend.agent_log({ action: 'finish' }))[before] ?? null,
      { timeout: 10_000, interval: 5, what: 'finish' },
    );
    if (finish.body.status !== 'stopped') throw new Error(`finish ${finish.body.status}`);
    stops.push(Date.parse(finish.at) - pressed);
    await wait_for(async () => (await app.execute('return window.__stop_bench.result')) !== null, {
      what: 'the run to return',
    });
    const result = await app.execute('return window.__stop_bench.result');
    if (result !== 'stopped') throw new Error(`run ended ${result}`);
  }

  print('left_click_net_of_220ms', page.left_click_net);
  print('type_40_latin_net_of_settle', page.type_latin_net);
  print('type_40_arabic_keymap_batches', page.arabic_keymap_batches);
  print('type_40_arabic_landed_intact', page.arabic_landed);
  print('type_40_arabic_net_of_settle_and_keymap', page.type_arabic_net);
  print('desk_screenshot', page.screenshot);
  print('desk_bench_capture_same_screen', capture);
  print('desk_bench_jpeg_bytes', jpeg_bytes);
  print('desk_screenshot_base64_bytes', page.shot_bytes);
  print('desk_screenshot_above_capture', page.screenshot - capture);
  print('conversation_bytes', page.body_bytes);
  print('prune_and_stringify_30_turns', page.prune_stringify);
  print('stringify_bare_base64', page.stringify_bare);
  print('ratio', page.prune_stringify / page.stringify_bare);
  print('step_30_turns', page.step);
  print('plain_fetch_same_bytes', page.plain_fetch);
  print('click_turn_net_of_220ms', page.click_turn_net);
  print('ctrl_alt_q_to_finish_stopped', median(stops));
  print('ctrl_alt_q_to_finish_stopped_worst_of_15', Math.max(...stops));
} finally {
  await app.stop();
  await backend.stop();
  await display.stop();
}

// The figures of a task from WhatsApp in the real program, the manager signed in in the assistant
// window and the local agent function answering: a task queued while the loop's poll is held →
// the run's `start` sent; the run's last step answered → `remote_done` sent with its screenshot;
// the owner's answer queued (at a random moment of the 3 s answer poll) → the next `step` sent;
// and the CPU of the idle page while the loop waits in a held poll. Beside them, from the same
// page in the same run: a bare `poll` answered at once and a bare `desk_screenshot` of the same
// screen. Times are taken in the page where it sends (its fetch wrapped), medians in ms.
import {
  comm,
  cpu_ticks,
  descendant_pids,
  sleep,
  start_backend,
  start_display,
  start_program,
  wait_for,
} from '../tests/e2e/lib/index.mjs';
import { panel_helpers, say, tool } from '../tests/e2e/lib/panel.mjs';
import { median } from './stats.mjs';

const RUNS = Number(process.env.RUNS ?? 15);
const IDLE_S = Number(process.env.IDLE_S ?? 20);

const print = (name, v) => console.log(`${name} ${typeof v === 'number' ? v.toFixed(2) : v}`);

// The page's requests to the agent function, with the wall-clock time each was sent and answered.
const WRAP_FETCH = `
  if (!window.__remote_bench) {
    const sent = (window.__remote_bench = []);
    const plain = window.fetch.bind(window);
    window.fetch = (input, init) => {
      let action = null;
      try { action = JSON.parse(init?.body ?? 'null')?.action ?? null; } catch {}
      const e = { action, sent: Date.now(), answered: null };
      sent.push(e);
      const p = plain(input, init);
      p.then(() => { e.answered = Date.now(); }, () => { e.answered = -1; });
      return p;
    };
  }
  return true;`;

const ctx = {};
const h = panel_helpers(ctx);
const display = (ctx.display = await start_display({ width: 1920, height: 1080 }));
const backend = (ctx.backend = await start_backend({ env: display.env }));
await backend.reset({ pairing: true });
const app = (ctx.app = await start_program(display));
try {
  await app.wait_ready();
  await h.pair();
  // The till's web process is there before the assistant's window opens; the assistant's comes with it.
  const web_pids = async () => {
    const out = [];
    for (const pid of await descendant_pids(app.pid))
      if ((await comm(pid).catch(() => '')).startsWith('WebKitWebProces')) out.push(pid);
    return out;
  };
  const main_web = await web_pids();
  await h.open_assistant();
  await h.sign_in_assistant();
  await h.wait_main((w) => w.maximized && !w.minimized, 'main maximised');
  await app.use_window('assist');
  await app.execute(WRAP_FETCH);
  const page_log = () => app.execute('return window.__remote_bench;');
  const { token } = await backend.new_token();
  const held_poll = () =>
    wait_for(async () => (await backend.agent_state()).polls_waiting > 0, {
      interval: 20,
      what: 'the loop in a held poll',
    });

  // The bare references, from the same page: a poll answered at once (nothing queued), and the
  // screen captured with the till out of the way, as during a run.
  await backend.set_agent_settings({ poll_hold_ms: 0 });
  const bare = await app.execute_async(
    `const [url, key, token, runs, done] = arguments;
     const headers = { apikey: key, 'x-pos-token': token, 'content-type': 'application/json' };
     const ipc = window.__TAVRIN_IPC__;
     const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
     (async () => {
       const polls = [], shots = [];
       for (let i = 0; i < runs; i++) {
         const t = performance.now();
         const r = await fetch(url + '/functions/v1/desk-agent', { method: 'POST', headers, body: JSON.stringify({ action: 'poll' }) });
         await r.json();
         polls.push(performance.now() - t);
       }
       await ipc.invoke('cashier_hide', { hide: true });
       let bytes = 0;
       for (let i = 0; i < runs; i++) {
         const t = performance.now();
         const s = await ipc.invoke('desk_screenshot', {});
         shots.push(performance.now() - t);
         bytes = s.data.length;
       }
       await ipc.invoke('cashier_hide', { hide: false });
       return { poll: median(polls), shot: median(shots), shot_bytes: bytes };
     })().then(done, (e) => done({ error: String(e) }));`,
    [backend.url, backend.key, token, RUNS * 2],
  );
  if (bare.error) throw new Error(bare.error);
  await backend.set_agent_settings({ poll_hold_ms: 20_000 });
  await h.wait_main((w) => w.maximized && !w.minimized, 'main back after the captures');

  // Tasks queued while the loop's poll is held; each run one step, then its report.
  const to_start = [];
  const to_report = [];
  const shot_bytes = [];
  for (let i = 0; i < RUNS; i++) {
    await h.panel_idle();
    await held_poll();
    await backend.set_agent_script({ step: [{ content: [say('تمام')] }] });
    const id = `bench-${i}`;
    const before = (await page_log()).length;
    const queued = Date.now();
    await backend.queue_remote_tasks([{ id, task: 'مهمة قياس' }]);
    const done = await wait_for(
      async () =>
        (await backend.agent_log({ action: 'remote_done' })).find((e) => e.body?.task_id === id) ?? null,
      { timeout: 30_000, interval: 20, what: `remote_done of ${id}` },
    );
    if (done.body.status !== 'done' || !done.shot) throw new Error(`${id}: ${JSON.stringify(done.body)}`);
    shot_bytes.push(done.shot.bytes);
    const sent = (await page_log()).slice(before);
    const start = sent.find((e) => e.action === 'start');
    const step = sent.findLast((e) => e.action === 'step');
    const report = sent.find((e) => e.action === 'remote_done');
    to_start.push(start.sent - queued);
    to_report.push(report.sent - step.answered);
    await h.wait_main((w) => w.maximized && !w.minimized, 'main back');
  }

  // The owner's answer at a random moment of the answer poll → the next step that carries it.
  const to_answer = [];
  for (let i = 0; i < RUNS; i++) {
    await h.panel_idle();
    await held_poll();
    await backend.set_agent_script({
      step: [{ content: [tool('ask_user', { question: 'أكمّل؟' })] }, { content: [say('تمام')] }],
    });
    const id = `bench-ask-${i}`;
    await backend.queue_remote_tasks([{ id, task: 'مهمة بسؤال' }]);
    await wait_for(
      async () =>
        (await backend.agent_log({ action: 'remote_ask' })).some(
          (e) => e.body?.task_id === id && e.status !== null,
        ),
      { timeout: 30_000, interval: 20, what: `remote_ask of ${id}` },
    );
    await sleep(Math.random() * 3000);
    const before = (await page_log()).length;
    const queued = Date.now();
    await backend.queue_remote_answers([{ task_id: id, answer: 'أيوه' }]);
    const step = await wait_for(
      async () => (await page_log()).slice(before).find((e) => e.action === 'step'),
      {
        timeout: 10_000,
        interval: 20,
        what: `the step after the answer of ${id}`,
      },
    );
    to_answer.push(step.sent - queued);
    await wait_for(
      async () =>
        (await backend.agent_log({ action: 'remote_done' })).some(
          (e) => e.body?.task_id === id && e.status !== null,
        ),
      { timeout: 30_000, what: `remote_done of ${id}` },
    );
  }

  // The idle page, the chat open and then the bubble, the loop in its held poll.
  await h.panel_idle();
  await h.wait_main((w) => w.maximized && !w.minimized, 'main back');
  const assist_web = (await web_pids()).filter((p) => !main_web.includes(p));
  const idle = async () => {
    await held_poll();
    const sum = async (list) => (await Promise.all(list.map(cpu_ticks))).reduce((a, b) => a + b, 0);
    const t0 = Date.now();
    const before = [await sum(assist_web), await sum(main_web), await cpu_ticks(app.pid)];
    await sleep(IDLE_S * 1000);
    const s = (Date.now() - t0) / 1000;
    const after = [await sum(assist_web), await sum(main_web), await cpu_ticks(app.pid)];
    // clock ticks are hundredths of a second: ticks a second are % of a core
    const [assist, main, host] = after.map((v, i) => (v - before[i]) / s);
    return { assist, main, host, seconds: s };
  };
  const idle_from = Date.now();
  const chat = await idle();
  await h.in_window('assist', () => h.click('.assist-head-btn', { has: '—' }));
  await display.wait_window((w) => w.pid === app.pid && w.width === 76, { what: 'the bubble' });
  const bubble = await idle();
  // The bubble's glow and float, paused: what is left is the page and its loop.
  await h.in_window('assist', () =>
    app.execute('document.getAnimations().forEach((a) => a.pause()); return true;'),
  );
  const still = await idle();
  const polls = (await backend.agent_log({ action: 'poll' })).filter((e) => Date.parse(e.at) >= idle_from);

  print('bare_poll_round_trip', bare.poll);
  print('bare_desk_screenshot', bare.shot);
  print('bare_desk_screenshot_base64_bytes', bare.shot_bytes);
  print('queued_to_start_sent', median(to_start));
  print('queued_to_start_sent_worst', Math.max(...to_start));
  print('last_step_answered_to_remote_done_sent', median(to_report));
  print('last_step_answered_to_remote_done_sent_worst', Math.max(...to_report));
  print('remote_done_above_bare_screenshot', median(to_report) - bare.shot);
  print('remote_done_shot_bytes', median(shot_bytes));
  print('owner_answer_to_next_step_sent', median(to_answer));
  print('owner_answer_to_next_step_sent_worst', Math.max(...to_answer));
  for (const [name, m] of [
    ['chat', chat],
    ['bubble', bubble],
    ['bubble_animations_paused', still],
  ]) {
    print(`idle_${name}_assistant_web_process_cpu_percent`, m.assist);
    print(`idle_${name}_till_web_process_cpu_percent`, m.main);
    print(`idle_${name}_host_cpu_percent`, m.host);
  }
  print('idle_seconds_each', chat.seconds);
  print('polls_during_idle', polls.length);
} finally {
  await app.stop();
  await backend.stop();
  await display.stop();
}

// The owner's tasks from WhatsApp in the real program, against the local agent function: a task
// queued on the service runs in the «📱 من واتساب» chat, its question reaches the owner and the
// owner's answer the next step, the report carries what the run left on the screen (not the
// till), a task that comes during a local one waits for it, closing the assistant mid-run still
// reports the task, and a backend that goes away is polled every 15 s until it is back.
//
// Needs build/tavrin (make build) and ImageMagick's compare. TAVRIN_E2E_SHOTS=<dir> keeps PNGs of
// the remote chat with a question open (chat and big) in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  program_binary,
  run,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';
import { ASSIST_TITLE, panel_helpers, say, tool } from './lib/panel.mjs';

const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;
const REMOTE_CHAT = '📱 من واتساب';

let display, backend, app, data, data_dir;

const ctx = {};
const {
  pick,
  click,
  count,
  texts,
  in_window,
  wait_main,
  press_until,
  chat_lines,
  panel_idle,
  run_task,
  run_log,
} = panel_helpers(ctx);

// With the data file, the device's token outlives a restart of the backend.
const start_service = async () => (ctx.backend = backend = await start_backend({ env: display.env, data }));

/** The log entries of `action` whose body names the remote task `id`. */
const of_task = async (action, id, { full = false } = {}) =>
  (await backend.agent_log({ action, full })).filter(
    (e) => e.body?.task_id === id || e.body?.remote_task_id === id,
  );
const wait_entry = (action, id, { full = false, timeout = 30_000 } = {}) =>
  wait_for(async () => (await of_task(action, id, { full })).find((e) => e.status !== null) ?? null, {
    timeout,
    what: `${action} of ${id}`,
  });

/** The titles of the chat list (read in the big mode) and the current one. */
const chat_titles = () =>
  in_window('assist', async () => {
    await press_until('⤢', '.assist-panel.big');
    const all = await texts('.assist-chat-item .assist-chat-title');
    const current = await texts('.assist-chat-item.current .assist-chat-title');
    await press_until('⤡', '.assist-panel:not(.big)');
    return { all, current: current[0] ?? null };
  });
const new_chat = () =>
  in_window('assist', async () => {
    await press_until('⤢', '.assist-panel.big');
    // While the window grows a click can land beside the button: press until the chat is empty.
    await wait_for(
      async () => {
        if ((await count('.assist-log .assist-msg')) === 0) return true;
        await click('.assist-chats button.primary').catch(() => {});
        return (await count('.assist-log .assist-msg')) === 0;
      },
      { interval: 300, what: 'an empty chat' },
    );
    await press_until('⤡', '.assist-panel:not(.big)');
  });

/** The normalised RMSE of two images (ImageMagick), 0 for the same. */
async function rmse(a, b) {
  const dir = await temp_dir('remote-shot-');
  try {
    const files = [a, b].map((img, i) => join(dir.dir, `${i}.jpg`));
    await writeFile(files[0], a);
    await writeFile(files[1], b);
    const r = await run('compare', ['-metric', 'RMSE', ...files, 'null:']);
    const m = /\(([\d.e-]+)\)/.exec(r.stderr);
    assert.ok(m, `compare: ${r.stderr}`);
    return Number(m[1]);
  } finally {
    await dir.remove();
  }
}

/** The last screenshot a step carried to the service: the last image block of its messages. */
function last_image(step) {
  const images = [];
  const walk = (v) => {
    if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object') {
      if (v.type === 'image' && v.source?.data) images.push(v.source.data);
      Object.values(v).forEach(walk);
    }
  };
  walk(step.body.messages);
  assert.ok(images.length > 0, 'the step carries a screenshot');
  return Buffer.from(images.at(-1), 'base64');
}

async function shot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  const png = await in_window('assist', () => app.screenshot());
  await writeFile(join(SHOTS, `remote-${name}.png`), Buffer.from(png, 'base64'));
}
/** The remote chat with its question open, compact and big. */
async function question_shots(lang) {
  await in_window('assist', () => pick('.assist-question'));
  await shot(`${lang}-question-chat`);
  await in_window('assist', async () => {
    await press_until('⤢', '.assist-panel.big');
    await wait_for(() => app.execute('return window.innerWidth > 700;'), { what: 'the big window' });
  });
  await shot(`${lang}-question-big`);
  await in_window('assist', () => press_until('⤡', '.assist-panel:not(.big)'));
}

/** Home's language toggle in the till, where a manager switches it. */
async function switch_language(send_label) {
  await in_window('main', () => click('.home-head .lang'));
  await in_window('assist', () => pick('.assist-request button.primary', send_label));
}

before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  ctx.display = display = await start_display();
  data_dir = await temp_dir('remote-backend-');
  data = join(data_dir.dir, 'backend.json');
  await start_service();
  await backend.reset({ pairing: true });
  ctx.app = app = await start_program(display);
  await app.wait_ready();
  const h = panel_helpers(ctx);
  await h.pair();
  await h.open_assistant();
  await h.sign_in_assistant();
  await wait_main((w) => w.maximized && !w.minimized, 'main maximised');
});
after(async () => {
  await app?.stop();
  await backend?.stop();
  await display?.stop();
  await data_dir?.remove();
});

test('a queued task runs in the remote chat; its question reaches the owner; the report shows the run', async (t) => {
  const task = 'شوف الأصناف الناقصة في المخزن';
  const question = 'لقيت ٣ أصناف ناقصة، أطلبهم؟';
  const answer = 'أيوه اطلبهم';
  await backend.set_agent_script({
    step: [
      { content: [say('هبص على الشاشة الأول'), tool('screenshot')] },
      { content: [tool('ask_user', { question })] },
      { content: [tool('screenshot')] },
      { content: [say('طلبت الأصناف')] },
    ],
  });
  await backend.queue_remote_tasks([{ id: 'wa-1', task }]);
  const start = await wait_entry('start', 'wa-1');
  assert.equal(start.body.task, task);
  const ask = await wait_entry('remote_ask', 'wa-1');
  assert.equal(ask.body.question, question);

  await in_window('assist', async () => {
    const box = await pick('.assist-question');
    assert.equal(await app.attribute(box, 'aria-label'), question);
    const mine = await texts('.assist-log .assist-msg.me');
    assert.equal(mine.at(-1), `من واتساب: ${task}`);
  });
  await question_shots('ar');
  const titles = await chat_titles();
  assert.equal(titles.all[0], REMOTE_CHAT, JSON.stringify(titles));
  assert.equal(titles.current, REMOTE_CHAT);

  // The owner answers on WhatsApp; the next step's tool result holds it.
  await backend.queue_remote_answers([{ task_id: 'wa-1', answer }]);
  const done = await wait_entry('remote_done', 'wa-1', { full: true });
  assert.equal(done.body.status, 'done');
  assert.equal(done.body.note, '');
  const steps = (await run_log(task, { full: true })).filter((e) => e.action === 'step');
  assert.equal(steps.length, 4);
  const results = steps[2].body.messages.at(-1).content;
  assert.deepEqual(
    results.map((r) => [r.type, r.content]),
    [['tool_result', answer]],
  );
  await panel_idle();
  assert.deepEqual(await chat_lines(), [
    `من واتساب: ${task}`,
    'هبص على الشاشة الأول',
    'بيبص على الشاشة',
    'بيبص على الشاشة',
    'طلبت الأصناف',
  ]);

  // The shot is what the run left on the screen, not the till that came back over it.
  const reported = Buffer.from(done.body.shot, 'base64');
  assert.equal(done.shot.width, 1280);
  await wait_main((w) => w.maximized && !w.minimized, 'main back after the task');
  await display.wm_sync();
  const after_restore = Buffer.from(
    (await in_window('main', () => app.invoke_ok('desk_screenshot', {}))).data,
    'base64',
  );
  const near = await rmse(reported, last_image(steps[3]));
  const far = await rmse(reported, after_restore);
  t.diagnostic(
    `RMSE of the report: ${near} beside the run's last screenshot, ${far} beside one with the till back`,
  );
  assert.ok(near < 0.05, `the report beside the run's last screenshot: ${near}`);
  assert.ok(far > 0.15, `the report beside a screenshot with the till back: ${far}`);
  assert.deepEqual(
    (await backend.remote_taken()).map((t) => t.id),
    [],
  );
});

test('a task that comes while a local one runs starts after it, in the remote chat', async () => {
  await new_chat();
  await backend.set_agent_script({
    step: [{ hold: 'local', content: [say('خلصت مهمتي')] }, { content: [say('خلصت مهمة واتساب')] }],
  });
  const local = 'رتّب الملفات على سطح المكتب';
  await run_task(local);
  await backend.wait_agent_hold('local', { timeout: 20_000 });
  // The loop's poll is held at the service meanwhile: the task goes to it at once.
  await wait_for(async () => (await backend.agent_state()).polls_waiting > 0, { what: 'a held poll' });
  const task = 'ابعتلي مبيعات النهارده';
  await backend.queue_remote_tasks([{ id: 'wa-2', task }]);
  const taken = await wait_for(
    async () => (await backend.remote_taken()).find((t) => t.id === 'wa-2') ?? null,
    {
      what: 'wa-2 taken',
    },
  );
  await backend.release_agent('local');
  const start = await wait_entry('start', 'wa-2');
  const local_step = (await run_log(local)).find((e) => e.action === 'step');
  assert.ok(
    Date.parse(taken.taken_at) <= Date.parse(local_step.released_at),
    'taken while the local task ran',
  );
  assert.ok(Date.parse(start.at) >= Date.parse(local_step.released_at), 'started after the local task');
  assert.equal((await wait_entry('remote_done', 'wa-2')).body.status, 'done');
  await panel_idle();
  assert.deepEqual(await chat_lines(), [`من واتساب: ${task}`, 'خلصت مهمة واتساب']);
  const titles = await chat_titles();
  assert.equal(titles.current, REMOTE_CHAT);
  assert.equal(titles.all.filter((t) => t === REMOTE_CHAT).length, 1, JSON.stringify(titles));
  // The local task kept its own chat.
  assert.ok(titles.all.includes(local), JSON.stringify(titles));
});

test('a backend that goes away is polled every 15 s and the WhatsApp line goes; it comes back', async (t) => {
  await new_chat();
  const line = '.assist-whatsapp';
  await in_window('assist', () => pick(line));
  await backend.stop();
  const stopped = Date.now();
  await in_window('assist', () =>
    wait_for(async () => (await count(line)) === 0, { timeout: 10_000, what: 'the line gone' }),
  );
  // Back, but every poll's connection dropped for a while: its times are in the log.
  await start_service();
  await backend.fault({ kind: 'drop', action: 'poll' });
  const dropped = await wait_for(
    async () => {
      const polls = (await backend.agent_log({ action: 'poll' })).filter((e) => e.status === 0);
      return polls.length >= 2 ? polls : null;
    },
    { timeout: 45_000, interval: 250, what: 'two dropped polls' },
  );
  const first = Date.parse(dropped[0].at);
  const gap = Date.parse(dropped[1].at) - first;
  t.diagnostic(`first poll ${first - stopped} ms after the stop, the next ${gap} ms later`);
  assert.ok(first - stopped >= 14_500, `first poll ${first - stopped} ms after the stop`);
  assert.ok(gap >= 14_900 && gap < 20_000, `polls ${gap} ms apart`);
  assert.equal(await in_window('assist', () => count(line)), 0);
  await backend.clear_faults();
  // The line comes with the first poll answered: the next one is held up to 20 s.
  await in_window('assist', () => pick(line, undefined, 45_000));
  const polls = await backend.agent_log({ action: 'poll' });
  assert.ok(
    polls.some((e) => e.status === 200 || e.status === null),
    JSON.stringify(polls.map((e) => e.status)),
  );
});

test('English: "From WhatsApp: " and a run past the step limit reported as such', async () => {
  await switch_language('Send');
  await backend.set_agent_settings({ step_limit: 1 });
  const question = 'Shall I email the report to the accountant?';
  await backend.set_agent_script({
    step: [{ content: [say('Looking first'), tool('ask_user', { question })] }, { content: [say('never')] }],
  });
  const task = 'Send the monthly report';
  await backend.queue_remote_tasks([{ id: 'wa-en', task }]);
  await wait_entry('remote_ask', 'wa-en');
  await in_window('assist', async () => {
    await pick('.assist-question');
    assert.equal((await texts('.assist-log .assist-msg.me')).at(-1), `From WhatsApp: ${task}`);
  });
  await question_shots('en');
  await backend.queue_remote_answers([{ task_id: 'wa-en', answer: 'yes' }]);
  const done = await wait_entry('remote_done', 'wa-en');
  assert.equal(done.body.status, 'failed');
  assert.equal(done.body.note, 'hit the step limit');
  assert.ok(done.shot, 'a shot of the screen');
  await panel_idle();
  assert.deepEqual(await chat_lines(), [`From WhatsApp: ${task}`, 'Looking first', 'hit the step limit']);
  await backend.set_agent_settings({ step_limit: 40 });
  await switch_language('ابعت');
});

test('the assistant closed by the window manager mid-run: the task is reported failed, "main" is back', async () => {
  await backend.set_agent_script({ step: [{ hold: 'closing', content: [say('ماكانش المفروض أوصل هنا')] }] });
  await backend.queue_remote_tasks([{ id: 'wa-3', task: 'اطبع تقرير الشيفت' }]);
  await backend.wait_agent_hold('closing', { timeout: 20_000 });
  await wait_main((w) => w.minimized, 'main minimised by the run');
  const assist = await display.wait_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE);
  await display.close(assist.id);
  const done = await wait_entry('remote_done', 'wa-3');
  assert.deepEqual(
    [done.body.status, done.body.note, done.shot],
    ['failed', 'اتقفل المساعد قبل ما المهمة تخلص', null],
  );
  assert.deepEqual(await backend.remote_taken(), []);
  await wait_main((w) => !w.minimized && w.maximized, 'main back');
  await backend.release_agent('closing');
  assert.equal((await of_task('remote_done', 'wa-3')).length, 1, 'reported once');
});

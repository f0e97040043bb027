// The agent function at POST /functions/v1/desk-agent: runs, steps answered from a test's script
// or else by the default script, images, remote tasks relayed for a phone, speech to text and back;
// and its control routes under /__test/agent/, with which tests script the service, hold and
// release its answers, queue what the phone side would send, and read every request that came.
import { HttpError, parse_json_object, read_body_within, send_json, send_text } from './http.mjs';
import { check_messages, count_images, fill_content, summarise } from './conversation.mjs';
import { default_turn, look_on_x } from './default_agent.mjs';
import { createHash } from 'node:crypto';
import { jpeg_size, make_png, make_tone, read_wav, wav_peak, WAV_RATE } from './media.mjs';

export const AGENT_PATH = '/functions/v1/desk-agent';
export const AGENT_ACTIONS = [
  'start',
  'finish',
  'step',
  'image',
  'poll',
  'remote_ask',
  'remote_done',
  'remote_answer',
  'stt',
  'tts',
];
export const AGENT_DEFAULTS = {
  step_limit: 40,
  body_limit: 32 * 1024 * 1024,
  poll_hold_ms: 20_000,
};
export const TTS_MAX_CHARS = 1200;
const FINISH_STATUSES = ['stopped', 'failed'];
const GATEWAY_PAGE = '<html><body>Bad gateway</body></html>';
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

const is_object = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function bad_control(code, message) {
  return new HttpError(400, code, message);
}

// Checks one scripted answer (a `step` turn or an `image` answer) as a test sends it.
function check_turn(turn, where) {
  if (!is_object(turn)) throw bad_control('bad_script', `${where} is not an object`);
  if (turn.hold !== undefined && (typeof turn.hold !== 'string' || turn.hold === '')) {
    throw bad_control('bad_script', `${where}.hold is not a name`);
  }
  const ms = turn.delay_ms;
  if (ms !== undefined && (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0)) {
    throw bad_control('bad_script', `${where}.delay_ms is not a number of milliseconds`);
  }
  const st = turn.status;
  if (st !== undefined && (!Number.isInteger(st) || st < 100 || st > 599)) {
    throw bad_control('bad_script', `${where}.status is not an HTTP status`);
  }
  if (turn.drop !== undefined && typeof turn.drop !== 'boolean') {
    throw bad_control('bad_script', `${where}.drop is not true or false`);
  }
  return turn;
}

function check_list(value, name) {
  if (!Array.isArray(value)) throw bad_control('bad_script', `${name} is not a list`);
  return value.map((t, i) => check_turn(t, `${name}[${i}]`));
}

function check_setting(value, name, min) {
  if (!Number.isInteger(value) || value < min) {
    throw bad_control('bad_settings', `${name} must be a whole number of at least ${min}`);
  }
  return value;
}

/**
 * A scripted answer as the reply to send: {status, json} or {status, text} or {drop}, with its
 * `hold` and `delay_ms`. A step turn's tool uses get their ids and toolset; an `error` is answered
 * with status 500 unless the turn gives one; `raw` is sent exactly as given.
 */
function reply_of(turn, kind) {
  const { hold, delay_ms, drop, non_json, status, raw, ...rest } = turn;
  const base = { hold, delay_ms };
  if (drop === true) return { ...base, drop: true };
  if (non_json !== undefined) {
    return { ...base, status: status ?? 200, text: typeof non_json === 'string' ? non_json : GATEWAY_PAGE };
  }
  if (raw !== undefined) return { ...base, status: status ?? 200, json: raw };
  if (rest.error !== undefined) return { ...base, status: status ?? 500, json: { error: rest.error } };
  if (kind !== 'step' || !Array.isArray(rest.content)) return { ...base, status: status ?? 200, json: rest };
  const content = fill_content(rest.content);
  const json = {
    content,
    stop_reason: 'stop_reason' in rest ? rest.stop_reason : tool_uses(content) ? 'tool_use' : 'end_turn',
    stop_requested: 'stop_requested' in rest ? rest.stop_requested : false,
  };
  for (const [k, v] of Object.entries(rest)) if (!(k in json)) json[k] = v;
  return { ...base, status: status ?? 200, json };
}

const tool_uses = (content) => content.some((b) => b?.type === 'tool_use');

export function create_agent({ key, store, faults, options = {} }) {
  const defaults = {
    step_limit: options.step_limit ?? AGENT_DEFAULTS.step_limit,
    body_limit: options.body_limit ?? AGENT_DEFAULTS.body_limit,
    poll_hold_ms: options.poll_hold_ms ?? AGENT_DEFAULTS.poll_hold_ms,
  };
  const look = options.look ?? look_on_x;
  const display = 'display' in options ? options.display : process.env.DISPLAY;
  const timers = new Set();
  let settings;
  let script; // {step: [turns], image: [answers], step_taken, image_taken}
  let remote_tasks;
  let remote_answers; // [{task_id?, after?, question, ...answer}]
  let remote_taken; // id -> {id, task, taken_at}: handed to a poll, no remote_done yet
  let questions; // task id -> {asks, answers}: its remote_ask count, remote_answers since the last
  let stt_texts; // [{text, hold?, delay_ms?}]
  let tts_plans; // [{hold?, delay_ms?}], one taken by each tts request
  let held; // [{name, entry, kind, done(turn)}]
  let early; // name -> [turn or undefined]: releases that came before their hold
  let pollers; // Set of {give(task), timer}
  let task_counter = 0;

  function clear() {
    settings = { ...defaults };
    script = { step: [], image: [], step_taken: 0, image_taken: 0 };
    remote_tasks = [];
    remote_answers = [];
    remote_taken = new Map();
    questions = new Map();
    stt_texts = [];
    tts_plans = [];
    early = new Map();
    // a reset ends what was waiting: held answers are dropped, waiting polls answered empty
    for (const h of held ?? []) h.drop();
    held = [];
    for (const p of pollers ?? []) p.give(null);
    pollers = new Set();
  }
  clear();

  function wait(ms) {
    return new Promise((resolve) => {
      const t = setTimeout(() => {
        timers.delete(t);
        resolve();
      }, ms);
      timers.add(t);
    });
  }

  // ---- the actions ---------------------------------------------------------------------------

  function run_of(body, device) {
    const run = typeof body.run_id === 'string' ? store.agent_runs[body.run_id] : undefined;
    if (!run || run.device_id !== device.id) throw new HttpError(400, 'unknown_run');
    return run;
  }

  function do_start(body, device) {
    if (typeof body.run_id !== 'string' || body.run_id === '') throw new HttpError(400, 'bad_request');
    if (typeof body.task !== 'string') throw new HttpError(400, 'bad_request');
    const remote = body.remote_task_id;
    if (remote !== undefined && typeof remote !== 'string') throw new HttpError(400, 'bad_request');
    const known = store.agent_runs[body.run_id];
    if (known && known.device_id !== device.id) throw new HttpError(400, 'bad_request');
    if (!known) {
      store.agent_runs[body.run_id] = {
        run_id: body.run_id,
        device_id: device.id,
        task: body.task,
        remote_task_id: remote ?? null,
        lang: body.lang,
        steps: 0,
        images: 0,
        started_at: new Date().toISOString(),
        finished: null,
      };
    }
    return { status: 200, json: { ok: true } };
  }

  function do_finish(body, device) {
    const run = run_of(body, device);
    if (!FINISH_STATUSES.includes(body.status)) throw new HttpError(400, 'bad_status');
    run.finished = { status: body.status, at: new Date().toISOString() };
    return { status: 200, json: { ok: true } };
  }

  async function do_step(body, device, entry) {
    const run = run_of(body, device);
    const wrong = check_messages(body.messages);
    if (wrong) {
      entry.detail = wrong;
      throw new HttpError(400, 'bad_messages');
    }
    if (run.steps >= settings.step_limit) throw new HttpError(400, 'step_limit');
    run.steps += 1;
    entry.step = run.steps;
    if (script.step.length > 0) {
      entry.source = 'script';
      entry.turn = script.step_taken;
      script.step_taken += 1;
      return reply_of(script.step.shift(), 'step');
    }
    entry.source = 'default';
    const lang = body.lang === 'en' ? 'en' : 'ar';
    return reply_of(await default_turn({ messages: body.messages, lang, look, display }), 'step');
  }

  function do_image(body, device, entry) {
    const run = run_of(body, device);
    run.images += 1;
    if (script.image.length > 0) {
      entry.source = 'script';
      entry.turn = script.image_taken;
      script.image_taken += 1;
      return reply_of(script.image.shift(), 'image');
    }
    entry.source = 'default';
    const png = make_png(typeof body.prompt === 'string' ? body.prompt : '');
    return { status: 200, json: { data: png.toString('base64'), ext: 'png', mime: 'image/png' } };
  }

  // Answers at once with a queued task, else waits for one up to the poll hold.
  function do_poll(res) {
    if (remote_tasks.length > 0) return { status: 200, json: { task: remote_tasks.shift() } };
    if (settings.poll_hold_ms === 0) return { status: 200, json: { task: null } };
    return new Promise((resolve) => {
      const poller = {
        give(task) {
          clearTimeout(poller.timer);
          pollers.delete(poller);
          resolve({ status: 200, json: { task }, task });
        },
      };
      poller.timer = setTimeout(() => poller.give(null), settings.poll_hold_ms);
      pollers.add(poller);
      // a client that leaves ends the wait without taking a task
      res.on('close', () => {
        if (pollers.has(poller)) poller.give(null);
      });
    });
  }

  function wake_pollers() {
    for (const p of [...pollers]) {
      if (remote_tasks.length === 0) break;
      p.give(remote_tasks.shift());
    }
  }

  function question_of(task_id) {
    let q = questions.get(task_id);
    if (!q) {
      q = { asks: 0, answers: 0 };
      questions.set(task_id, q);
    }
    return q;
  }

  // A new question of a task: the owner's answers still queued for its earlier one are dropped.
  function do_remote_ask(body) {
    const q = question_of(body.task_id);
    q.asks += 1;
    q.answers = 0;
    remote_answers = remote_answers.filter((a) => a.task_id !== body.task_id || a.question >= q.asks);
    return { status: 200, json: { ok: true } };
  }

  // The first queued answer for this task (or for any) whose `after` has come: the n-th
  // remote_answer since the task's last remote_ask or later.
  function do_remote_answer(body, entry) {
    const q = question_of(body.task_id);
    q.answers += 1;
    entry.nth = q.answers;
    const i = remote_answers.findIndex(
      (a) => (a.task_id === undefined || a.task_id === body.task_id) && (a.after ?? 1) <= q.answers,
    );
    if (i < 0) return { status: 200, json: { stop: false, answer: '' } };
    const {
      task_id: _task_id,
      after: _after,
      question: _question,
      ...answer
    } = remote_answers.splice(i, 1)[0];
    return { status: 200, json: answer };
  }

  function shot_of(shot) {
    if (typeof shot !== 'string' || shot === '') return null;
    const bytes = Buffer.from(shot, 'base64');
    const size = jpeg_size(bytes);
    return {
      bytes: bytes.length,
      width: size?.width ?? null,
      height: size?.height ?? null,
      sha256: createHash('sha256').update(bytes).digest('hex'),
    };
  }

  function do_remote_done(body, entry) {
    entry.task_id = body.task_id;
    entry.shot = shot_of(body.shot);
    remote_taken.delete(body.task_id);
    return { status: 200, json: { ok: true } };
  }

  function do_stt(body, entry) {
    const refuse = (why) => {
      entry.detail = why;
      throw new HttpError(400, 'bad_audio');
    };
    if (typeof body.audio !== 'string' || body.audio === '' || !BASE64.test(body.audio)) {
      refuse('audio is not base64');
    }
    if (body.mime !== 'audio/wav') refuse(`mime ${JSON.stringify(body.mime)}, not audio/wav`);
    const wav = read_wav(Buffer.from(body.audio, 'base64'));
    if (wav.error) refuse(wav.error);
    const seconds = Math.ceil(wav.samples / WAV_RATE);
    if (body.seconds !== seconds)
      refuse(`seconds ${JSON.stringify(body.seconds)} for ${wav.samples} samples`);
    entry.samples = wav.samples;
    entry.duration_s = wav.samples / WAV_RATE;
    entry.peak = wav_peak(Buffer.from(body.audio, 'base64'));
    const next = stt_texts.shift() ?? { text: '' };
    return { status: 200, json: { text: next.text }, hold: next.hold, delay_ms: next.delay_ms };
  }

  function do_tts(body, entry) {
    const text = body.text;
    entry.text = text;
    entry.gender = body.gender ?? null;
    if (typeof text !== 'string' || text.length < 1 || text.length > TTS_MAX_CHARS) {
      throw new HttpError(400, 'bad_text');
    }
    const wav = make_tone(text.length, body.gender);
    const plan = tts_plans.shift() ?? {};
    const json = { mime: 'audio/wav', audio: wav.toString('base64') };
    return { status: 200, json, hold: plan.hold, delay_ms: plan.delay_ms };
  }

  async function run_action(action, body, device, entry, res) {
    switch (action) {
      case 'start':
        return do_start(body, device);
      case 'finish':
        return do_finish(body, device);
      case 'step':
        return do_step(body, device, entry);
      case 'image':
        return do_image(body, device, entry);
      case 'poll':
        return do_poll(res);
      case 'remote_ask':
        return do_remote_ask(body);
      case 'remote_done':
        return do_remote_done(body, entry);
      case 'remote_answer':
        return do_remote_answer(body, entry);
      case 'stt':
        return do_stt(body, entry);
      case 'tts':
        return do_tts(body, entry);
    }
    throw new HttpError(400, 'unknown_action');
  }

  // Waits while the reply is held under a name, until a release; the release's turn replaces it.
  async function through_holds(reply, kind, entry, res) {
    while (reply.hold !== undefined) {
      const name = reply.hold;
      entry.hold = name;
      const waiting = early.get(name);
      let turn;
      if (waiting?.length) {
        turn = waiting.shift();
        if (waiting.length === 0) early.delete(name);
      } else {
        entry.held = true;
        turn = await new Promise((resolve) => {
          const h = {
            name,
            entry,
            release: (t) => resolve(t),
            drop: () => resolve({ drop: true }),
          };
          held.push(h);
          res.on('close', () => {
            const i = held.indexOf(h);
            if (i < 0) return;
            held.splice(i, 1);
            h.drop();
          });
        });
        entry.held = false;
        entry.released_at = new Date().toISOString();
      }
      // a speech answer is released as it was made; only a dropped connection replaces it
      if (turn === undefined || (kind === 'voice' && !turn.drop)) reply = { ...reply, hold: undefined };
      else reply = reply_of(turn, kind);
    }
    return reply;
  }

  // ---- the function --------------------------------------------------------------------------

  async function handle(req, res) {
    const came = Date.now();
    const token = req.headers['x-pos-token'];
    const entry = {
      at: new Date().toISOString(),
      action: null,
      token: typeof token === 'string' && token !== '',
      status: null,
      fault: null,
    };
    store.note_agent(entry);
    res.on('close', () => {
      if (!res.writableFinished && entry.status !== 0) entry.aborted = true;
    });
    const answer = (status, value) => {
      entry.status = status;
      entry.reply = value;
      send_json(req, res, status, value);
    };
    const send = (reply) => {
      if (res.destroyed || res.writableEnded) return; // the client has left
      if (reply.drop) {
        entry.status = 0;
        return req.socket.destroy();
      }
      if (reply.text !== undefined) {
        entry.status = reply.status;
        entry.reply = { non_json: reply.text };
        return send_text(req, res, reply.status, reply.text);
      }
      return answer(reply.status, reply.json);
    };
    const refusal = (plan) => {
      switch (plan.kind) {
        case 'unauthorized':
          return { status: 401, json: { error: 'unauthorized' } };
        case 'status':
          return { status: plan.status, json: { error: plan.error } };
        case 'non_json':
          return { status: plan.status, text: plan.body };
        case 'drop':
          return { drop: true };
      }
      return null;
    };
    try {
      if (req.headers.apikey !== key) throw new HttpError(401, 'bad_apikey');
      const text = await read_body_within(req, settings.body_limit);
      const body = parse_json_object(text);
      store.keep_agent_body(entry, body, Buffer.byteLength(text));
      const action = body.action;
      if (typeof action !== 'string' || !AGENT_ACTIONS.includes(action)) {
        throw new HttpError(400, 'unknown_action');
      }
      entry.action = action;
      if (typeof body.run_id === 'string') entry.run_id = body.run_id;
      if (action === 'step') entry.images = count_images(body.messages);
      let plan = faults.take(action, { named_only: true });
      if (plan?.kind === 'partial') plan = null;
      entry.fault = plan ? (plan.picked ?? plan.kind) : null;
      if (plan && plan.process === false) return send(refusal(plan));
      const device = store.device_of(token);
      if (!device) throw new HttpError(401, 'unauthorized');
      let reply;
      try {
        reply = await run_action(action, body, device, entry, res);
      } catch (e) {
        if (!(e instanceof HttpError)) throw e;
        reply = { status: e.status, json: { error: e.code } };
      }
      const kind = action === 'step' ? 'step' : action === 'stt' || action === 'tts' ? 'voice' : 'image';
      reply = await through_holds(reply, kind, entry, res);
      if (reply.delay_ms) await wait(reply.delay_ms);
      if (plan?.kind === 'delay') await wait(plan.ms);
      if (plan?.process === true) reply = refusal(plan);
      // a task handed to a poll whose client left goes back to the front of the queue
      const given = action === 'poll' && reply.status === 200 ? reply.json?.task : null;
      if (is_object(given)) {
        if (res.destroyed || res.writableEnded) remote_tasks.unshift(given);
        else remote_taken.set(given.id, { ...given, taken_at: new Date().toISOString() });
      }
      if (action === 'poll') {
        entry.answered_at = new Date().toISOString();
        entry.held_ms = Date.now() - came;
      }
      return send(reply);
    } catch (e) {
      if (!(e instanceof HttpError)) throw e;
      return answer(e.status, { error: e.code });
    }
  }

  // ---- the control routes --------------------------------------------------------------------

  function view(entry, full) {
    const { body_bytes, body, reply, ...rest } = entry;
    const out = { ...rest, bytes: body_bytes ?? 0 };
    if (body !== undefined) out.body = full ? body : summarise(body);
    if (reply !== undefined) out.reply = full ? reply : summarise(reply);
    return out;
  }

  function state() {
    return {
      settings,
      script: { step: script.step.length, image: script.image.length },
      remote_tasks: remote_tasks.length,
      remote_answers: remote_answers.length,
      remote_taken: remote_taken.size,
      stt_texts: stt_texts.length,
      tts_plans: tts_plans.length,
      held: held.map((h) => ({ name: h.name, action: h.entry.action, run_id: h.entry.run_id ?? null })),
      early_releases: [...early.keys()],
      polls_waiting: pollers.size,
      runs: Object.values(store.agent_runs),
    };
  }

  function release(body) {
    if (typeof body.name !== 'string' || body.name === '')
      throw bad_control('bad_release', 'name is not a name');
    if (body.turn !== undefined) check_turn(body.turn, 'turn');
    const now = held.filter((h) => h.name === body.name);
    held = held.filter((h) => h.name !== body.name);
    for (const h of now) h.release(body.turn);
    if (now.length > 0) return { ok: true, released: now.length, early: false };
    const list = early.get(body.name) ?? [];
    list.push(body.turn);
    early.set(body.name, list);
    return { ok: true, released: 0, early: true };
  }

  function queue_remote(body) {
    const list = Array.isArray(body.tasks) ? body.tasks : [body];
    const tasks = list.map((t) => {
      if (!is_object(t) || typeof t.task !== 'string') throw bad_control('bad_task', 'a task is {id?, task}');
      if (t.id !== undefined && typeof t.id !== 'string') throw bad_control('bad_task', 'id is not a text');
      task_counter += 1;
      return { id: t.id ?? `remote-${task_counter}`, task: t.task };
    });
    remote_tasks.push(...tasks);
    wake_pollers();
    return { ok: true, queued: tasks, waiting: remote_tasks.length };
  }

  function queue_answers(body) {
    const list = Array.isArray(body.answers) ? body.answers : [body];
    if (!list.every(is_object)) throw bad_control('bad_answer', 'an answer is {task_id?, stop?, answer?}');
    if (!list.every((a) => a.after === undefined || (Number.isInteger(a.after) && a.after >= 1))) {
      throw bad_control('bad_answer', 'after is a whole number of at least 1');
    }
    // An answer is for the task's question asked last, or for its first one when none was asked.
    const question = (a) => (a.task_id === undefined ? 0 : Math.max(questions.get(a.task_id)?.asks ?? 0, 1));
    remote_answers.push(...list.map((a) => ({ ...a, question: question(a) })));
    return { ok: true, waiting: remote_answers.length };
  }

  // A voice answer's plan: an optional hold name and delay.
  function check_voice_plan(plan, where) {
    if (!is_object(plan)) throw bad_control('bad_text', `${where} is not an object`);
    if (plan.hold !== undefined && (typeof plan.hold !== 'string' || plan.hold === '')) {
      throw bad_control('bad_text', `${where}.hold is not a name`);
    }
    const ms = plan.delay_ms;
    if (ms !== undefined && (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0)) {
      throw bad_control('bad_text', `${where}.delay_ms is not a number of milliseconds`);
    }
    return { hold: plan.hold, delay_ms: plan.delay_ms };
  }

  function queue_stt(body) {
    const list = Array.isArray(body.texts) ? body.texts : [body.text];
    const plans = list.map((t, i) => {
      if (typeof t === 'string') return { text: t };
      const plan = check_voice_plan(t, `texts[${i}]`);
      if (typeof t.text !== 'string') throw bad_control('bad_text', 'texts are texts');
      return { text: t.text, ...plan };
    });
    stt_texts.push(...plans);
    return { ok: true, waiting: stt_texts.length };
  }

  function queue_tts(body) {
    const list = Array.isArray(body.plans) ? body.plans : [body];
    tts_plans.push(...list.map((p, i) => check_voice_plan(p, `plans[${i}]`)));
    return { ok: true, waiting: tts_plans.length };
  }

  function set_settings(body) {
    const next = { ...settings };
    if (body.step_limit !== undefined) next.step_limit = check_setting(body.step_limit, 'step_limit', 0);
    if (body.body_limit !== undefined) next.body_limit = check_setting(body.body_limit, 'body_limit', 1);
    if (body.poll_hold_ms !== undefined) {
      next.poll_hold_ms = check_setting(body.poll_hold_ms, 'poll_hold_ms', 0);
    }
    settings = next;
  }

  // Serves a control route under /__test/agent/; false when the route is not one of them.
  function handle_test(req, res, url, body) {
    const ok = (value) => send_json(req, res, 200, value);
    switch (`${req.method} ${url.pathname}`) {
      case 'POST /__test/agent/script': {
        const step = body.step === undefined ? null : check_list(body.step, 'step');
        const image = body.image === undefined ? null : check_list(body.image, 'image');
        if (body.step_limit !== undefined) set_settings({ step_limit: body.step_limit });
        if (step) script = { ...script, step: step.map((t) => ({ ...t })), step_taken: 0 };
        if (image) script = { ...script, image: image.map((t) => ({ ...t })), image_taken: 0 };
        ok({ ok: true, step: script.step.length, image: script.image.length, settings });
        return true;
      }
      case 'POST /__test/agent/settings':
        set_settings(body);
        ok({ ok: true, settings });
        return true;
      case 'POST /__test/agent/release':
        ok(release(body));
        return true;
      case 'POST /__test/agent/remote':
        ok(queue_remote(body));
        return true;
      case 'POST /__test/agent/remote-answer':
        ok(queue_answers(body));
        return true;
      case 'POST /__test/agent/stt':
        ok(queue_stt(body));
        return true;
      case 'POST /__test/agent/tts':
        ok(queue_tts(body));
        return true;
      case 'GET /__test/agent/log': {
        const full = url.searchParams.get('full') === '1';
        const only = url.searchParams.get('action');
        const list = store.agent_log.filter((e) => only === null || e.action === only);
        ok({ requests: list.map((e) => view(e, full)) });
        return true;
      }
      case 'GET /__test/agent/remote':
        ok({ taken: [...remote_taken.values()] });
        return true;
      case 'GET /__test/agent/state':
        ok(state());
        return true;
    }
    return false;
  }

  return {
    handle,
    handle_test,
    clear,
    close() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const p of pollers) clearTimeout(p.timer);
      pollers.clear();
      held = [];
    },
  };
}

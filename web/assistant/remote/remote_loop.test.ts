import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AgentError,
  run_desk_task,
  type AgentDeps,
  type AgentRunResult,
  type RemoteTask,
  type RunCallbacks,
  type RunOptions,
} from '../../agent';
import type { Json } from '../../shared/data/backend';
import { set_lang } from '../../shared/i18n';
import { describe_agent_error } from '../outcome';
import { RemoteLoop, type RemoteAgent, type RemotePanel } from './remote_loop';
import {
  OWNER_GAVE_NO_ANSWER,
  OWNER_STOPPED_ANSWER,
  REMOTE_CHAT_TITLE,
  USER_STOPPED_ANSWER,
  type Chat,
  type ChatEntry,
} from './remote_rules';

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const CLOSED_AR = 'اتقفل المساعد قبل ما المهمة تخلص';

/** The panel's side as the assistant panel keeps it: busy, chats, the question box, stops. */
function fake_panel(chats: Chat[] = []) {
  const s = {
    busy: false,
    chats,
    current: null as string | null,
    stop: false,
    question: null as string | null,
    ready: null as boolean | null,
    ended: 0,
  };
  const calls: string[] = [];
  let resolve_q: ((a: string) => void) | null = null;
  const deliver = (a: string) => {
    const r = resolve_q;
    resolve_q = null;
    s.question = null;
    r?.(a);
  };
  const append = (e: ChatEntry) => {
    s.chats = s.chats.map((c) => (c.id === s.current ? { ...c, entries: [...c.entries, e] } : c));
  };
  const panel: RemotePanel = {
    is_busy: () => s.busy,
    chats: () => s.chats,
    begin_remote: (list, id) => {
      calls.push('begin_remote');
      Object.assign(s, { chats: list, current: id, stop: false, busy: true });
    },
    append_chat_entry: append,
    add_design: (path, _data, mime) =>
      append({
        kind: 'design',
        text: path.slice(path.lastIndexOf('\\') + 1),
        path,
        thumb: 'thumb of ' + mime,
      }),
    stop_requested: () => s.stop,
    set_stop_requested: () => void (s.stop = true),
    open_question: (q) =>
      new Promise((r) => {
        calls.push('open_question');
        resolve_q = r;
        s.question = q;
      }),
    answer_question: (t) => {
      if (s.question !== null) deliver(t);
    },
    end_remote: () => {
      deliver('');
      s.busy = false;
      s.ended += 1;
    },
    set_remote_ready: (v) => void (s.ready = v),
    describe_agent_error,
  };
  return {
    s,
    panel,
    calls,
    /** The box's Yes, Stop (and "desk-stop") as the panel does them. */
    press: (answer: string) => deliver(answer),
    stop_task: () => {
      s.stop = true;
      deliver(USER_STOPPED_ANSWER);
    },
    entries: () => s.chats.find((c) => c.id === s.current)?.entries ?? [],
  };
}

type RunTask = (task: string, o: RunOptions, c: RunCallbacks) => Promise<AgentRunResult>;

function fake_agent(run_task?: RunTask) {
  const log: string[] = [];
  const polls: Array<Deferred<RemoteTask | null>> = [];
  const poll_times: number[] = [];
  const answers: Array<Json | Error> = [];
  const reports: Array<{ id: string; status: string; shot: string; note: string }> = [];
  const now_reports: Array<{ id: string; status: string; note: string }> = [];
  const runs: Array<{ task: string; options: RunOptions; cb: RunCallbacks; d: Deferred<AgentRunResult> }> =
    [];
  let report_answer: () => Promise<void> = async () => {};
  let shot: string | undefined = 'SHOT';
  const agent: RemoteAgent = {
    poll: () => {
      const d = deferred<RemoteTask | null>();
      polls.push(d);
      poll_times.push(Date.now());
      log.push('poll');
      return d.promise;
    },
    ask: async (id, q) => {
      log.push(`remote_ask ${id} ${q}`);
      if (q === 'fail') throw new TypeError('Failed to fetch');
      return {};
    },
    answer: async (id) => {
      log.push('remote_answer ' + id);
      const a = answers.shift() ?? { stop: false, answer: '' };
      if (a instanceof Error) throw a;
      return a;
    },
    report: (id, status, s, note) => {
      reports.push({ id, status, shot: s, note });
      log.push(`remote_done ${id} ${status}`);
      return report_answer();
    },
    report_now: (id, status, note) => {
      now_reports.push({ id, status, note });
      log.push(`remote_done now ${id} ${status}`);
    },
    grab_screenshot: async () => {
      log.push('grab');
      return shot;
    },
    run_task:
      run_task ??
      ((task, options, cb) => {
        const d = deferred<AgentRunResult>();
        runs.push({ task, options, cb, d });
        log.push('run ' + task);
        return d.promise;
      }),
  };
  return {
    agent,
    log,
    polls,
    poll_times,
    answers,
    reports,
    now_reports,
    runs,
    set_report: (f: () => Promise<void>) => (report_answer = f),
    set_shot: (v: string | undefined) => (shot = v),
    /** Answers the waiting poll. */
    give: async (task: RemoteTask | null | Error) => {
      const d = polls[polls.length - 1];
      if (task instanceof Error) d.reject(task);
      else d.resolve(task);
      await flush();
    },
  };
}

let ids = 0;
function setup(o: { chats?: Chat[]; run_task?: RunTask; page_hide?: boolean } = {}) {
  const p = fake_panel(o.chats);
  const a = fake_agent(o.run_task);
  let hide: (() => void) | null = null;
  const loop = new RemoteLoop({
    agent: a.agent,
    panel: p.panel,
    new_id: () => 'chat-' + ++ids,
    iso_now: () => new Date().toISOString(),
    on_page_hide: (l) => {
      hide = l;
      return () => (hide = null);
    },
  });
  return { p, a, loop, page_hide: () => hide?.() };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-31T10:00:00Z'));
  set_lang('ar');
});
afterEach(() => {
  vi.useRealTimers();
  set_lang('ar');
});

const TASK: RemoteTask = { id: 'r1', task: 'اطبع تقرير اليوم' };

describe('the remote-task loop', () => {
  it('a successful poll: remote_ready true, and the next poll after a second', async () => {
    const { p, a, loop } = setup();
    loop.start();
    await flush();
    expect(a.polls).toHaveLength(1);
    await a.give(null);
    expect(p.s.ready).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(a.polls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.polls).toHaveLength(2);
    loop.stop();
  });

  it.each<[string, Error]>([
    ['a network failure', new TypeError('Failed to fetch')],
    ['a 500', new AgentError('500', 500)],
    ['unauthorized', new AgentError('unauthorized', 401)],
  ])('%s: remote_ready false, the next poll 15 s later', async (_, e) => {
    const { p, a, loop } = setup();
    p.s.ready = true;
    loop.start();
    await flush();
    await a.give(e);
    expect(p.s.ready).toBe(false);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(a.polls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.polls).toHaveLength(2);
    loop.stop();
  });

  it('while busy no poll; tested again in 3 s steps', async () => {
    const { p, a, loop } = setup();
    p.s.busy = true;
    loop.start();
    await vi.advanceTimersByTimeAsync(9_000);
    expect(a.polls).toHaveLength(0);
    p.s.busy = false;
    await vi.advanceTimersByTimeAsync(2_999);
    expect(a.polls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.polls).toHaveLength(1);
    loop.stop();
  });

  it('a task polled while a local task started is held until the panel is idle', async () => {
    const { p, a, loop } = setup();
    loop.start();
    await flush();
    p.s.busy = true; // Send pressed while the poll was under way
    await a.give(TASK);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(a.runs).toHaveLength(0);
    expect(a.polls).toHaveLength(1);
    p.s.busy = false;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(a.runs.map((r) => r.task)).toEqual([TASK.task]);
    expect(p.s.busy).toBe(true);
    loop.stop();
  });

  it('a service that answers at once gets at most one poll a second; a held poll is followed at once', async () => {
    const { a, loop } = setup();
    loop.start();
    await flush();
    for (let i = 0; i < 10; i++) {
      await a.give(null);
      await vi.advanceTimersByTimeAsync(1_000);
    }
    const gaps = a.poll_times.slice(1).map((t, i) => t - a.poll_times[i]);
    expect(gaps.length).toBeGreaterThanOrEqual(9);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(1_000);
    // held 20 s: the next goes as soon as it answers
    const before = a.polls.length;
    await vi.advanceTimersByTimeAsync(20_000);
    await a.give(null);
    expect(a.polls).toHaveLength(before + 1);
    loop.stop();
  });

  it.each<[string, (t: ReturnType<typeof setup>) => Promise<void>, number]>([
    ['a busy wait', async ({ p }) => void (p.s.busy = true), 0],
    ['the 15 s wait', async ({ a }) => a.give(new TypeError('Failed to fetch')), 1],
    ['a poll that then answers nothing', async () => {}, 1],
  ])('the panel goes during %s: the loop ends and polls no more', async (_, before, polls) => {
    const t = setup();
    if (polls === 0) t.p.s.busy = true;
    t.loop.start();
    await flush();
    await before(t);
    t.loop.stop();
    if (t.a.polls.length > 0) await t.a.give(null).catch(() => {});
    await t.loop.ended();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.a.polls).toHaveLength(polls);
    expect(t.a.now_reports).toEqual([]);
  });
});

describe('run_remote_task', () => {
  const other: Chat = { id: 'other', at: '2026-12-30T09:00:00.000Z', title: 'فاتورة', entries: [] };

  it('the first task puts the remote chat first and current; the second appends and makes it current again', async () => {
    const { p, a, loop } = setup({ chats: [other] });
    const first = loop.run_remote_task(TASK);
    expect(p.s.chats.map((c) => c.title)).toEqual([REMOTE_CHAT_TITLE, 'فاتورة']);
    const remote = p.s.chats[0];
    expect(p.s.current).toBe(remote.id);
    expect(remote.entries).toEqual([{ kind: 'me', text: TASK.task, wa: true }]);
    expect(remote.at).toBe('2026-12-31T10:00:00.000Z');
    a.runs[0].d.resolve({ status: 'done' });
    await first;

    p.s.current = 'other';
    vi.setSystemTime(new Date('2026-12-31T11:00:00Z'));
    const second = loop.run_remote_task({ id: 'r2', task: 'كمان واحدة' });
    expect(p.s.chats.map((c) => c.id)).toEqual([remote.id, 'other']);
    expect(p.s.current).toBe(remote.id);
    expect(p.s.chats[0].entries.map((e) => e.text)).toEqual([TASK.task, 'كمان واحدة']);
    expect(p.s.chats[0].at).toBe('2026-12-31T11:00:00.000Z');
    a.runs[1].d.resolve({ status: 'done' });
    await second;
  });

  it('the run: no context or files, the remote id; say (thinking too), step and design entries', async () => {
    const { p, a, loop } = setup();
    const done = loop.run_remote_task(TASK);
    const { options, cb } = a.runs[0];
    expect(options).toMatchObject({ context: '', files: [], remoteId: 'r1' });
    cb.say('بفكّر', true);
    cb.say('تمام', false);
    cb.step('ضغطة');
    cb.design('C:\\Users\\u\\Documents\\Tavrin\\designs\\logo.png', 'PNG', 'image/png');
    a.runs[0].d.resolve({ status: 'done' });
    await done;
    expect(p.entries().slice(1)).toEqual([
      { kind: 'say', text: 'بفكّر' },
      { kind: 'say', text: 'تمام' },
      { kind: 'step', text: 'ضغطة' },
      {
        kind: 'design',
        text: 'logo.png',
        path: 'C:\\Users\\u\\Documents\\Tavrin\\designs\\logo.png',
        thumb: 'thumb of image/png',
      },
    ]);
    // the panel's only changes: no mode, no speech, no other chat
    expect(p.calls).toEqual(['begin_remote']);
  });

  it('busy from the claim until the report has been sent', async () => {
    const { p, a, loop } = setup();
    const report = deferred<void>();
    a.set_report(() => report.promise);
    const done = loop.run_remote_task(TASK);
    expect(p.s.busy).toBe(true);
    a.runs[0].d.resolve({ status: 'done' });
    await flush();
    expect(a.reports).toHaveLength(1);
    expect(p.s.busy).toBe(true);
    report.resolve();
    await done;
    expect(p.s.busy).toBe(false);
  });
});

// ---- outcomes, through the real run_desk_task with the bridge and the service faked ---------

function desk_world(step: Json | Error, log: string[]): AgentDeps {
  return {
    async call_agent(request) {
      log.push(request.action);
      if (request.action === 'step') {
        if (step instanceof Error) throw step;
        return step;
      }
      return { ok: true };
    },
    desk_act: async () => 'OK',
    desk_screenshot: async () => (log.push('desk_screenshot'), { data: 'FIRST' }),
    desk_reset: async () => log.push('desk_reset'),
    desk_save_file: async () => '/x.png',
    cashier_hide: async (hide) => log.push('cashier_hide ' + hide),
    window_label: () => 'assist',
    new_uuid: () => 'run-1',
  };
}

describe('outcomes', () => {
  const done: Json = { content: [{ type: 'text', text: 'خلصت' }], stop_reason: 'end_turn' };
  it.each<[string, 'ar' | 'en', Json | Error, string, string, ChatEntry | null, boolean]>([
    ['done', 'ar', done, 'done', '', null, true],
    [
      'stopped',
      'ar',
      { content: [], stop_requested: true },
      'stopped',
      '',
      { kind: 'end', text: 'وقفت المهمة.' },
      false,
    ],
    [
      'stopped',
      'en',
      { content: [], stop_requested: true },
      'stopped',
      '',
      { kind: 'end', text: 'Task stopped.' },
      false,
    ],
    [
      'limit',
      'ar',
      new AgentError('step_limit', 400),
      'failed',
      'وصلت لأقصى عدد خطوات',
      { kind: 'end', text: 'وصلت لأقصى عدد خطوات' },
      true,
    ],
    [
      'limit',
      'en',
      new AgentError('step_limit', 400),
      'failed',
      'hit the step limit',
      { kind: 'end', text: 'hit the step limit' },
      true,
    ],
    [
      'refused',
      'ar',
      { content: [], stop_reason: 'refusal' },
      'failed',
      'المساعد رفض المهمة',
      { kind: 'end', text: 'المساعد رفض المهمة' },
      true,
    ],
    [
      'refused',
      'en',
      { content: [], stop_reason: 'refusal' },
      'failed',
      'the assistant declined the task',
      { kind: 'end', text: 'the assistant declined the task' },
      true,
    ],
    [
      'busy',
      'ar',
      new AgentError('busy', 500),
      'failed',
      'الضغط عالي دلوقتي. جرّب كمان دقيقة.',
      { kind: 'err', text: 'الضغط عالي دلوقتي. جرّب كمان دقيقة.' },
      true,
    ],
    [
      'too_large',
      'en',
      new AgentError('too_large', 413),
      'failed',
      'The task got too long or the files are too big. Split it into smaller tasks.',
      { kind: 'err', text: 'The task got too long or the files are too big. Split it into smaller tasks.' },
      true,
    ],
    [
      'another code',
      'ar',
      new AgentError('unauthorized', 401),
      'failed',
      'حصلت مشكلة على الكمبيوتر',
      { kind: 'err', text: 'حصلت مشكلة على الكمبيوتر' },
      true,
    ],
    [
      'a network failure',
      'en',
      new TypeError('Failed to fetch'),
      'failed',
      'something went wrong on the computer',
      { kind: 'err', text: 'something went wrong on the computer' },
      true,
    ],
  ])('%s (%s): status, note, entry, shot', async (_, lang, step, status, note, entry, with_shot) => {
    set_lang(lang);
    const log: string[] = [];
    const { p, a, loop } = setup({
      run_task: (t, o, c) => run_desk_task(t, o, c, desk_world(step, log)),
    });
    a.agent.grab_screenshot = async () => (log.push('grab'), 'LAST');
    await loop.run_remote_task(TASK);
    expect(a.reports).toEqual([{ id: 'r1', status, shot: with_shot ? 'LAST' : '', note }]);
    const last = p.entries()[p.entries().length - 1];
    if (entry) expect(last).toEqual(entry);
    else expect(last.kind).not.toBe('end');
    // the owner's shot is of what the run left, before the till came back
    const tail = log.slice(-2);
    expect(tail).toEqual(
      with_shot ? ['grab', 'cashier_hide false'] : [expect.any(String), 'cashier_hide false'],
    );
    expect(log.filter((l) => l === 'grab')).toHaveLength(with_shot ? 1 : 0);
  });

  it('a failed capture: the report carries no shot', async () => {
    const { a, loop } = setup({
      run_task: async (_t, o) => {
        await o.before_restore?.({ status: 'done' });
        return { status: 'done' };
      },
    });
    a.set_shot(undefined);
    await loop.run_remote_task(TASK);
    expect(a.reports).toEqual([{ id: 'r1', status: 'done', shot: '', note: '' }]);
  });
});

describe('ask_owner', () => {
  async function asking(o: { q?: string } = {}) {
    const t = setup();
    const done = t.loop.run_remote_task(TASK);
    let answer: string | null = null;
    const asked = t.a.runs[0].cb.ask(o.q ?? 'أكمّل؟').then((x) => (answer = x));
    await flush();
    return { ...t, done, asked, got: () => answer };
  }

  it('the question opens the box and goes to the owner; the owner answers on the second poll', async () => {
    const t = await asking();
    expect(t.p.s.question).toBe('أكمّل؟');
    expect(t.a.log).toContain('remote_ask r1 أكمّل؟');
    t.a.answers.push({ stop: false, answer: '' }, { stop: false, answer: 'أيوه' });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.got()).toBeNull();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.got()).toBe('أيوه');
    expect(t.p.s.question).toBeNull();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.a.log.filter((l) => l.startsWith('remote_answer'))).toHaveLength(2);
  });

  it('"Yes" in the box first: the run gets it and the answer polls stop', async () => {
    const t = await asking();
    t.p.press('نعم، كمّل');
    await flush();
    expect(t.got()).toBe('نعم، كمّل');
    t.a.answers.push({ stop: false, answer: 'متأخر' });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.a.log.filter((l) => l.startsWith('remote_answer'))).toHaveLength(0);
    expect(t.got()).toBe('نعم، كمّل');
  });

  it("the owner's stop: the run is told, the next step ends it stopped, the report has no shot", async () => {
    const t = await asking();
    t.a.answers.push({ stop: true, answer: '' });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.got()).toBe(OWNER_STOPPED_ANSWER);
    expect(t.a.runs[0].cb.stopped()).toBe(true);
    t.a.runs[0].d.resolve({ status: 'stopped' });
    await t.done;
    expect(t.a.reports).toEqual([{ id: 'r1', status: 'stopped', shot: '', note: '' }]);
  });

  it.each([
    ['Stop', (t: Awaited<ReturnType<typeof asking>>) => t.p.stop_task()],
    ['"desk-stop"', (t: Awaited<ReturnType<typeof asking>>) => t.p.stop_task()],
    ['the stop flag alone', (t: Awaited<ReturnType<typeof asking>>) => void (t.p.s.stop = true)],
  ])('%s: "The user stopped the task."', async (_, stop) => {
    const t = await asking();
    stop(t);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.got()).toBe(USER_STOPPED_ANSWER);
    expect(t.a.log.filter((l) => l.startsWith('remote_answer'))).toHaveLength(0);
  });

  it('given up at the first check past 15 minutes, not before', async () => {
    const t = await asking();
    await vi.advanceTimersByTimeAsync(900_000);
    expect(t.got()).toBeNull();
    expect(t.a.log.filter((l) => l.startsWith('remote_answer'))).toHaveLength(300);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.got()).toBe(OWNER_GAVE_NO_ANSWER);
  });

  it('a failed remote_ask still polls; failed polls are retried', async () => {
    const t = await asking({ q: 'fail' });
    t.a.answers.push(new TypeError('Failed to fetch'), new TypeError('Failed to fetch'), { answer: 'خلاص' });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(t.got()).toBeNull();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.got()).toBe('خلاص');
  });
});

describe('every task taken is reported once', () => {
  it('✕ while a polled task is held: reported "failed" with the note, never run', async () => {
    const { p, a, loop } = setup();
    loop.start();
    await flush();
    p.s.busy = true;
    await a.give(TASK);
    await vi.advanceTimersByTimeAsync(1_000);
    loop.stop();
    await loop.ended();
    expect(a.now_reports).toEqual([{ id: 'r1', status: 'failed', note: CLOSED_AR }]);
    p.s.busy = false;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(a.runs).toHaveLength(0);
    expect(a.reports).toHaveLength(0);
  });

  it('a poll that brings a task after the panel went: reported, not run', async () => {
    set_lang('en');
    const { a, loop } = setup();
    loop.start();
    await flush();
    loop.stop();
    await a.give(TASK);
    await loop.ended();
    expect(a.now_reports).toEqual([
      { id: 'r1', status: 'failed', note: 'the assistant was closed before the task finished' },
    ]);
    expect(a.runs).toHaveLength(0);
    expect(a.polls).toHaveLength(1);
  });

  it('pagehide during a run: one keepalive report at once; the run stops and sends no other', async () => {
    const { a, loop, page_hide } = setup();
    loop.start();
    await flush();
    await a.give(TASK);
    expect(a.runs).toHaveLength(1);
    page_hide();
    expect(a.now_reports).toEqual([{ id: 'r1', status: 'failed', note: CLOSED_AR }]);
    expect(a.runs[0].cb.stopped()).toBe(true);
    await a.runs[0].options.before_restore?.({ status: 'stopped' });
    a.runs[0].d.resolve({ status: 'stopped' });
    await loop.ended();
    expect(a.reports).toHaveLength(0);
    expect(a.log.filter((l) => l === 'grab')).toHaveLength(0);
    expect(a.polls).toHaveLength(1);
  });

  it('a report held 40 s: the panel is free at 30 s, the report still delivered', async () => {
    const { p, a, loop } = setup();
    let delivered = false;
    a.set_report(
      () =>
        new Promise((r) =>
          setTimeout(() => {
            delivered = true;
            r();
          }, 40_000),
        ),
    );
    loop.start();
    await flush();
    await a.give(TASK);
    a.runs[0].d.resolve({ status: 'done' });
    await flush();
    expect(p.s.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(p.s.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.s.busy).toBe(false);
    expect(a.polls).toHaveLength(2); // the loop goes on
    await vi.advanceTimersByTimeAsync(10_000);
    expect(delivered).toBe(true);
    expect(a.reports).toHaveLength(1);
    loop.stop();
  });
});

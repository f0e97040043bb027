import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AgentError, type AgentRunResult, type RunCallbacks, type RunOptions } from '../agent';
import { apply_lang } from '../shared/i18n';
import { CHATS_KEY, type Chat } from './chats';
import { USER_STOPPED_ANSWER } from './panel_rules';
import { PanelSession, type SessionDeps } from './session';
import { fake_image_layer, picked } from './test_images';

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

interface Run {
  task: string;
  options: RunOptions;
  cb: RunCallbacks;
  end: Deferred<AgentRunResult>;
}

const MANAGER = { id: 'm', name: 'Mona', role: 'manager', pin_hash: '' };
const flush = () => new Promise((r) => setTimeout(r, 0));

function world(opts: { standalone?: boolean; stored?: unknown; fail_reads?: number } = {}) {
  const layer = fake_image_layer();
  const runs: Run[] = [];
  const modes: string[] = [];
  const saved: string[] = [];
  const reads = new Map<string, Deferred<string>>();
  const kv = {
    value: opts.stored,
    fail_reads: opts.fail_reads ?? 0,
    get: async (key: string) => {
      expect(key).toBe(CHATS_KEY);
      if (kv.fail_reads > 0) {
        kv.fail_reads--;
        throw new Error('no');
      }
      return kv.value;
    },
    put: async (_key: string, value: unknown) => {
      kv.value = structuredClone(value);
    },
  };
  let n = 0;
  let clock = 0;
  const home = vi.fn();
  const unpaired = vi.fn();
  const stop_desk = vi.fn(async () => {});
  const deps: SessionDeps = {
    kv,
    layer,
    read_data_url: (file) => {
      const name = (file as File).name;
      const d = reads.get(name);
      return d ? d.promise : Promise.resolve((file as File & { url: string }).url);
    },
    save_upload: async (name) => {
      saved.push(name);
      return '/home/u/Documents/Tavrin/uploads/' + name;
    },
    run_task: (task, options, cb) => {
      const end = deferred<AgentRunResult>();
      runs.push({ task, options, cb, end });
      return end.promise;
    },
    set_desk_mode: async (mode) => {
      modes.push(mode);
    },
    stop_desk,
    now: () => new Date(Date.UTC(2026, 0, 1, 0, 0, ++clock)).toISOString(),
    new_uuid: () => 'id' + ++n,
  };
  const session = new PanelSession(deps, {
    standalone: opts.standalone ?? true,
    on_home: home,
    on_unpaired: unpaired,
  });
  const chat = () => session.current_chat() as Chat;
  const stored = () => kv.value as Chat[];
  return { session, layer, runs, modes, saved, reads, kv, home, unpaired, stop_desk, chat, stored };
}

/** Sends a request and waits until its run has been handed to the agent. */
async function start(w: ReturnType<typeof world>, text: string) {
  w.session.set_draft(text);
  const done = w.session.send_request();
  await vi.waitFor(() => expect(w.runs.length).toBeGreaterThan(0));
  return { done, run: w.runs[w.runs.length - 1] };
}

beforeEach(() => apply_lang('ar'));
afterEach(() => vi.useRealTimers());

describe('sending', () => {
  it('the first request without a chat makes one, titled by its first 60 characters, first in the list', async () => {
    const old: Chat = {
      id: 'old',
      at: '2025-01-01T00:00:00.000Z',
      title: 'old',
      entries: [{ kind: 'me', text: 'x' }],
    };
    const w = world({ stored: [old] });
    await w.session.load();
    w.session.new_chat();
    const long = 'ا'.repeat(70);
    const { done, run } = await start(w, '  ' + long + '  ');
    expect(run.task).toBe(long);
    expect(w.session.get().chats.map((c) => c.id)).toEqual(['id1', 'old']);
    expect(w.chat().title).toBe('ا'.repeat(60));
    expect(w.chat().entries).toEqual([{ kind: 'me', text: long }]);
    run.end.resolve({ status: 'done' });
    await done;
    expect(w.stored().map((c) => c.id)).toEqual(['id1', 'old']);
  });

  it('a blank draft sends nothing', async () => {
    const w = world();
    await w.session.load();
    w.session.set_draft('   ');
    await w.session.send_request();
    expect(w.runs).toHaveLength(0);
    expect(w.session.get().busy).toBe(false);
  });

  it('a second Send while the first is still making thumbnails starts no second run', async () => {
    const w = world();
    await w.session.load();
    const photo = picked('p.jpg', 'image/jpeg');
    w.layer.sizes.set(photo.url, { width: 4000, height: 3000 });
    await w.session.add_attachments([photo]);
    w.session.set_draft('resize it');
    const first = w.session.send_request();
    // at once, before anything was awaited
    expect(w.session.get().busy).toBe(true);
    w.session.set_draft('again');
    await w.session.send_request();
    await w.session.send_request('by voice');
    await vi.waitFor(() => expect(w.runs).toHaveLength(1));
    w.runs[0].end.resolve({ status: 'done' });
    await first;
    expect(w.runs).toHaveLength(1);
  });

  it('a file still being read counts, shows as loading, and goes with the request sent meanwhile', async () => {
    const w = world();
    await w.session.load();
    const slow = picked('slow.png', 'image/png');
    w.layer.sizes.set(slow.url, { width: 10, height: 10 });
    w.reads.set('slow.png', deferred<string>());
    void w.session.add_attachments([slow]);
    const four = ['a', 'b', 'c', 'd', 'e'].map((x) => picked(x + '.pdf', 'application/pdf'));
    void w.session.add_attachments(four);
    // 1 reading + 4 fit; the fifth is refused
    expect(w.session.get().attachments.map((a) => [a.name, a.loading])).toEqual([
      ['slow.png', true],
      ['a.pdf', true],
      ['b.pdf', true],
      ['c.pdf', true],
      ['d.pdf', true],
    ]);
    w.session.set_draft('send them');
    const done = w.session.send_request();
    await flush();
    expect(w.runs).toHaveLength(0);
    w.reads.get('slow.png')!.resolve(slow.url);
    await vi.waitFor(() => expect(w.runs).toHaveLength(1));
    expect(w.runs[0].options.files?.map((f) => f.name)).toEqual([
      'slow.png',
      'a.pdf',
      'b.pdf',
      'c.pdf',
      'd.pdf',
    ]);
    expect(w.session.get().notice).toEqual({
      ar: 'أقصى حاجة 5 ملفات في المرة.',
      en: 'Up to 5 files at a time.',
    });
    expect(w.chat().entries.map((e) => e.kind)).toEqual(['me', 'file', 'file', 'file', 'file', 'file']);
    expect(w.session.get().attachments).toEqual([]);
    w.runs[0].end.resolve({ status: 'done' });
    await done;
  });

  it('picking seven with none pending takes five; with five pending a pick only shows the text', async () => {
    const w = world();
    await w.session.load();
    const seven = Array.from({ length: 7 }, (_, i) => picked(i + '.pdf', 'application/pdf'));
    await w.session.add_attachments(seven);
    expect(w.session.get().attachments).toHaveLength(5);
    expect(w.saved).toHaveLength(5);
    expect(w.session.get().notice?.en).toBe('Up to 5 files at a time.');
    w.session.set_draft('');
    await w.session.add_attachments([picked('x.pdf', 'application/pdf')]);
    expect(w.session.get().attachments).toHaveLength(5);
    expect(w.saved).toHaveLength(5);
  });

  it('a file that cannot be decoded is saved, not attached, and named in the notice', async () => {
    const w = world();
    await w.session.load();
    const bad = picked('bad.png', 'image/png');
    await w.session.add_attachments([bad, picked('ok.pdf', 'application/pdf')]);
    expect(w.saved).toEqual(['bad.png', 'ok.pdf']);
    expect(w.session.get().attachments.map((a) => a.name)).toEqual(['ok.pdf']);
    expect(w.session.get().notice).toEqual({
      ar: 'مقدرناش نقرا «bad.png».',
      en: 'Couldn\u2019t read “bad.png”.'.replace('\u2019', "'"),
    });
  });

  it('from "big" a request goes to "chat"; the context is the chat before the request', async () => {
    const w = world();
    await w.session.load();
    w.session.sign_in(MANAGER, true);
    w.session.trigger('bubble_click');
    w.session.trigger('expand');
    const first = await start(w, 'one');
    first.run.cb.say('answer one', false);
    first.run.end.resolve({ status: 'done' });
    await first.done;
    w.session.trigger('expand');
    const second = await start(w, 'two');
    expect(second.run.options.context).toBe('Person: one\nYou: answer one');
    expect(w.modes).toEqual(['bubble', 'chat', 'big', 'chat', 'big', 'chat']);
    second.run.end.resolve({ status: 'done' });
    await second.done;
  });
});

describe('reports of a run', () => {
  it('a design appears at once with its link; its thumbnail follows, or stays absent', async () => {
    const w = world();
    await w.session.load();
    const { done, run } = await start(w, 'make a logo');
    w.layer.sizes.set('data:image/png;base64,GOOD', { width: 640, height: 640 });
    run.cb.design('/home/u/Documents/Tavrin/designs/logo.png', 'GOOD', 'image/png');
    run.cb.design('/home/u/Documents/Tavrin/designs/broken.png', 'BAD', 'image/png');
    run.cb.say('done', false);
    const kinds = () => w.chat().entries.map((e) => [e.kind, e.text, e.thumb]);
    expect(kinds()).toEqual([
      ['me', 'make a logo', undefined],
      ['design', 'logo.png', undefined],
      ['design', 'broken.png', undefined],
      ['say', 'done', undefined],
    ]);
    await vi.waitFor(() => expect(w.chat().entries[1].thumb).toBe('data:image/jpeg;base64,JPEG320x320'));
    expect(w.chat().entries[2]).toEqual({
      kind: 'design',
      text: 'broken.png',
      path: '/home/u/Documents/Tavrin/designs/broken.png',
    });
    run.end.resolve({ status: 'done' });
    await done;
    await vi.waitFor(() => expect(w.stored()[0].entries[1].thumb).toBeDefined());
  });

  it("a large photo's chip and thumbnail are drawn from its 1600 px copy, not from its 12 MP", async () => {
    const w = world();
    await w.session.load();
    const photo = picked('p.jpg', 'image/jpeg', 4_000_000);
    w.layer.sizes.set(photo.url, { width: 4000, height: 3000 });
    await w.session.add_attachments([photo]);
    expect(w.session.get().attachments[0]).toMatchObject({
      preview: 'data:image/jpeg;base64,JPEG1600x1200',
      data: 'JPEG1600x1200',
      path: '/home/u/Documents/Tavrin/uploads/p.jpg',
    });
    const { done, run } = await start(w, 'look');
    await vi.waitFor(() => expect(w.chat().entries[1].thumb).toBe('data:image/jpeg;base64,JPEG320x240'));
    expect(w.layer.draws.map((d) => [d.src, d.width])).toEqual([
      [photo.url, 1600],
      ['data:image/jpeg;base64,JPEG1600x1200', 320],
    ]);
    run.end.resolve({ status: 'done' });
    await done;
  });

  it('a file entry gets its thumbnail after the request was written', async () => {
    const w = world();
    await w.session.load();
    const photo = picked('p.png', 'image/png');
    w.layer.sizes.set(photo.url, { width: 100, height: 50 });
    await w.session.add_attachments([photo]);
    const { done, run } = await start(w, 'look');
    await vi.waitFor(() => expect(w.chat().entries[1].thumb).toBe('data:image/jpeg;base64,JPEG100x50'));
    expect(w.chat().entries[1]).toMatchObject({
      kind: 'file',
      text: 'p.png',
      path: '/home/u/Documents/Tavrin/uploads/p.png',
    });
    run.end.resolve({ status: 'done' });
    await done;
  });

  it.each([
    ['done', 'ar', null],
    ['stopped', 'ar', 'وقفت المهمة.'],
    ['stopped', 'en', 'Task stopped.'],
    ['limit', 'ar', 'المهمة وصلت لأقصى عدد خطوات. قسّمها لمهام أصغر.'],
    ['limit', 'en', 'The task hit the step limit. Split it into smaller tasks.'],
    ['refused', 'ar', 'المساعد رفض المهمة دي.'],
    ['refused', 'en', 'The assistant declined this task.'],
  ] as const)('outcome %s in %s: %s', async (status, lang, text) => {
    apply_lang(lang);
    const w = world();
    await w.session.load();
    const { done, run } = await start(w, 'go');
    run.end.resolve({ status });
    await done;
    const last = w.chat().entries.at(-1);
    expect(last).toEqual(text === null ? { kind: 'me', text: 'go' } : { kind: 'end', text });
    expect(w.session.get().busy).toBe(false);
  });

  it.each([
    ['busy', new AgentError('busy'), 'en', "It's busy right now. Try again in a minute."],
    ['too_large', new AgentError('too_large'), 'ar', 'المهمة طوّلت قوي أو الملفات كبيرة. قسّمها لمهام أصغر.'],
    [
      'no connection',
      new TypeError('Failed to fetch'),
      'en',
      'No internet connection. The assistant needs internet.',
    ],
    ['no connection', new TypeError('Failed to fetch'), 'ar', 'مفيش اتصال بالنت. المساعد محتاج نت.'],
    [
      'another code',
      new AgentError('bad_messages'),
      'en',
      'Something went wrong and the task stopped. Try again.',
    ],
    ['unpaired', new AgentError('unpaired'), 'ar', 'حصلت مشكلة ووقفت المهمة. جرّب تاني.'],
    [
      'a time-out',
      new DOMException('timed out', 'TimeoutError'),
      'en',
      'Something went wrong and the task stopped. Try again.',
    ],
    ['a refused command', 'no display', 'en', 'Something went wrong and the task stopped. Try again.'],
  ])('a failure (%s) in %s writes one error entry', async (_, error, lang, text) => {
    apply_lang(lang as 'ar' | 'en');
    const w = world();
    await w.session.load();
    const { done, run } = await start(w, 'go');
    run.end.reject(error);
    await done;
    expect(w.chat().entries.at(-1)).toEqual({ kind: 'err', text });
  });

  it.each([
    [true, []],
    [false, ['full']],
  ])(
    'unauthorized, standalone %s: no entry; the window shape %j; then the unpaired action',
    async (standalone, modes) => {
      const w = world({ standalone });
      await w.session.load();
      const { done, run } = await start(w, 'go');
      run.end.reject(new AgentError('unauthorized'));
      await done;
      expect(w.chat().entries).toEqual([{ kind: 'me', text: 'go' }]);
      expect(w.modes).toEqual(modes);
      expect(w.unpaired).toHaveBeenCalledOnce();
    },
  );

  it('texts keep the language of their time', async () => {
    const w = world();
    await w.session.load();
    const { done, run } = await start(w, 'go');
    run.end.resolve({ status: 'stopped' });
    await done;
    apply_lang('en');
    expect(w.chat().entries.at(-1)?.text).toBe('وقفت المهمة.');
  });
});

describe('questions and stopping', () => {
  it.each([
    ['an answer', (s: PanelSession) => s.answer_question('نعم، كمّل'), 'نعم، كمّل', false],
    ['the Stop button', (s: PanelSession) => s.stop_task(), USER_STOPPED_ANSWER, true],
    ['Ctrl+Alt+Q', (s: PanelSession) => s.on_desk_stop(), USER_STOPPED_ANSWER, false],
  ])('%s: the run gets its answer and the box closes', async (_, act, answer, desk_stop) => {
    const w = world();
    await w.session.load();
    w.session.sign_in(MANAGER, true);
    const { done, run } = await start(w, 'go');
    const asked = run.cb.ask('Delete it?');
    expect(w.session.get().question).toEqual({ q: 'Delete it?' });
    expect(w.session.get().mode).toBe('chat');
    act(w.session);
    expect(await asked).toBe(answer);
    expect(w.session.get().question).toBeNull();
    expect(w.stop_desk).toHaveBeenCalledTimes(desk_stop ? 1 : 0);
    expect(run.cb.stopped()).toBe(answer === USER_STOPPED_ANSWER);
    // a later answer is ignored
    w.session.answer_question('late');
    run.end.resolve({ status: 'done' });
    await done;
  });

  it('the box closes when the run ends unanswered', async () => {
    const w = world();
    await w.session.load();
    const { done, run } = await start(w, 'go');
    void run.cb.ask('Sure?');
    run.end.resolve({ status: 'done' });
    await done;
    expect(w.session.get().question).toBeNull();
    expect(w.session.get().busy).toBe(false);
  });

  it('the stop shortcut while nothing runs sets the flag, which the next request clears', async () => {
    const w = world();
    await w.session.load();
    w.session.on_desk_stop();
    expect(w.session.get().stop_requested).toBe(true);
    const { done, run } = await start(w, 'go');
    expect(run.cb.stopped()).toBe(false);
    run.end.resolve({ status: 'done' });
    await done;
  });
});

describe('chats in the session', () => {
  it('New chat on an empty chat keeps it; on a used one puts a new one first', async () => {
    const w = world();
    await w.session.load();
    w.session.new_chat();
    w.session.new_chat();
    expect(w.session.get().chats.map((c) => c.id)).toEqual(['id1']);
    const { done, run } = await start(w, 'go');
    run.end.resolve({ status: 'done' });
    await done;
    w.session.new_chat();
    expect(w.session.get().chats.map((c) => c.id)).toEqual(['id2', 'id1']);
    expect(w.session.get().current_chat_id).toBe('id2');
  });

  it('New chat and picking a chat do nothing while busy', async () => {
    const w = world();
    await w.session.load();
    const { done, run } = await start(w, 'go');
    w.session.new_chat();
    w.session.pick_chat('other');
    expect(w.session.get().chats).toHaveLength(1);
    expect(w.session.get().current_chat_id).toBe('id1');
    run.end.resolve({ status: 'done' });
    await done;
  });

  it('a failed read: the first request keeps the stored chats after the new one', async () => {
    const old: Chat = {
      id: 'old',
      at: '2025-01-01T00:00:00.000Z',
      title: 'old',
      entries: [{ kind: 'me', text: 'x' }],
    };
    const w = world({ stored: [old], fail_reads: 1 });
    await w.session.load();
    expect(w.session.get().chats).toEqual([]);
    const { done, run } = await start(w, 'go');
    run.end.resolve({ status: 'done' });
    await done;
    await vi.waitFor(() => expect(w.stored().map((c) => c.id)).toEqual(['id1', 'old']));
    expect(w.session.get().chats.map((c) => c.id)).toEqual(['id1', 'old']);
  });
});

describe('modes and leaving', () => {
  it('a manager in the shell: the bubble; outside: the card; a cashier: refused and no shape', () => {
    for (const [role, shell, kind, modes] of [
      ['manager', true, 'bubble', ['bubble']],
      ['manager', false, 'card', []],
      ['cashier', true, 'refuse', []],
    ] as const) {
      const w = world();
      expect(w.session.sign_in({ ...MANAGER, role }, shell).kind).toBe(kind);
      expect(w.modes).toEqual(modes);
      expect(w.session.get().manager?.role ?? null).toBe(kind === 'refuse' ? null : role);
    }
  });

  it.each([
    [true, []],
    [false, ['full']],
  ])('✕ (standalone %s): the shape %j, then home; nothing while busy', async (standalone, modes) => {
    const w = world({ standalone });
    await w.session.load();
    const { done, run } = await start(w, 'go');
    await w.session.leave();
    expect(w.home).not.toHaveBeenCalled();
    run.end.resolve({ status: 'done' });
    await done;
    await w.session.leave();
    expect(w.modes).toEqual(modes);
    expect(w.home).toHaveBeenCalledOnce();
    w.session.dispose();
    expect(w.modes).toEqual(modes);
  });

  it.each([
    ['standalone, shaped', true, true, ['bubble']],
    ['in "main", shaped', false, true, ['bubble', 'full']],
    ['in "main", never shaped (sign-in)', false, false, []],
  ])('the panel goes by another road (%s): "main" gets its size back', (_, standalone, shaped, modes) => {
    const w = world({ standalone });
    if (shaped) w.session.sign_in(MANAGER, true);
    w.session.dispose();
    w.session.dispose();
    expect(w.modes).toEqual(modes);
  });

  it('the panel going mid-run stops the run between its steps', async () => {
    const w = world({ standalone: false });
    await w.session.load();
    const { done, run } = await start(w, 'go');
    const asked = run.cb.ask('Sure?');
    w.session.dispose();
    expect(await asked).toBe(USER_STOPPED_ANSWER);
    expect(run.cb.stopped()).toBe(true);
    run.end.resolve({ status: 'stopped' });
    await done;
  });
});

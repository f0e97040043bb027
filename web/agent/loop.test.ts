import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BadAnswer, configure_backend, reset_backend, type Json } from '../shared/data/backend';
import { kv_put, use_database } from '../shared/data/store';
import { AgentError, call_agent, type AgentRequest } from './client';
import { make_image_block, text_block, type Attachment, type ToolResultBlock } from './conversation';
import {
  FINISH_WAIT_MS,
  NOT_EXECUTED_RESULT,
  run_agent_loop,
  run_desk_task,
  type AgentDeps,
  type RunCallbacks,
} from './loop';

// ---- a scripted service and desktop -------------------------------------------------------

type Reply = Json | Error | ((request: AgentRequest) => Promise<Json>);
type Command = unknown | Error | ((...args: unknown[]) => unknown);

interface WorldOptions {
  steps?: Reply[];
  images?: Reply[];
  /** answers of the other actions by name (start, finish) */
  actions?: Record<string, Reply>;
  /** desk_act's answers by action name; default "OK" */
  act?: Record<string, Command>;
  commands?: Partial<Record<'desk_screenshot' | 'desk_reset' | 'desk_save_file' | 'cashier_hide', Command>>;
  label?: string | null;
}

function world(o: WorldOptions = {}) {
  const log: string[] = [];
  const requests: AgentRequest[] = [];
  const steps = [...(o.steps ?? [])];
  const images = [...(o.images ?? [])];
  let shots = 0;
  const answer = async (reply: Command, ...args: unknown[]): Promise<unknown> => {
    if (reply instanceof Error) throw reply;
    if (typeof reply === 'function') return reply(...args);
    return reply;
  };
  const command =
    (name: keyof NonNullable<WorldOptions['commands']>, fallback: () => unknown) =>
    async (...args: unknown[]) => {
      log.push([name, ...args.map((a) => JSON.stringify(a))].join(' '));
      const given = o.commands?.[name];
      return given === undefined ? fallback() : answer(given, ...args);
    };
  const deps: AgentDeps = {
    async call_agent(request) {
      // what was sent, as it was then (the loop goes on changing its conversation)
      requests.push(structuredClone(request));
      log.push(request.action + (request.status ? ' ' + String(request.status) : ''));
      if (request.action === 'step') return (await answer(steps.shift() ?? { content: [] }, request)) as Json;
      if (request.action === 'image') return (await answer(images.shift() ?? {}, request)) as Json;
      const given = o.actions?.[request.action];
      return given === undefined ? { ok: true } : ((await answer(given, request)) as Json);
    },
    async desk_act(name, input) {
      log.push('desk_act ' + name);
      const given = o.act?.[name];
      return given === undefined ? 'OK' : answer(given, input);
    },
    desk_screenshot: command('desk_screenshot', () => ({ data: `SHOT${shots++}`, width: 1280, height: 720 })),
    desk_reset: command('desk_reset', () => null),
    desk_save_file: command('desk_save_file', () => '/home/u/Documents/Tavrin/designs/x.png'),
    cashier_hide: command('cashier_hide', () => null),
    window_label: () => (o.label === undefined ? 'assist' : o.label),
    new_uuid: () => 'run-1',
  };
  const steps_sent = () => requests.filter((r) => r.action === 'step');
  return { deps, log, requests, steps_sent };
}

function callbacks(answers: string[] = []) {
  const seen: string[] = [];
  const state = { stopped: false };
  const cb: RunCallbacks = {
    say: (text, thinking) => void seen.push(`${thinking ? 'think' : 'say'}: ${text}`),
    step: (label) => void seen.push('step: ' + label),
    design: (path, data, mime) => void seen.push(`design: ${path} ${data} ${mime}`),
    ask: async (q) => {
      seen.push('ask: ' + q);
      return answers.shift() ?? '';
    },
    stopped: () => state.stopped,
  };
  return { cb, seen, state };
}

const use = (id: string, name: string, input: Json = {}, toolset_name: string | null = 'computer') => ({
  type: 'tool_use',
  id,
  name,
  input,
  ...(toolset_name ? { toolset_name } : {}),
});

/** The tool results the nth step sent (from 0): the last user message of that step. */
function results_of(step: AgentRequest): ToolResultBlock[] {
  const messages = step.messages as Array<{ role: string; content: ToolResultBlock[] }>;
  return messages[messages.length - 1].content;
}

afterEach(() => {
  vi.useRealTimers();
  reset_backend();
});

// ---- how a run ends ------------------------------------------------------------------------

describe('run_agent_loop: the ends of a run', () => {
  it('done: texts and thinking reported, no finish', async () => {
    const w = world({
      steps: [
        {
          content: [
            { type: 'thinking', thinking: '  planning  ' },
            { type: 'text', text: ' Done! ' },
            { type: 'text', text: '   ' },
            { type: 'text', text: 5 },
            'not a block',
          ],
          stop_reason: 'end_turn',
        },
      ],
    });
    const c = callbacks();
    expect(await run_agent_loop('Sell tea', {}, c.cb, w.deps)).toEqual({ status: 'done' });
    expect(c.seen).toEqual(['think: planning', 'say: Done!']);
    expect(w.log).toEqual(['desk_reset', 'start', 'desk_screenshot', 'step']);
    expect(w.requests[0]).toEqual({ action: 'start', run_id: 'run-1', task: 'Sell tea' });
    expect(w.requests[1].run_id).toBe('run-1');
  });

  it.each<[string, Reply, string]>([
    ['step_limit', new AgentError('step_limit', 400), 'limit'],
    [
      'a refusal',
      { content: [{ type: 'text', text: 'No.' }, use('a', 'left_click')], stop_reason: 'refusal' },
      'refused',
    ],
    ['stop_requested', { content: [use('a', 'left_click')], stop_requested: true }, 'stopped'],
  ])('%s → %s; only a stop sends finish, and no tool runs', async (_, reply, status) => {
    const w = world({ steps: [reply] });
    expect(await run_agent_loop('t', {}, callbacks().cb, w.deps)).toEqual({ status });
    expect(w.log.filter((l) => l.startsWith('finish'))).toEqual(
      status === 'stopped' ? ['finish stopped'] : [],
    );
    expect(w.log).not.toContain('desk_act left_click');
  });

  it('pause_turn asks again without results, whatever the reply holds', async () => {
    const paused = {
      content: [{ type: 'text', text: 'hm' }, use('a', 'left_click')],
      stop_reason: 'pause_turn',
    };
    const w = world({ steps: [paused, { content: [] }] });
    expect(await run_agent_loop('t', {}, callbacks().cb, w.deps)).toEqual({ status: 'done' });
    const [first, second] = w.steps_sent();
    expect(second.messages).toEqual([
      ...(first.messages as unknown[]),
      { role: 'assistant', content: paused.content },
    ]);
    expect(w.log).not.toContain('desk_act left_click');
  });

  it('a remote task names itself in start', async () => {
    const w = world();
    await run_agent_loop('t', { remoteId: 'rt-9' }, callbacks().cb, w.deps);
    expect(w.requests[0]).toEqual({ action: 'start', run_id: 'run-1', task: 't', remote_task_id: 'rt-9' });
  });
});

describe('run_agent_loop: stopping', () => {
  it('stopped before the first step: finish "stopped", no step', async () => {
    const w = world();
    const c = callbacks();
    c.state.stopped = true;
    expect(await run_agent_loop('t', {}, c.cb, w.deps)).toEqual({ status: 'stopped' });
    expect(w.log).toEqual(['desk_reset', 'start', 'desk_screenshot', 'finish stopped']);
  });

  it('between tool uses: the rest are answered "Stopped", nothing more is sent', async () => {
    const c = callbacks();
    const w = world({
      steps: [
        {
          content: [use('a', 'left_click'), use('b', 'type', { text: 'x' }), use('q', 'ask_user', {}, null)],
        },
      ],
      act: { left_click: () => ((c.state.stopped = true), 'OK') },
    });
    expect(await run_agent_loop('t', {}, c.cb, w.deps)).toEqual({ status: 'stopped' });
    expect(w.log).toEqual([
      'desk_reset',
      'start',
      'desk_screenshot',
      'step',
      'desk_act left_click',
      'finish stopped',
    ]);
    expect(c.seen).toEqual(['step: ضغطة']);
  });

  it('after the last tool use: no extra screenshot, no step', async () => {
    const c = callbacks();
    const w = world({
      steps: [{ content: [use('a', 'wait', { duration: 30 })] }],
      act: { wait: () => ((c.state.stopped = true), Promise.reject('stopped by user')) },
    });
    expect(await run_agent_loop('t', {}, c.cb, w.deps)).toEqual({ status: 'stopped' });
    expect(w.log.slice(3)).toEqual(['step', 'desk_act wait', 'finish stopped']);
  });
});

describe('run_agent_loop: failures', () => {
  it.each<[string, WorldOptions]>([
    ['desk_reset', { commands: { desk_reset: new Error('not in the desktop shell') } }],
    ['start', { actions: { start: new AgentError('busy', 500) } }],
  ])('%s failing: thrown at once, no finish', async (_, o) => {
    const w = world(o);
    await expect(run_agent_loop('t', {}, callbacks().cb, w.deps)).rejects.toBeDefined();
    expect(w.log.some((l) => l.startsWith('finish'))).toBe(false);
    expect(w.log).not.toContain('step');
  });

  it.each<[string, WorldOptions]>([
    ['the first screenshot', { commands: { desk_screenshot: new Error('capture failed') } }],
    ['a screenshot without its image', { commands: { desk_screenshot: { width: 1 } } }],
    ['a step that cannot reach the service', { steps: [new TypeError('Failed to fetch')] }],
    ['a step refused with busy', { steps: [new AgentError('busy', 500)] }],
    [
      'saving a design',
      {
        steps: [{ content: [use('m', 'make_image', { prompt: 'logo' }, null)] }],
        images: [{ data: 'PNG' }],
        commands: { desk_save_file: new Error('outside Tavrin folder') },
      },
    ],
    [
      'the extra screenshot after a click',
      {
        steps: [{ content: [use('a', 'left_click')] }],
        commands: {
          desk_screenshot: (() => {
            let n = 0;
            return () => (n++ === 0 ? { data: 'S' } : Promise.reject('capture failed'));
          })(),
        },
      },
    ],
  ])('%s failing: finish "failed", then thrown', async (_, o) => {
    const w = world(o);
    await expect(run_agent_loop('t', {}, callbacks().cb, w.deps)).rejects.toBeDefined();
    expect(w.log.filter((l) => l.startsWith('finish'))).toEqual(['finish failed']);
  });

  // A gateway's 200 page (the transport reads it as {}) or an answer without content did nothing:
  // the run must not end "done".
  it.each<[string, Json]>([
    ['{} (a 200 HTML page)', {}],
    ['content that is not a list', { content: 'hello', stop_reason: 'end_turn' }],
    ['content null', { content: null }],
  ])('a step answer %s fails the run with finish "failed"', async (_, reply) => {
    const w = world({ steps: [reply] });
    await expect(run_agent_loop('t', {}, callbacks().cb, w.deps)).rejects.toBeInstanceOf(BadAnswer);
    expect(w.log.slice(-2)).toEqual(['step', 'finish failed']);
  });

  it('through the transport: a 200 HTML step answer fails the run, finish "failed" is sent', async () => {
    use_database(new IDBFactory());
    await kv_put('token', 'tok');
    const actions: string[] = [];
    configure_backend({
      fetch: async (_url, init) => {
        const { action } = JSON.parse(String(init?.body)) as { action: string };
        actions.push(action);
        if (action === 'step') return new Response('<html>502 Bad Gateway</html>', { status: 200 });
        return new Response('{"ok":true}');
      },
    });
    const w = world();
    const deps = { ...w.deps, call_agent };
    await expect(run_desk_task('t', {}, callbacks().cb, deps)).rejects.toBeInstanceOf(BadAnswer);
    expect(actions).toEqual(['start', 'step', 'finish']);
  });
});

// ---- one turn's tool uses --------------------------------------------------------------------

describe('run_agent_loop: tool uses', () => {
  it('a failed first action: the next is "Not executed…", one screenshot on the last result', async () => {
    const w = world({
      steps: [
        { content: [use('a', 'left_click', { coordinate: null }), use('b', 'type', { text: 'hi' })] },
        { content: [] },
      ],
      act: { left_click: new Error('bad coordinate') },
    });
    await run_agent_loop('t', {}, callbacks().cb, w.deps);
    expect(w.log.filter((l) => l.startsWith('desk_act'))).toEqual(['desk_act left_click']);
    expect(results_of(w.steps_sent()[1])).toEqual([
      {
        type: 'tool_result',
        tool_use_id: 'a',
        toolset_name: 'computer',
        content: 'Error: bad coordinate',
        is_error: true,
      },
      {
        type: 'tool_result',
        tool_use_id: 'b',
        toolset_name: 'computer',
        content: [text_block(NOT_EXECUTED_RESULT), make_image_block('SHOT1')],
        is_error: true,
      },
    ]);
  });

  it('a native failure given as a plain string reads as its text', async () => {
    const w = world({
      steps: [{ content: [use('a', 'key', { text: 'ctrl+zz' })] }, { content: [] }],
      act: { key: () => Promise.reject('unknown key: zz') },
    });
    await run_agent_loop('t', {}, callbacks().cb, w.deps);
    expect(results_of(w.steps_sent()[1])[0].content).toEqual([
      text_block('Error: unknown key: zz'),
      make_image_block('SHOT1'),
    ]);
  });

  it('a click gets one screenshot after its "OK"; a zoom only gets none', async () => {
    const w = world({
      steps: [
        { content: [use('a', 'left_click', { coordinate: [10, 20] })] },
        { content: [use('z', 'zoom', { region: [0, 0, 10, 10] })] },
        { content: [] },
      ],
      act: { zoom: { data: 'ZOOM', width: 10, height: 10 } },
    });
    const c = callbacks();
    await run_agent_loop('t', {}, c.cb, w.deps);
    const [, after_click, after_zoom] = w.steps_sent();
    expect(results_of(after_click)[0].content).toEqual([text_block('OK'), make_image_block('SHOT1')]);
    expect(results_of(after_zoom)[0].content).toEqual([make_image_block('ZOOM')]);
    expect(w.log.filter((l) => l === 'desk_screenshot')).toHaveLength(2);
    expect(c.seen).toEqual(['step: ضغطة', 'step: بيقرّب على جزء من الشاشة']);
  });

  it('desk_act gets the name and the input; a missing or wrong input is an empty object', async () => {
    const inputs: unknown[] = [];
    const w = world({
      steps: [
        {
          content: [
            { type: 'tool_use', id: 'a', name: 'cursor_position', toolset_name: 'computer' },
            { type: 'tool_use', id: 'b', name: 'mouse_move', input: [1, 2], toolset_name: 'computer' },
            use('c', 'scroll', { scroll_direction: 'down' }),
          ],
        },
        { content: [] },
      ],
      act: {
        cursor_position: (i: unknown) => (inputs.push(i), '[640, 360]'),
        mouse_move: (i: unknown) => (inputs.push(i), 'OK'),
        scroll: (i: unknown) => (inputs.push(i), 'OK'),
      },
    });
    await run_agent_loop('t', {}, callbacks().cb, w.deps);
    expect(inputs).toEqual([{}, {}, { scroll_direction: 'down' }]);
    expect(results_of(w.steps_sent()[1])[0].content).toEqual([text_block('[640, 360]')]);
  });

  it('an unknown tool sets the mark; a turn without computer tools gets no screenshot', async () => {
    const w = world({
      steps: [
        { content: [use('w', 'web_search', {}, null), use('a', 'left_click')] },
        { content: [use('w2', 'web_search', {}, 'web')] },
        { content: [] },
      ],
    });
    await run_agent_loop('t', {}, callbacks().cb, w.deps);
    const [, first, second] = w.steps_sent();
    expect(results_of(first)).toEqual([
      { type: 'tool_result', tool_use_id: 'w', content: 'Unknown tool web_search', is_error: true },
      {
        type: 'tool_result',
        tool_use_id: 'a',
        toolset_name: 'computer',
        content: [text_block(NOT_EXECUTED_RESULT), make_image_block('SHOT1')],
        is_error: true,
      },
    ]);
    expect(results_of(second)).toEqual([
      { type: 'tool_result', tool_use_id: 'w2', content: 'Unknown tool web_search', is_error: true },
    ]);
    expect(w.log.filter((l) => l.startsWith('desk_act'))).toEqual([]);
  });

  it.each([
    ['an empty answer', { question: 'Print it?' }, '', 'Print it?', '(no answer)'],
    ['an answer', { question: 'Print it?' }, 'نعم، كمّل', 'Print it?', 'نعم، كمّل'],
    ['no question', {}, 'ok', '', 'ok'],
    ['a question that is not a text', { question: 3 }, '', '', '(no answer)'],
  ])('ask_user with %s', async (_, input, reply, asked, content) => {
    const w = world({ steps: [{ content: [use('q', 'ask_user', input, null)] }, { content: [] }] });
    const c = callbacks([reply]);
    await run_agent_loop('t', {}, c.cb, w.deps);
    expect(c.seen).toEqual(['ask: ' + asked]);
    expect(results_of(w.steps_sent()[1])).toEqual([{ type: 'tool_result', tool_use_id: 'q', content }]);
    expect(w.log).not.toContain('desk_screenshot 1');
  });
});

describe('run_agent_loop: make_image', () => {
  const files: Attachment[] = [
    { name: 'menu.pdf', mime: 'application/pdf', data: 'PDF', path: '/u/menu.pdf' },
    { name: 'logo.webp', mime: 'image/webp', data: 'WEBP', path: '/u/logo.webp' },
  ];

  it('saves the design under designs with its cleaned name and reports it', async () => {
    const w = world({
      steps: [
        {
          content: [
            use('m', 'make_image', { prompt: 'a logo', file_name: 'لوجو/متجر 2026!', reference: 2 }, null),
          ],
        },
        { content: [] },
      ],
      images: [{ data: 'PNGDATA', ext: 'png', mime: 'image/png' }],
      commands: { desk_save_file: '/home/u/Documents/Tavrin/designs/لوجو-متجر-2026-.png' },
    });
    const c = callbacks();
    await run_agent_loop('t', { files }, c.cb, w.deps);
    const image = w.requests.find((r) => r.action === 'image');
    expect(image).toEqual({
      action: 'image',
      run_id: 'run-1',
      prompt: 'a logo',
      reference: { data: 'WEBP', mime: 'image/webp' },
    });
    expect(w.log).toContain('desk_save_file "designs" "لوجو-متجر-2026-.png" "PNGDATA"');
    const path = '/home/u/Documents/Tavrin/designs/لوجو-متجر-2026-.png';
    expect(c.seen).toEqual(['step: بيصمّم صورة', `design: ${path} PNGDATA image/png`]);
    expect(results_of(w.steps_sent()[1])).toEqual([
      {
        type: 'tool_result',
        tool_use_id: 'm',
        content: [text_block('Saved at ' + path), make_image_block('PNGDATA', 'image/png')],
      },
    ]);
  });

  it.each([
    ['a pdf', 1],
    ['no attachment of that number', 3],
    ['a reference that is not a number', '2'],
    ['no reference', undefined],
  ])('%s as the reference: none is sent', async (_, reference) => {
    const w = world({
      steps: [{ content: [use('m', 'make_image', { prompt: 'x', reference }, null)] }, { content: [] }],
      images: [{ data: 'P' }],
    });
    await run_agent_loop('t', { files }, callbacks().cb, w.deps);
    expect(w.requests.find((r) => r.action === 'image')).not.toHaveProperty('reference');
    // defaults: name "design", extension "png", type "image/png"
    expect(w.log).toContain('desk_save_file "designs" "design.png" "P"');
  });

  it.each<[string, Reply, string]>([
    ['a refusal of the service', new AgentError('busy', 500), 'Error: busy'],
    ['a dropped connection', new TypeError('Failed to fetch'), 'Error: Failed to fetch'],
    ['an answer with an error', { error: 'content_policy' }, 'Error: content_policy'],
    ['an answer without data', {}, 'Error: failed'],
    ['data that is not a text', { data: 12, error: { why: 1 } }, 'Error: failed'],
  ])('%s: an error result; the mark stays clear', async (_, reply, content) => {
    const w = world({
      steps: [
        { content: [use('m', 'make_image', { prompt: 'x' }, null), use('a', 'left_click')] },
        { content: [] },
      ],
      images: [reply],
    });
    await run_agent_loop('t', {}, callbacks().cb, w.deps);
    expect(results_of(w.steps_sent()[1])[0]).toEqual({
      type: 'tool_result',
      tool_use_id: 'm',
      content,
      is_error: true,
    });
    expect(w.log).toContain('desk_act left_click');
    expect(w.log.some((l) => l.startsWith('desk_save_file'))).toBe(false);
  });
});

// ---- the point-of-sale window around a run ----------------------------------------------

describe('run_desk_task', () => {
  it.each<[string, WorldOptions, boolean]>([
    ['done', {}, true],
    ['limit', { steps: [new AgentError('step_limit', 400)] }, true],
    ['refused', { steps: [{ content: [], stop_reason: 'refusal' }] }, true],
    ['stopped', { steps: [{ content: [], stop_requested: true }] }, true],
    ['start failing', { actions: { start: new TypeError('Failed to fetch') } }, false],
    ['a step failing', { steps: [new AgentError('busy', 500)] }, false],
    ['cashier_hide failing', { commands: { cashier_hide: new Error('no window "main"') } }, true],
  ])('%s: "main" minimised first and restored last', async (_, o, resolves) => {
    const w = world(o);
    const run = run_desk_task('t', {}, callbacks().cb, w.deps);
    if (resolves) await run;
    else await expect(run).rejects.toBeDefined();
    expect(w.log[0]).toBe('cashier_hide true');
    expect(w.log[1]).toBe('desk_reset');
    expect(w.log[w.log.length - 1]).toBe('cashier_hide false');
    expect(w.log.filter((l) => l.startsWith('cashier_hide'))).toHaveLength(2);
  });

  // A run from inside "main" would minimise its own progress, Stop and questions.
  it.each([
    ['main', 0],
    ['assist', 2],
    [null, 2],
  ])('from a page labelled %s: %i cashier_hide calls', async (label, calls) => {
    const w = world({ label });
    await run_desk_task('t', {}, callbacks().cb, w.deps);
    expect(w.log.filter((l) => l.startsWith('cashier_hide'))).toHaveLength(calls);
  });

  it('a finish that stalls: the stopped run returns and restores "main" after 5 s', async () => {
    vi.useFakeTimers();
    const w = world({
      steps: [{ content: [use('a', 'wait', { duration: 30 })] }],
      actions: {
        finish: () => new Promise<Json>((resolve) => setTimeout(() => resolve({ ok: true }), 30_000)),
      },
    });
    const c = callbacks();
    w.deps.desk_act = async () => {
      c.state.stopped = true;
      throw 'stopped by user';
    };
    let status: string | null = null;
    const run = run_desk_task('t', {}, c.cb, w.deps).then((r) => (status = r.status));
    await vi.advanceTimersByTimeAsync(FINISH_WAIT_MS - 1);
    expect(status).toBeNull();
    expect(w.log[w.log.length - 1]).toBe('finish stopped');
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(status).toBe('stopped');
    expect(w.log[w.log.length - 1]).toBe('cashier_hide false');
  });

  it('a finish that stalls after a failure: rethrown after 5 s, "main" restored', async () => {
    vi.useFakeTimers();
    const w = world({
      steps: [new AgentError('busy', 500)],
      actions: { finish: () => new Promise<Json>(() => {}) },
    });
    let outcome: unknown = null;
    const run = run_desk_task('t', {}, callbacks().cb, w.deps).catch((e: unknown) => (outcome = e));
    await vi.advanceTimersByTimeAsync(FINISH_WAIT_MS - 1);
    expect(outcome).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(outcome).toMatchObject({ code: 'busy' });
    expect(w.log.slice(-2)).toEqual(['finish failed', 'cashier_hide false']);
  });
});

import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { configure_backend, reset_backend } from '../shared/data/backend';
import { kv_put, use_database } from '../shared/data/store';
import { run_desk_task, type RunCallbacks } from './loop';
import { install_fake_bridge, type FakeBridge } from './test_support';
import {
  fetch_remote_answer,
  grab_screenshot_data,
  launch_assistant_window,
  poll_remote_task,
  report_remote_done,
  reveal_file,
  save_upload,
  send_remote_question,
  set_desk_mode,
  shell_agent_deps,
  stop_desk,
} from './wrappers';

let bridge: FakeBridge | null = null;
const sent: Array<Record<string, unknown>> = [];

function service(answer: (body: Record<string, unknown>) => Response) {
  configure_backend({
    fetch: async (_url, init) => {
      const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
      sent.push(body);
      return answer(body);
    },
  });
}

beforeEach(async () => {
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
  sent.length = 0;
});

afterEach(() => {
  bridge?.remove();
  bridge = null;
  reset_backend();
  document.documentElement.classList.remove('is-float');
});

describe('command wrappers', () => {
  it.each([
    ['bubble', true],
    ['chat', true],
    ['big', false],
    ['full', false],
  ])('set_desk_mode %s: is-float %s, then desk_mode inside the shell', async (mode, float) => {
    bridge = install_fake_bridge('main');
    await set_desk_mode(mode);
    expect(document.documentElement.classList.contains('is-float')).toBe(float);
    expect(bridge.calls).toEqual([{ command: 'desk_mode', args: { mode } }]);
  });

  it('set_desk_mode: a refusal is ignored; outside the shell only the class', async () => {
    bridge = install_fake_bridge('main');
    bridge.failures.desk_mode = 'bad mode';
    await expect(set_desk_mode('chat')).resolves.toBeUndefined();
    bridge.remove();
    bridge = null;
    await set_desk_mode('full');
    expect(document.documentElement.classList.contains('is-float')).toBe(false);
  });

  it('stop_desk and reveal_file ignore failures; launch and save pass them on', async () => {
    bridge = install_fake_bridge('assist');
    Object.assign(bridge.failures, {
      desk_stop: 'x',
      desk_reveal: 'No such file',
      open_assistant: 'no display',
      desk_save_file: 'outside Tavrin folder',
    });
    await expect(stop_desk()).resolves.toBeUndefined();
    await expect(reveal_file('/d/a.png')).resolves.toBeUndefined();
    await expect(launch_assistant_window()).rejects.toBe('no display');
    await expect(save_upload('a.png', 'B64')).rejects.toBe('outside Tavrin folder');
    expect(bridge.calls).toEqual([
      { command: 'desk_stop', args: {} },
      { command: 'desk_reveal', args: { path: '/d/a.png' } },
      { command: 'open_assistant', args: {} },
      { command: 'desk_save_file', args: { sub: 'uploads', name: 'a.png', data: 'B64' } },
    ]);
  });

  it('save_upload gives the saved path; grab_screenshot_data the data or nothing', async () => {
    bridge = install_fake_bridge('assist');
    bridge.answers.desk_save_file = '/home/u/Documents/Tavrin/uploads/a.png';
    bridge.answers.desk_screenshot = { data: 'JPEG', width: 1, height: 1 };
    expect(await save_upload('a.png', 'B64')).toBe('/home/u/Documents/Tavrin/uploads/a.png');
    expect(await grab_screenshot_data()).toBe('JPEG');
    bridge.answers.desk_screenshot = 'OK';
    expect(await grab_screenshot_data()).toBeUndefined();
    bridge.failures.desk_screenshot = 'capture failed';
    expect(await grab_screenshot_data()).toBeUndefined();
  });
});

describe('remote-task wrappers', () => {
  it.each([
    [{ task: { id: 'r1', task: 'Print the menu' } }, { id: 'r1', task: 'Print the menu' }],
    [{ task: null }, null],
    [{}, null],
    [{ task: { id: 5, task: 'x' } }, null],
  ])('poll_remote_task %j → %j', async (answer, task) => {
    service(() => new Response(JSON.stringify(answer)));
    expect(await poll_remote_task()).toEqual(task);
    expect(sent[0]).toMatchObject({ action: 'poll' });
  });

  it('ask, answer and done: their fields; only done swallows a failure', async () => {
    service((body) =>
      body.action === 'remote_done'
        ? new Response('{"error":"unknown_task"}', { status: 400 })
        : new Response(JSON.stringify({ stop: false, answer: 'yes' })),
    );
    await send_remote_question('r1', 'Print it?');
    expect(await fetch_remote_answer('r1')).toEqual({ stop: false, answer: 'yes' });
    await expect(report_remote_done('r1', 'done', 'JPEG', 'ok')).resolves.toBeUndefined();
    expect(sent.map(({ lang: _l, voice: _v, ...rest }) => rest)).toEqual([
      { action: 'remote_ask', task_id: 'r1', question: 'Print it?' },
      { action: 'remote_answer', task_id: 'r1' },
      { action: 'remote_done', task_id: 'r1', status: 'done', shot: 'JPEG', note: 'ok' },
    ]);
    service(() => new Response('{"error":"busy"}', { status: 500 }));
    await expect(send_remote_question('r1', 'q')).rejects.toMatchObject({ code: 'busy' });
  });
});

describe('shell_agent_deps: a whole run through the bridge and the transport', () => {
  const quiet: RunCallbacks = {
    say: () => {},
    step: () => {},
    design: () => {},
    ask: async () => '',
    stopped: () => false,
  };

  it.each([
    [
      'assist',
      ['cashier_hide', 'desk_reset', 'desk_screenshot', 'desk_act', 'desk_screenshot', 'cashier_hide'],
    ],
    ['main', ['desk_reset', 'desk_screenshot', 'desk_act', 'desk_screenshot']],
  ])('from %s', async (label, commands) => {
    bridge = install_fake_bridge(label);
    bridge.answers.desk_screenshot = { data: 'JPEG', width: 1280, height: 720 };
    bridge.answers.desk_act = 'OK';
    let steps = 0;
    service((body) => {
      if (body.action !== 'step') return new Response('{"ok":true}');
      steps++;
      const content =
        steps === 1
          ? [
              {
                type: 'tool_use',
                id: 'u1',
                name: 'left_click',
                input: { coordinate: [5, 6] },
                toolset_name: 'computer',
              },
            ]
          : [{ type: 'text', text: 'done' }];
      return new Response(JSON.stringify({ content, stop_reason: 'end_turn' }));
    });
    expect(await run_desk_task('t', {}, quiet, shell_agent_deps())).toEqual({ status: 'done' });
    expect(bridge.names()).toEqual(commands);
    const act = bridge.calls.find((c) => c.command === 'desk_act');
    expect(act?.args).toEqual({ name: 'left_click', input: { coordinate: [5, 6] } });
    if (label === 'assist') {
      expect(bridge.calls[0].args).toEqual({ hide: true });
      expect(bridge.calls[bridge.calls.length - 1].args).toEqual({ hide: false });
    }
    expect(sent.map((b) => b.action)).toEqual(['start', 'step', 'step']);
    expect(sent[0].run_id).toMatch(/^[0-9a-f-]{36}$/);
  });
});

// The run loop against the local backend's agent function (tests/backend), the desktop faked.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { spawn_backend, type BackendHandle } from '../../tests/backend/spawn.mjs';
import { BACKEND_KEY } from '../shared/config';
import { configure_backend, reset_backend } from '../shared/data/backend';
import { kv_put, use_database } from '../shared/data/store';
import { call_agent } from './client';
import { run_desk_task, type AgentDeps, type RunCallbacks } from './loop';

let backend: BackendHandle;
const commands: string[] = [];

const deps = (): AgentDeps => ({
  call_agent,
  desk_act: async (name) => (
    commands.push('desk_act ' + name),
    name === 'screenshot' ? { data: 'SHOT' } : 'OK'
  ),
  desk_screenshot: async () => (commands.push('desk_screenshot'), { data: 'SHOT', width: 1280, height: 720 }),
  desk_reset: async () => commands.push('desk_reset'),
  desk_save_file: async (sub, name) => `/home/u/Documents/Tavrin/${sub}/${name}`,
  cashier_hide: async (hide) => commands.push('cashier_hide ' + hide),
  window_label: () => 'assist',
  new_uuid: () => crypto.randomUUID(),
});

const quiet: RunCallbacks = {
  say: () => {},
  step: () => {},
  design: () => {},
  ask: async () => '',
  stopped: () => false,
};

interface LogEntry {
  body: { action: string; [k: string]: unknown };
  status: number;
  token: boolean;
}

async function log(): Promise<LogEntry[]> {
  return ((await backend.call('GET', '/__test/agent/log')) as { requests: LogEntry[] }).requests;
}

describe('the run loop against the local agent function', () => {
  beforeAll(async () => {
    backend = await spawn_backend({ key: BACKEND_KEY });
  });
  afterAll(async () => {
    reset_backend();
    await backend?.stop();
  });
  beforeEach(async () => {
    await backend.reset();
    commands.length = 0;
    use_database(new IDBFactory());
    await kv_put('token', await backend.new_token());
    configure_backend({ base_url: backend.url, api_key: BACKEND_KEY });
  });

  it('a scripted run ends "done": one start, every tool use answered, lang and voice last, no finish', async () => {
    await backend.call('POST', '/__test/agent/script', {
      step: [
        {
          content: [
            { type: 'text', text: 'looking' },
            { type: 'tool_use', name: 'screenshot', input: {} },
          ],
        },
        { content: [{ type: 'text', text: 'done' }], stop_reason: 'end_turn' },
      ],
    });
    expect(await run_desk_task('t', {}, quiet, deps())).toEqual({ status: 'done' });
    const entries = await log();
    expect(entries.map((e) => e.body.action)).toEqual(['start', 'step', 'step']);
    expect(entries.every((e) => e.status === 200 && e.token)).toBe(true);
    for (const e of entries) expect(Object.keys(e.body).slice(-2)).toEqual(['lang', 'voice']);
    expect(commands).toEqual([
      'cashier_hide true',
      'desk_reset',
      'desk_screenshot',
      'desk_act screenshot',
      'cashier_hide false',
    ]);
  });

  it.each([
    ['a 200 page that is not JSON', { non_json: true, status: 200 }],
    ['an answer without content', { content: null }],
  ])('%s fails the run with finish "failed"', async (_, turn) => {
    await backend.call('POST', '/__test/agent/script', { step: [turn] });
    await expect(run_desk_task('t', {}, quiet, deps())).rejects.toBeDefined();
    const entries = await log();
    expect(entries.map((e) => [e.body.action, e.body.status])).toEqual([
      ['start', undefined],
      ['step', undefined],
      ['finish', 'failed'],
    ]);
  });

  it('past the step limit the run ends "limit" with no finish', async () => {
    await backend.call('POST', '/__test/agent/script', {
      step: [
        { content: [{ type: 'tool_use', name: 'screenshot', input: {} }] },
        { content: [{ type: 'tool_use', name: 'screenshot', input: {} }] },
      ],
      step_limit: 1,
    });
    expect(await run_desk_task('t', {}, quiet, deps())).toEqual({ status: 'limit' });
    expect((await log()).map((e) => e.body.action)).toEqual(['start', 'step', 'step']);
  });
});

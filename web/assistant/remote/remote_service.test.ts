// The loop's requests against the local backend's agent function; the run and the panel faked.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { spawn_backend, type BackendHandle } from '../../../tests/backend/spawn.mjs';
import type { AgentRunResult } from '../../agent';
import { BACKEND_KEY } from '../../shared/config';
import { configure_backend, reset_backend } from '../../shared/data/backend';
import { kv_put, use_database } from '../../shared/data/store';
import { RemoteLoop, type RemotePanel } from './remote_loop';
import { on_page_hide, shell_remote_agent } from './remote_wire';

let backend: BackendHandle;

async function until(check: () => Promise<boolean>, what: string): Promise<void> {
  const end = Date.now() + 5_000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('waited in vain for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function panel(): RemotePanel & { busy: boolean } {
  const p = {
    busy: false,
    is_busy: () => p.busy,
    chats: () => [],
    begin_remote: () => void (p.busy = true),
    append_chat_entry: () => {},
    add_design: () => {},
    stop_requested: () => false,
    set_stop_requested: () => {},
    open_question: () => new Promise<string>(() => {}),
    answer_question: () => {},
    end_remote: () => void (p.busy = false),
    set_remote_ready: () => {},
    describe_agent_error: () => null,
  };
  return p;
}

describe('the remote loop against the local agent function', () => {
  beforeAll(async () => {
    backend = await spawn_backend({ key: BACKEND_KEY });
  });
  afterAll(async () => {
    reset_backend();
    await backend?.stop();
  });
  beforeEach(async () => {
    await backend.reset();
    use_database(new IDBFactory());
    await kv_put('token', await backend.new_token());
    configure_backend({ base_url: backend.url, api_key: BACKEND_KEY });
  });

  it('a service that holds no poll: polls a second apart at least', async () => {
    await backend.set_agent_settings({ poll_hold_ms: 0 });
    const loop = new RemoteLoop({ agent: shell_remote_agent(), panel: panel(), new_id: () => 'c' });
    loop.start();
    await new Promise((r) => setTimeout(r, 2_600));
    loop.stop();
    await loop.ended();
    const at = (await backend.agent_log({ action: 'poll' })).map((e) => Date.parse(e.at));
    expect(at).toHaveLength(3);
    expect(at[1] - at[0]).toBeGreaterThanOrEqual(990);
    expect(at[2] - at[1]).toBeGreaterThanOrEqual(990);
  }, 10_000);

  it('the window closes during a run: remote_done "failed" with the note, nothing left taken', async () => {
    await backend.queue_remote_tasks([{ id: 'wa-1', task: 'اطبع' }]);
    const runs: string[] = [];
    const agent = shell_remote_agent();
    // the run ends at its next look at the stop flag, as a real one does
    agent.run_task = (task, _o, cb) => {
      runs.push(task);
      return new Promise<AgentRunResult>((resolve) => {
        const look = setInterval(() => {
          if (!cb.stopped()) return;
          clearInterval(look);
          resolve({ status: 'stopped' });
        }, 20);
      });
    };
    const loop = new RemoteLoop({ agent, panel: panel(), new_id: () => 'c', on_page_hide });
    loop.start();
    await until(async () => runs.length === 1, 'the run');
    expect((await backend.remote_taken()).map((t) => t.id)).toEqual(['wa-1']);
    window.dispatchEvent(new Event('pagehide'));
    await until(async () => (await backend.agent_log({ action: 'remote_done' })).length === 1, 'the report');
    const [done] = await backend.agent_log({ action: 'remote_done', full: true });
    expect(done.body).toMatchObject({
      task_id: 'wa-1',
      status: 'failed',
      note: 'اتقفل المساعد قبل ما المهمة تخلص',
    });
    expect(done.shot).toBeNull();
    expect(await backend.remote_taken()).toEqual([]);
    await loop.ended();
    expect(await backend.agent_log({ action: 'remote_done' })).toHaveLength(1);
  });
});

// The loop inside the assistant panel: started after a manager signs in, ended with the panel.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AgentRunResult, RemoteTask, RunCallbacks, RunOptions } from '../../agent';
import { install_fake_bridge, type FakeBridge } from '../../agent/test_support';
import type { Catalog } from '../../shared/data/catalog';
import { use_database } from '../../shared/data/store';
import { apply_lang } from '../../shared/i18n';
import { AssistantPanel, type SignInProps } from '../AssistantPanel';
import { fake_image_layer } from '../test_images';
import type { RemoteAgent } from './remote_loop';
import { REMOTE_CHAT_TITLE } from './remote_rules';

const CATALOG: Catalog = {
  tenant: { id: 't', name: 'Nile' },
  device: { id: 'd', name: 'Till' },
  staff: [{ id: 'm', name: 'Mona', role: 'manager', pin_hash: '' }],
  products: [],
  variants: [],
};

function FakeSignIn({ onLogin, cat }: SignInProps) {
  return (
    <button type="button" onClick={() => onLogin((cat.staff ?? [])[0])}>
      sign in
    </button>
  );
}

let bridge: FakeBridge;

function fake_remote() {
  const tasks: Array<RemoteTask | null> = [];
  const runs: Array<{
    task: string;
    options: RunOptions;
    cb: RunCallbacks;
    end: (r: AgentRunResult) => void;
  }> = [];
  const log: string[] = [];
  let polls = 0;
  const agent: RemoteAgent = {
    poll: async () => {
      polls += 1;
      return tasks.shift() ?? null;
    },
    ask: async (id, q) => void log.push(`ask ${id} ${q}`),
    answer: async () => ({ stop: false, answer: '' }),
    report: async (id, status) => void log.push(`done ${id} ${status}`),
    report_now: (id, status, note) => void log.push(`done now ${id} ${status} ${note}`),
    grab_screenshot: async () => 'SHOT',
    run_task: (task, options, cb) =>
      new Promise((end) => {
        runs.push({ task, options, cb, end });
      }),
  };
  return { agent, tasks, runs, log, polls: () => polls };
}

beforeEach(() => {
  use_database(new IDBFactory());
  apply_lang('ar');
  bridge = install_fake_bridge('assist');
});
afterEach(() => bridge.remove());

describe('the assistant panel with tasks from WhatsApp', () => {
  it('signed in: the WhatsApp line once a poll succeeded; a task runs in «📱 من واتساب»; the panel goes: reported', async () => {
    const r = fake_remote();
    const user = userEvent.setup();
    const view = render(
      <AssistantPanel
        cat={CATALOG}
        SignIn={FakeSignIn}
        standalone
        onHome={() => {}}
        onUnpaired={() => {}}
        session_deps={{ layer: fake_image_layer() }}
        remote={() => r.agent}
      />,
    );
    expect(r.polls()).toBe(0); // not before a manager is in
    await user.click(screen.getByText('sign in'));
    await user.click(screen.getByRole('button', { name: 'افتح مساعد تافرين' }));
    await screen.findByText(/صاحب الشركة يقدر يكلّم تافرين على واتساب/);

    r.tasks.push({ id: 'wa-1', task: 'اطبع تقرير اليوم' });
    await waitFor(() => expect(r.runs).toHaveLength(1), { timeout: 3_000 });
    expect(r.runs[0].options.remoteId).toBe('wa-1');
    expect(screen.getByText('من واتساب:', { exact: false })).toBeInTheDocument();
    expect(screen.getByText('اطبع تقرير اليوم')).toBeInTheDocument();
    // busy: Stop instead of the request box
    expect(screen.getByRole('button', { name: /وقّف/ })).toBeInTheDocument();

    // a question of the run: the box opens and the owner is asked
    const answer = r.runs[0].cb.ask('أكمّل؟');
    await screen.findByText('أكمّل؟');
    expect(r.log).toContain('ask wa-1 أكمّل؟');

    view.unmount();
    expect(r.log).toContain('done now wa-1 failed اتقفل المساعد قبل ما المهمة تخلص');
    await expect(answer).resolves.toBe('The user stopped the task.');
    expect(r.runs[0].cb.stopped()).toBe(true);
    r.runs[0].end({ status: 'stopped' });
    await new Promise((res) => setTimeout(res, 20));
    expect(r.log.filter((l) => l.startsWith('done'))).toHaveLength(1);
  });

  it('the remote chat is the stored one, and first when it is new', async () => {
    const r = fake_remote();
    const user = userEvent.setup();
    r.tasks.push({ id: 'wa-2', task: 'كمان' });
    render(
      <AssistantPanel
        cat={CATALOG}
        SignIn={FakeSignIn}
        standalone
        onHome={() => {}}
        onUnpaired={() => {}}
        session_deps={{
          layer: fake_image_layer(),
          kv: {
            get: async () => [
              { id: 'x', at: '2026-12-30T10:00:00.000Z', title: 'فاتورة', entries: [] },
              { id: 'wa', at: '2026-12-29T10:00:00.000Z', title: REMOTE_CHAT_TITLE, entries: [] },
            ],
            put: async () => {},
          },
        }}
        remote={() => r.agent}
      />,
    );
    await user.click(screen.getByText('sign in'));
    await waitFor(() => expect(r.runs).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'افتح مساعد تافرين' }));
    await user.click(screen.getByRole('button', { name: 'كبّر' }));
    const titles = screen.getAllByText(/فاتورة|📱 من واتساب/).map((e) => e.textContent);
    expect(titles.filter((t) => t?.includes(REMOTE_CHAT_TITLE))).toHaveLength(1);
    r.runs[0].end({ status: 'done' });
    await waitFor(() => expect(r.log).toContain('done wa-2 done'));
  });
});

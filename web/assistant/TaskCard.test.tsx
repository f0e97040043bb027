import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_fake_bridge, type FakeBridge } from '../agent/test_support';
import { configure_backend, reset_backend } from '../shared/data/backend';
import type { Catalog } from '../shared/data/catalog';
import { kv_put, use_database } from '../shared/data/store';
import { apply_lang } from '../shared/i18n';
import { TaskCard, type SignInProps } from './TaskCard';

const CATALOG: Catalog = {
  tenant: { id: 't', name: 'Nile' },
  device: { id: 'd', name: 'Till' },
  staff: [
    { id: 'm', name: 'Mona', role: 'manager', pin_hash: '' },
    { id: 'k', name: 'Karim', role: 'cashier', pin_hash: '' },
  ],
  products: [],
  variants: [],
};

// The sign-in the app entry hands in, reduced to a button per staff member.
function FakeSignIn({ cat, title, onLogin, onBack }: SignInProps) {
  return (
    <div>
      <h1>{title}</h1>
      {(cat.staff ?? []).map((s) => (
        <button key={s.id} type="button" onClick={() => onLogin(s)}>
          {'sign in ' + s.name}
        </button>
      ))}
      <button type="button" onClick={onBack}>
        home
      </button>
    </div>
  );
}

type Step = Record<string, unknown> | { status: number; body: unknown };
const click = (id: string) => ({
  type: 'tool_use',
  id,
  name: 'left_click',
  input: { coordinate: [5, 5] },
  toolset_name: 'computer',
});

let bridge: FakeBridge | null;
let sent: Array<Record<string, unknown>>;
let steps: Step[];

function service() {
  configure_backend({
    fetch: async (_url, init) => {
      const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
      sent.push(body);
      if (body.action !== 'step') return new Response('{"ok":true}');
      const next = steps.shift() ?? { content: [{ type: 'text', text: 'تم' }], stop_reason: 'end_turn' };
      if ('status' in next) return new Response(JSON.stringify(next.body), { status: next.status as number });
      return new Response(JSON.stringify(next));
    },
  });
}

/** desk_act answers only when the test says so. */
function held_act(b: FakeBridge) {
  const held: { release: (answer: unknown) => void; fail: (text: string) => void } = {
    release: () => {},
    fail: () => {},
  };
  b.answers.desk_act = () =>
    new Promise((resolve, reject) => {
      held.release = resolve;
      held.fail = reject;
    });
  return held;
}

async function signed_in(props: Partial<Parameters<typeof TaskCard>[0]> = {}) {
  const user = userEvent.setup();
  const handlers = { onHome: vi.fn(), onUnpaired: vi.fn() };
  render(<TaskCard cat={CATALOG} SignIn={FakeSignIn} standalone {...handlers} {...props} />);
  await user.click(screen.getByText('sign in Mona'));
  return { user, ...handlers };
}

beforeEach(async () => {
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
  apply_lang('ar');
  sent = [];
  steps = [];
  bridge = install_fake_bridge('assist');
  bridge.answers.desk_screenshot = { data: 'JPEG', width: 1280, height: 720 };
  bridge.answers.desk_act = 'OK';
  service();
});

afterEach(() => {
  bridge?.remove();
  reset_backend();
  vi.restoreAllMocks();
});

describe('TaskCard: signing in', () => {
  it('a cashier gets the managers-only box and stays; a manager gets the card', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const user = userEvent.setup();
    render(<TaskCard cat={CATALOG} SignIn={FakeSignIn} standalone onHome={() => {}} onUnpaired={() => {}} />);
    expect(screen.getByRole('heading', { name: 'مساعد تافرين' })).toBeInTheDocument();
    await user.click(screen.getByText('sign in Karim'));
    expect(alert).toHaveBeenCalledWith('المساعد للمدير بس. ادخل بحساب مدير.');
    expect(screen.getByText('sign in Karim')).toBeInTheDocument();
    await user.click(screen.getByText('sign in Mona'));
    expect(screen.getByRole('textbox', { name: 'المهمة' })).toBeInTheDocument();
    expect(screen.getByText('Mona')).toBeInTheDocument();
  });

  it('the sign-in’s home button leaves', async () => {
    const onHome = vi.fn();
    render(<TaskCard cat={CATALOG} SignIn={FakeSignIn} standalone onHome={onHome} onUnpaired={() => {}} />);
    await userEvent.setup().click(screen.getByText('home'));
    expect(onHome).toHaveBeenCalledOnce();
  });

  it('outside the desktop shell a manager sees that it works only in the app', async () => {
    bridge?.remove();
    bridge = null;
    apply_lang('en');
    await signed_in();
    expect(
      screen.getByText('The assistant only works in the Tavrin Windows app, not in a browser.'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).toBeNull();
  });
});

describe('TaskCard: a run', () => {
  it('reports as lines; the field stays editable; Run comes back', async () => {
    const b = bridge as FakeBridge;
    const held = held_act(b);
    steps = [{ content: [{ type: 'text', text: 'هضغط على البحث' }, click('u1')] }];
    const { user } = await signed_in();
    const field = screen.getByRole('textbox', { name: 'المهمة' });
    expect(screen.getByRole('button', { name: 'شغّل' })).toBeDisabled();
    await user.type(field, 'اكتب بسبوسة في البحث');
    await user.click(screen.getByRole('button', { name: 'شغّل' }));

    const stop = await screen.findByRole('button', { name: 'وقّف (Ctrl+Alt+Q)' });
    expect(stop).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'قفل' })).toBeDisabled();
    await user.type(field, ' كمان');
    expect(field).toHaveValue('اكتب بسبوسة في البحث كمان');

    await act(async () => held.release('OK'));
    await screen.findByRole('button', { name: 'شغّل' });
    const lines = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(lines).toEqual(['اكتب بسبوسة في البحث', 'هضغط على البحث', 'ضغطة', 'تم']);
    expect(b.names()).toEqual([
      'cashier_hide',
      'desk_reset',
      'desk_screenshot',
      'desk_act',
      'desk_screenshot',
      'cashier_hide',
    ]);
    expect(sent.map((s) => s.action)).toEqual(['start', 'step', 'step']);
    expect(sent[0]).toMatchObject({ task: 'اكتب بسبوسة في البحث', lang: 'ar', voice: false });
  });

  it.each([
    ['the Stop button', true],
    ['Ctrl+Alt+Q ("desk-stop")', false],
  ])('%s stops the run', async (_, by_button) => {
    const b = bridge as FakeBridge;
    const held = held_act(b);
    steps = [{ content: [click('u1'), click('u2')] }];
    const { user } = await signed_in();
    await user.type(screen.getByRole('textbox'), 'task');
    await user.click(screen.getByRole('button', { name: 'شغّل' }));
    const stop = await screen.findByRole('button', { name: 'وقّف (Ctrl+Alt+Q)' });
    if (by_button) await user.click(stop);
    else act(() => b.emit('desk-stop'));
    await act(async () => held.fail('stopped by user'));
    expect(await screen.findByText('وقفت المهمة.')).toBeInTheDocument();
    // the button asks the native side to stop; the shortcut has done so already
    expect(b.names().filter((n) => n === 'desk_stop')).toHaveLength(by_button ? 1 : 0);
    expect(b.names().filter((n) => n === 'desk_act')).toHaveLength(1);
    expect(sent.map((s) => s.action)).toEqual(['start', 'step', 'finish']);
    expect(sent[2]).toMatchObject({ status: 'stopped' });
  });

  it('a stop shortcut while idle is cleared by the next task', async () => {
    const b = bridge as FakeBridge;
    const { user } = await signed_in();
    act(() => b.emit('desk-stop'));
    await user.type(screen.getByRole('textbox'), 'task');
    await user.click(screen.getByRole('button', { name: 'شغّل' }));
    expect(await screen.findByText('تم')).toBeInTheDocument();
    expect(sent.map((s) => s.action)).toEqual(['start', 'step']);
  });

  it('the agent’s question goes to the prompt box; a cancelled box is an empty answer', async () => {
    const prompt = vi.spyOn(window, 'prompt').mockReturnValueOnce('نعم').mockReturnValueOnce(null);
    const ask = (id: string) => ({ type: 'tool_use', id, name: 'ask_user', input: { question: 'أطبع؟' } });
    steps = [{ content: [ask('q1')] }, { content: [ask('q2')] }];
    const { user } = await signed_in();
    await user.type(screen.getByRole('textbox'), 'task');
    await user.click(screen.getByRole('button', { name: 'شغّل' }));
    await screen.findByText('تم');
    expect(prompt).toHaveBeenCalledWith('أطبع؟');
    const results = sent
      .filter((s) => s.action === 'step')
      .slice(1)
      .map((s) => {
        const messages = s.messages as Array<{ content: Array<{ content: unknown }> }>;
        return messages[messages.length - 1].content[0].content;
      });
    expect(results).toEqual(['نعم', '(no answer)']);
  });

  it.each([
    ['busy', { status: 500, body: { error: 'busy' } }, "It's busy right now."],
    ['an HTML page', { status: 502, body: '<html>' }, 'Something went wrong'],
  ])('a failed run (%s) writes its line', async (_, step, start) => {
    apply_lang('en');
    steps = [step];
    const { user } = await signed_in();
    await user.type(screen.getByRole('textbox'), 'task');
    await user.click(screen.getByRole('button', { name: 'Run' }));
    await screen.findByRole('button', { name: 'Run' });
    const last = screen.getAllByRole('listitem').at(-1);
    expect(last?.textContent?.startsWith(start)).toBe(true);
    expect(last).toHaveClass('err');
  });

  it('an unpaired device leaves through the unpaired action, with no line', async () => {
    steps = [{ status: 401, body: { error: 'unauthorized' } }];
    const { user, onUnpaired } = await signed_in();
    await user.type(screen.getByRole('textbox'), 'task');
    await user.click(screen.getByRole('button', { name: 'شغّل' }));
    await waitFor(() => expect(onUnpaired).toHaveBeenCalledOnce());
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  });

  it('inside "main" the window stays up, and leaving says Home', async () => {
    (bridge as FakeBridge).remove();
    bridge = install_fake_bridge('main');
    bridge.answers.desk_screenshot = { data: 'JPEG' };
    const { user, onHome } = await signed_in({ standalone: false });
    await user.type(screen.getByRole('textbox'), 'task');
    await user.click(screen.getByRole('button', { name: 'شغّل' }));
    await screen.findByText('تم');
    expect(bridge.names()).not.toContain('cashier_hide');
    await user.click(screen.getByRole('button', { name: 'الرئيسية' }));
    expect(onHome).toHaveBeenCalledOnce();
  });
});

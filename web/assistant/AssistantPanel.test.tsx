import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_fake_bridge, type FakeBridge } from '../agent/test_support';
import { configure_backend, reset_backend } from '../shared/data/backend';
import type { Catalog } from '../shared/data/catalog';
import { kv_get, kv_put, use_database } from '../shared/data/store';
import { apply_lang } from '../shared/i18n';
import { AssistantPanel, type AssistantPanelProps, type SignInProps } from './AssistantPanel';
import { fake_image_layer } from './test_images';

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

let bridge: FakeBridge | null;
let sent: Array<Record<string, unknown>>;
let steps: Array<Record<string, unknown>>;
let held_step: ((v: Response) => void) | null;

function service() {
  configure_backend({
    fetch: async (_url, init) => {
      const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
      sent.push(body);
      if (body.action !== 'step') return new Response('{"ok":true}');
      const next = steps.shift() ?? { content: [{ type: 'text', text: 'تم' }], stop_reason: 'end_turn' };
      if (next.hold) return new Promise<Response>((resolve) => (held_step = resolve));
      return new Response(JSON.stringify(next));
    },
  });
}

const desk_modes = () =>
  (bridge as FakeBridge).calls.filter((c) => c.command === 'desk_mode').map((c) => c.args.mode);

function show(props: Partial<AssistantPanelProps> = {}) {
  const handlers = { onHome: vi.fn(), onUnpaired: vi.fn() };
  const view = render(
    <AssistantPanel
      cat={CATALOG}
      SignIn={FakeSignIn}
      standalone
      session_deps={{ layer: fake_image_layer() }}
      {...handlers}
      {...props}
    />,
  );
  return { ...handlers, ...view };
}

async function in_chat(props: Partial<AssistantPanelProps> = {}) {
  const user = userEvent.setup();
  const shown = show(props);
  await user.click(screen.getByText('sign in Mona'));
  await user.click(screen.getByRole('button', { name: 'افتح مساعد تافرين' }));
  return { user, ...shown };
}

beforeEach(async () => {
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
  apply_lang('ar');
  sent = [];
  steps = [];
  held_step = null;
  bridge = install_fake_bridge('assist');
  bridge.answers.desk_screenshot = { data: 'JPEG', width: 1280, height: 720 };
  bridge.answers.desk_act = 'OK';
  service();
});

afterEach(() => {
  bridge?.remove();
  reset_backend();
  vi.restoreAllMocks();
  document.documentElement.classList.remove('is-float');
});

describe('AssistantPanel: the gate', () => {
  it('a cashier gets the managers-only box and stays; a manager gets the bubble', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const user = userEvent.setup();
    show();
    expect(screen.getByRole('heading', { name: 'مساعد تافرين' })).toBeInTheDocument();
    await user.click(screen.getByText('sign in Karim'));
    expect(alert).toHaveBeenCalledWith('المساعد للمدير بس. ادخل بحساب مدير.');
    expect(desk_modes()).toEqual([]);
    await user.click(screen.getByText('sign in Mona'));
    expect(screen.getByRole('button', { name: 'افتح مساعد تافرين' })).toBeInTheDocument();
    expect(desk_modes()).toEqual(['bubble']);
    expect(document.documentElement).toHaveClass('is-float');
  });

  it('outside the shell a manager sees the card', async () => {
    bridge?.remove();
    bridge = null;
    apply_lang('en');
    const user = userEvent.setup();
    const { onHome } = show();
    await user.click(screen.getByText('sign in Mona'));
    expect(
      screen.getByText('The assistant only works in the Tavrin Windows app, not in a browser.'),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Home' }));
    expect(onHome).toHaveBeenCalledOnce();
  });
});

describe('AssistantPanel: modes', () => {
  it('bubble → chat → big → chat → bubble, each through desk_mode', async () => {
    const { user } = await in_chat();
    expect(screen.getByRole('textbox', { name: 'الطلب' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'كبّر' }));
    expect(screen.getByRole('button', { name: 'محادثة جديدة' })).toBeInTheDocument();
    expect(document.documentElement).not.toHaveClass('is-float');
    await user.click(screen.getByRole('button', { name: 'صغّر' }));
    await user.click(screen.getByRole('button', { name: 'خبّي' }));
    expect(screen.getByRole('button', { name: 'افتح مساعد تافرين' })).toBeInTheDocument();
    expect(desk_modes()).toEqual(['bubble', 'chat', 'big', 'chat', 'bubble']);
  });

  it.each([
    ['the window resized', true, false],
    ['no resize', false, false],
    ['the reader scrolled up', true, true],
  ])(
    'a 400-entry chat entering "big" draws its last 60, the rest after the window has its size (%s); the end or the reader\'s place stays',
    async (_, resized, scrolled_up) => {
      const entries = Array.from({ length: 400 }, (_, i) => ({ kind: 'say', text: 'line ' + i }));
      await kv_put('assistant_chats', [{ id: 'c1', at: '2026-12-31T10:00:00.000Z', title: 'long', entries }]);
      const { user, container } = await in_chat();
      await screen.findByText('line 399');
      const log = container.querySelector('.assist-log') as HTMLDivElement;
      const drawn = () => log.querySelectorAll('.assist-msg').length;
      // every entry 20 px high, 500 px in view
      Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => drawn() * 20 });
      Object.defineProperty(log, 'clientHeight', { configurable: true, get: () => 500 });
      await user.click(screen.getByRole('button', { name: 'كبّر' }));
      expect(drawn()).toBe(60);
      expect(screen.getByText('line 340')).toBeInTheDocument();
      expect(log.scrollTop).toBe(1200);
      if (scrolled_up) {
        log.scrollTop = 100;
        fireEvent.scroll(log);
      }
      if (resized) fireEvent(window, new Event('resize'));
      await waitFor(() => expect(drawn()).toBe(400));
      expect(screen.getByText('line 0')).toBeInTheDocument();
      // the end in sight, or the line the reader was at where it was
      expect(log.scrollTop).toBe(scrolled_up ? 8000 - (1200 - 100) : 8000);
    },
  );

  it.each([
    [5, 0, false],
    [3, 2, false],
    [6, 0, true],
    [0, -6, true],
  ])('a press moved (%i, %i): drag %s, and a drag never opens the chat', async (dx, dy, drag) => {
    const user = userEvent.setup();
    show();
    await user.click(screen.getByText('sign in Mona'));
    const bubble = screen.getByRole('button', { name: 'افتح مساعد تافرين' });
    fireEvent.pointerDown(bubble, { screenX: 100, screenY: 100 });
    fireEvent.pointerMove(bubble, { screenX: 100 + dx, screenY: 100 + dy });
    fireEvent.pointerUp(bubble, { screenX: 100 + dx, screenY: 100 + dy });
    fireEvent.click(bubble, { detail: 1 });
    const names = (bridge as FakeBridge).names();
    expect(names.includes('plugin:window|start_dragging')).toBe(drag);
    expect(screen.queryByRole('textbox', { name: 'الطلب' }) === null).toBe(drag);
  });

  it('Enter on the focused bubble opens the chat', async () => {
    const user = userEvent.setup();
    show();
    await user.click(screen.getByText('sign in Mona'));
    screen.getByRole('button', { name: 'افتح مساعد تافرين' }).focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('textbox', { name: 'الطلب' })).toBeInTheDocument();
  });

  it.each([
    ['standalone', true, ['bubble', 'chat']],
    ['in "main"', false, ['bubble', 'chat', 'full']],
  ])('✕ %s: the shape back, then home', async (_, standalone, modes) => {
    const { user, onHome } = await in_chat({ standalone });
    await user.click(screen.getByRole('button', { name: 'الرئيسية' }));
    await waitFor(() => expect(onHome).toHaveBeenCalledOnce());
    expect(desk_modes()).toEqual(modes);
  });

  it('taken away in "main" by another road (a 401 of the till): "main" gets "full" back', async () => {
    const { unmount } = await in_chat({ standalone: false });
    unmount();
    expect(desk_modes()).toEqual(['bubble', 'chat', 'full']);
  });
});

describe('AssistantPanel: a task', () => {
  it('Send and Enter at once start one run; the lines, the question, the reply by Enter', async () => {
    steps = [
      {
        content: [
          { type: 'text', text: 'هسألك الأول' },
          { type: 'tool_use', id: 'q1', name: 'ask_user', input: { question: 'أمسح الملف؟' } },
        ],
      },
      { content: [{ type: 'text', text: 'خلصت' }], stop_reason: 'end_turn' },
    ];
    const { user } = await in_chat();
    const field = screen.getByRole('textbox', { name: 'الطلب' });
    expect(screen.getByRole('button', { name: 'ابعت' })).toBeDisabled();
    await user.type(field, 'امسح الملف');
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    const reply = await screen.findByRole('textbox', { name: 'ردك (اختياري)' });
    expect(screen.queryByRole('button', { name: 'الرئيسية' })).toBeNull();
    expect(screen.getByRole('button', { name: 'وقّف (Ctrl+Alt+Q)' })).toBeInTheDocument();
    await waitFor(() => expect(reply).toHaveFocus());
    await user.type(reply, 'أيوه امسحه{Enter}');
    expect(await screen.findByText('خلصت')).toBeInTheDocument();
    expect(sent.filter((s) => s.action === 'start')).toHaveLength(1);
    const answered = JSON.stringify(sent.filter((s) => s.action === 'step')[1]);
    expect(answered).toContain('أيوه امسحه');
    expect(answered).not.toContain('نعم');
    await screen.findByRole('button', { name: 'ابعت' });
    const stored =
      (await kv_get<Array<{ entries: Array<{ kind: string; text: string }> }>>('assistant_chats')) ?? [];
    expect(stored[0].entries.map((e) => e.kind)).toEqual(['me', 'say', 'say']);
  });

  it('Stop answers an open question and ends the run', async () => {
    steps = [{ content: [{ type: 'tool_use', id: 'q1', name: 'ask_user', input: { question: 'كمّل؟' } }] }];
    const { user } = await in_chat();
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('كمّل؟');
    await user.click(screen.getByRole('button', { name: 'وقّف (Ctrl+Alt+Q)' }));
    expect(await screen.findByText('وقفت المهمة.')).toBeInTheDocument();
    expect((bridge as FakeBridge).names()).toContain('desk_stop');
  });

  it('"desk-stop" while a step is out ends the run when it comes back', async () => {
    steps = [{ hold: true }];
    const { user } = await in_chat();
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await waitFor(() => expect(held_step).not.toBeNull());
    act(() => (bridge as FakeBridge).emit('desk-stop'));
    await act(async () =>
      held_step?.(
        new Response(
          JSON.stringify({
            content: [{ type: 'tool_use', id: 'c', name: 'left_click', input: {}, toolset_name: 'computer' }],
          }),
        ),
      ),
    );
    expect(await screen.findByText('وقفت المهمة.')).toBeInTheDocument();
    expect((bridge as FakeBridge).names()).not.toContain('desk_act');
  });

  it('the chats survive: shown again, the chat is there', async () => {
    const { user, unmount } = await in_chat();
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'first task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('تم');
    await screen.findByRole('button', { name: 'ابعت' });
    unmount();
    await in_chat();
    expect(await screen.findByText('first task')).toBeInTheDocument();
  });

  it('a click step: the lines, the native calls in order, the window hidden and back', async () => {
    steps = [
      {
        content: [
          { type: 'text', text: 'هضغط على البحث' },
          {
            type: 'tool_use',
            id: 'u1',
            name: 'left_click',
            input: { coordinate: [5, 5] },
            toolset_name: 'computer',
          },
        ],
      },
    ];
    const { user } = await in_chat();
    await user.click(screen.getByRole('button', { name: 'كبّر' }));
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'اكتب بسبوسة في البحث');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('تم');
    // sending from "big" went to "chat"; the progress lines show in "big" only
    expect(desk_modes()).toEqual(['bubble', 'chat', 'big', 'chat']);
    await user.click(screen.getByRole('button', { name: 'كبّر' }));
    expect(screen.getByText('ضغطة')).toBeInTheDocument();
    expect((bridge as FakeBridge).names().filter((n) => n !== 'desk_mode')).toEqual([
      'cashier_hide',
      'desk_reset',
      'desk_screenshot',
      'desk_act',
      'desk_screenshot',
      'cashier_hide',
    ]);
    expect(sent[0]).toMatchObject({
      action: 'start',
      task: 'اكتب بسبوسة في البحث',
      lang: 'ar',
      voice: false,
    });
  });

  it.each([
    ['busy', { status: 500, body: { error: 'busy' } }, "It's busy right now. Try again in a minute."],
    [
      'an HTML page',
      { status: 502, body: '<html>' },
      'Something went wrong and the task stopped. Try again.',
    ],
  ])('a failed run (%s) writes its error', async (_, step, text) => {
    apply_lang('en');
    configure_backend({
      fetch: async (_url, init) => {
        const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
        sent.push(body);
        if (body.action !== 'step') return new Response('{"ok":true}');
        const raw = typeof step.body === 'string' ? step.body : JSON.stringify(step.body);
        return new Response(raw, { status: step.status });
      },
    });
    const user = userEvent.setup();
    show();
    await user.click(screen.getByText('sign in Mona'));
    await user.click(screen.getByRole('button', { name: 'Open Tavrin assistant' }));
    await user.type(screen.getByRole('textbox', { name: 'Request' }), 'task');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
  });

  it('an unpaired device: no entry, the unpaired action', async () => {
    configure_backend({
      fetch: async (_url, init) => {
        sent.push(JSON.parse(String(init?.body)) as Record<string, unknown>);
        return new Response('{"error":"unauthorized"}', { status: 401 });
      },
    });
    const { user, onUnpaired } = await in_chat();
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await waitFor(() => expect(onUnpaired).toHaveBeenCalledOnce());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it("the progress line is the run's own: a task that asks first shows no step of the one before", async () => {
    steps = [
      {
        content: [
          { type: 'tool_use', id: 'w', name: 'wait', input: { duration: 0 }, toolset_name: 'computer' },
        ],
      },
      { content: [{ type: 'text', text: 'تم' }], stop_reason: 'end_turn' },
      { content: [{ type: 'tool_use', id: 'q', name: 'ask_user', input: { question: 'كمّل؟' } }] },
    ];
    const { user, container } = await in_chat();
    const field = screen.getByRole('textbox', { name: 'الطلب' });
    await user.type(field, 'first');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('تم');
    await user.type(await screen.findByRole('textbox', { name: 'الطلب' }), 'second');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('كمّل؟');
    expect(container.querySelector('.assist-step')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'وقّف (Ctrl+Alt+Q)' }));
    await screen.findByText('وقفت المهمة.');
  });

  it('chips, file entries and the microphone draw their icons: no emoji a desktop may lack', async () => {
    (bridge as FakeBridge).answers.desk_save_file = '/home/u/Documents/Tavrin/uploads/x';
    const { user, container } = await in_chat();
    const input = container.querySelector('[data-testid=assist-files]') as HTMLInputElement;
    const pdf = new File(['%PDF-1.4'], 'bill.pdf', { type: 'application/pdf' });
    await user.upload(input, pdf);
    await waitFor(() => expect(container.querySelector('.assist-chip.loading')).toBeNull());
    expect(container.querySelector('.assist-chip svg')).not.toBeNull();
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('تم');
    await user.click(screen.getByRole('button', { name: 'كبّر' }));
    expect(screen.getByRole('button', { name: 'bill.pdf' }).querySelector('svg')).not.toBeNull();
    expect(container.textContent).not.toMatch(/📎|🎙|⏳|📄/u);
  });

  it('a thumbnail drawn or the window grown after the log was scrolled keeps its end in sight, unless the user scrolled up', async () => {
    (bridge as FakeBridge).answers.desk_save_file = '/home/u/Documents/Tavrin/uploads/x';
    const layer = fake_image_layer();
    layer.sizes.set('data:image/gif;base64,' + btoa('x'), { width: 640, height: 480 });
    const { user, container } = await in_chat({ session_deps: { layer } });
    const input = container.querySelector('[data-testid=assist-files]') as HTMLInputElement;
    await user.upload(input, new File(['x'], 'a.gif', { type: 'image/gif' }));
    await waitFor(() => expect(container.querySelector('.assist-chip.loading')).toBeNull());
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('تم');
    const log = container.querySelector('.assist-log') as HTMLDivElement;
    const thumb = await waitFor(() => {
      const img = container.querySelector('img.assist-thumb');
      expect(img).not.toBeNull();
      return img as HTMLImageElement;
    });
    // the picture has come: the log is taller than when it was scrolled
    let height = 900;
    Object.defineProperty(log, 'scrollHeight', { configurable: true, get: () => height });
    Object.defineProperty(log, 'clientHeight', { configurable: true, get: () => 300 });
    fireEvent.load(thumb);
    expect(log.scrollTop).toBe(900);
    // the window grows to its new size after the mode was drawn
    height = 1000;
    fireEvent(window, new Event('resize'));
    expect(log.scrollTop).toBe(1000);
    // scrolled up to read: a later picture leaves the place alone
    log.scrollTop = 100;
    fireEvent.scroll(log);
    height = 1200;
    fireEvent.load(thumb);
    fireEvent(window, new Event('resize'));
    expect(log.scrollTop).toBe(100);
  });

  it('inside "main" the window stays up during a run', async () => {
    (bridge as FakeBridge).remove();
    bridge = install_fake_bridge('main');
    bridge.answers.desk_screenshot = { data: 'JPEG' };
    const { user } = await in_chat({ standalone: false });
    await user.type(screen.getByRole('textbox', { name: 'الطلب' }), 'task');
    await user.click(screen.getByRole('button', { name: 'ابعت' }));
    await screen.findByText('تم');
    expect(bridge.names()).not.toContain('cashier_hide');
  });
});

import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentType,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import {
  reveal_file,
  run_desk_task,
  save_upload,
  set_desk_mode,
  set_voice_flag,
  shell_agent_deps,
  stop_desk,
  type AgentDeps,
} from '../agent';
import { invoke, is_in_shell, listen } from '../shared/bridge';
import type { Catalog, Staff } from '../shared/data/catalog';
import { kv_get, kv_put } from '../shared/data/store';
import { new_uuid } from '../shared/format';
import { use_text } from '../shared/lang_context';
import { ACCEPTED_TYPES, type PendingFile } from './attachments';
import { compact_entries, last_step_text, type Chat, type ChatEntry } from './chats';
import { page_image_layer, read_data_url } from './image_layer';
import {
  answer_text,
  BIG_FIRST_ENTRIES,
  BIG_REST_WAIT_MS,
  is_drag,
  type AnswerAction,
  type PanelMode,
} from './panel_rules';
import { MAX_DRAFT_LENGTH, PanelSession, type PanelState, type SessionDeps } from './session';
import { managers_only_text } from './outcome';
import { RemoteLoop, type RemoteAgent } from './remote/remote_loop';
import { on_page_hide } from './remote/remote_wire';
import { use_voice_controller, type VoiceApi, type VoiceOverrides } from './voice/use_voice';
import { VoiceBar, voice_outline_class } from './voice/VoiceBar';
import './panel.css';

/** The point of sale's staff sign-in, handed in by the app entry. */
export interface SignInProps {
  cat: Catalog;
  shift: null;
  title: string;
  onLogin: (staff: Staff) => void;
  onBack?: () => void;
}

export interface AssistantPanelProps {
  cat: Catalog;
  SignIn: ComponentType<SignInProps>;
  /** In the assistant window: leaving closes it and the window's shape is its own. */
  standalone: boolean;
  onHome: () => void;
  onUnpaired: () => void;
  /** Tests hand in their own world; the page runs against the bridge and the service. */
  deps?: () => AgentDeps;
  session_deps?: Partial<SessionDeps>;
  /** The service side of tasks from WhatsApp (`shell_remote_agent` on the page); none: no loop. */
  remote?: () => RemoteAgent;
  /** Tests hand in a detector and audio of their own. */
  voice_overrides?: VoiceOverrides;
}

function page_session_deps(agent: () => AgentDeps, over: Partial<SessionDeps> = {}): SessionDeps {
  return {
    kv: { get: kv_get, put: kv_put },
    layer: page_image_layer,
    read_data_url,
    save_upload,
    run_task: (task, options, callbacks) => run_desk_task(task, options, callbacks, agent()),
    set_desk_mode,
    stop_desk,
    now: () => new Date().toISOString(),
    new_uuid,
    ...over,
  };
}

/** A manager signs in; then the bubble, the compact chat or the large window with the chats. */
export function AssistantPanel({
  cat,
  SignIn,
  standalone,
  onHome,
  onUnpaired,
  deps,
  session_deps,
  remote,
  voice_overrides,
}: AssistantPanelProps) {
  const { pick_text } = use_text();
  const [session] = useState(
    () =>
      new PanelSession(page_session_deps(deps ?? shell_agent_deps, session_deps), {
        standalone,
        on_home: onHome,
        on_unpaired: onUnpaired,
      }),
  );
  const state = useSyncExternalStore(session.subscribe, session.get, session.get);
  const in_shell = is_in_shell();
  // the voice mode only for a signed-in manager inside the shell
  const voice = use_voice_controller(
    state.manager !== null && in_shell,
    session.on_voice_text,
    voice_overrides,
  );
  useEffect(() => session.set_speak(voice.speak), [session, voice.speak]);
  useEffect(() => set_voice_flag(voice.on), [voice.on]);

  const loading = useRef<Promise<void>>(Promise.resolve());
  useEffect(() => {
    loading.current = session.load();
    return () => session.dispose();
  }, [session]);

  // Tasks from WhatsApp while a manager is signed in inside the shell; the chats are read first,
  // so the remote chat already stored is the one found. The loop ends with the panel.
  const signed_in = state.manager !== null;
  const [remote_agent] = useState(() => remote ?? null);
  useEffect(() => {
    if (!signed_in || !in_shell || !remote_agent) return;
    const loop = new RemoteLoop({
      agent: remote_agent(),
      panel: session.remote_panel(),
      new_id: new_uuid,
      on_page_hide,
    });
    let alive = true;
    void loading.current.then(() => {
      if (alive) loop.start();
    });
    return () => {
      alive = false;
      loop.stop();
    };
  }, [session, signed_in, in_shell, remote_agent]);

  // Ctrl+Alt+Q reaches the page as "desk-stop"; the run must see it between its steps.
  useEffect(
    () => (in_shell ? listen('desk-stop', () => session.on_desk_stop()) : undefined),
    [session, in_shell],
  );

  const title = pick_text('مساعد تافرين', 'Tavrin assistant');
  if (!state.manager) {
    const on_login = (staff: Staff) => {
      if (session.sign_in(staff, in_shell).kind === 'refuse') window.alert(managers_only_text());
    };
    return <SignIn cat={cat} shift={null} title={title} onLogin={on_login} onBack={onHome} />;
  }
  if (!in_shell) {
    return (
      <div className="center">
        <div className="card narrow center-text">
          <h2>{title}</h2>
          <p className="muted">
            {pick_text(
              'المساعد بيشتغل في برنامج تافرين على الويندوز بس، مش في المتصفح.',
              'The assistant only works in the Tavrin Windows app, not in a browser.',
            )}
          </p>
          <button type="button" onClick={onHome}>
            {pick_text('الرئيسية', 'Home')}
          </button>
        </div>
      </div>
    );
  }
  if (state.mode === 'bubble') return <Bubble session={session} busy={state.busy} voice={voice} />;
  return <PanelView session={session} state={state} voice={voice} />;
}

function start_dragging(): void {
  invoke('plugin:window|start_dragging').catch(() => {
    // the window stays where it is
  });
}

function Bubble({ session, busy, voice }: { session: PanelSession; busy: boolean; voice: VoiceApi }) {
  const { pick_text } = use_text();
  // Where the press began, while it is watched. A press that became a drag is not watched any
  // more: the window manager has the pointer, and its release opens nothing.
  const press = useRef<{ x: number; y: number } | null>(null);

  const down = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    press.current = { x: e.screenX, y: e.screenY };
  };
  const move = (e: PointerEvent<HTMLButtonElement>) => {
    const start = press.current;
    if (!start || !is_drag(start, { x: e.screenX, y: e.screenY })) return;
    press.current = null;
    start_dragging();
  };
  const up = () => {
    const clicked = press.current !== null;
    press.current = null;
    if (clicked) session.trigger('bubble_click');
  };
  const cancel = () => {
    press.current = null;
  };
  // Enter or Space on the focused button (a pointer's click is its release, above)
  const click = (e: MouseEvent<HTMLButtonElement>) => {
    if (e.detail === 0) session.trigger('bubble_click');
  };
  return (
    <div className="assist-bubble-box">
      <button
        type="button"
        className={
          'assist-bubble' +
          (busy && !voice.on ? ' busy' : '') +
          (voice.on ? ' ' + voice_outline_class(true, voice.state) : '')
        }
        aria-label={pick_text('افتح مساعد تافرين', 'Open Tavrin assistant')}
        title={pick_text('مساعد تافرين', 'Tavrin assistant')}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={cancel}
        onClick={click}
      >
        <img src="/tavrin-mark.svg" width={34} height={34} alt="" draggable={false} />
        {voice.on && (
          <span className="voice-badge" aria-hidden="true">
            <Mic size={12} />
          </span>
        )}
      </button>
    </div>
  );
}

function PanelView({ session, state, voice }: { session: PanelSession; state: PanelState; voice: VoiceApi }) {
  const { pick_text } = use_text();
  const big = state.mode === 'big';
  const chat = state.chats.find((c) => c.id === state.current_chat_id);
  const entries = chat?.entries ?? [];
  const log = useRef<HTMLDivElement | null>(null);
  // Whether the end of the log is in sight: thumbnails drawn after it was scrolled and a window
  // that grows later keep it at its end unless the user has scrolled up.
  const at_end = useRef(true);
  const to_end = () => {
    const box = log.current;
    if (box) box.scrollTop = box.scrollHeight;
  };

  // The end of the log stays in sight as entries come, a question opens, the mode or the chat changes.
  useLayoutEffect(() => {
    to_end();
    at_end.current = true;
  }, [entries.length, state.question, state.mode, state.current_chat_id]);
  // The window takes its new size after the page has drawn the mode: the end stays in sight.
  useEffect(() => {
    const resized = () => {
      if (at_end.current) to_end();
    };
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  const on_scroll = () => {
    const box = log.current;
    if (box) at_end.current = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
  };
  const on_thumb = () => {
    if (at_end.current) to_end();
  };

  // Entering "big", a long chat draws its last entries first; the rest come after the window has
  // its size and a frame, so that the shell's resize does not wait behind hundreds of entries.
  const [tail, set_tail] = useState(big ? BIG_FIRST_ENTRIES : Infinity);
  const [drawn_mode, set_drawn_mode] = useState<PanelMode>(state.mode);
  if (drawn_mode !== state.mode) {
    set_drawn_mode(state.mode);
    set_tail(big ? BIG_FIRST_ENTRIES : Infinity);
  }
  // How far the reader was from the end when the earlier entries were put above.
  const from_end = useRef<number | null>(null);
  const partial = big && tail < entries.length;
  useEffect(() => {
    if (!partial) return;
    let alive = true;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const draw_rest = () => {
      const box = log.current;
      from_end.current = box ? box.scrollHeight - box.scrollTop : null;
      set_tail(Infinity);
    };
    // after the frame that follows the last resize: one more resize starts the wait again
    const after_frame = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      frame = requestAnimationFrame(() => {
        timer = setTimeout(draw_rest, 0);
      });
    };
    void session.mode_answered().then(() => {
      if (!alive) return;
      window.addEventListener('resize', after_frame);
      timer = setTimeout(after_frame, BIG_REST_WAIT_MS);
    });
    return () => {
      alive = false;
      window.removeEventListener('resize', after_frame);
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [partial, session]);
  useLayoutEffect(() => {
    const box = log.current;
    const distance = from_end.current;
    from_end.current = null;
    if (!box || distance === null) return;
    if (at_end.current) to_end();
    else box.scrollTop = box.scrollHeight - distance;
  }, [tail]);

  // The header is the window's handle: a press on it (not on its buttons) moves the window.
  const header_down = (e: PointerEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    start_dragging();
  };

  const shown = big ? (partial ? entries.slice(-tail) : entries) : compact_entries(entries);
  // in "big", keys are places in the whole chat: the earlier entries go in above those drawn
  const first_key = big ? entries.length - shown.length : 0;
  const step = state.busy && !big ? last_step_text(entries) : null;
  return (
    <div className={'assist-panel' + (big ? ' big' : '')}>
      <header className="assist-head" onPointerDown={header_down}>
        <img src="/tavrin-mark.svg" width={22} height={22} alt="" draggable={false} />
        <b className="grow">{pick_text('مساعد تافرين', 'Tavrin assistant')}</b>
        <button
          type="button"
          className={'assist-head-btn voice-switch' + (voice.on ? ' voice-switch--on' : '')}
          aria-pressed={voice.on}
          aria-label={
            voice.on
              ? pick_text('اقفل المايك', 'Turn the mic off')
              : pick_text('شغّل المايك واتكلم معايا', 'Turn the mic on and talk to me')
          }
          title={
            voice.on
              ? pick_text('المايك شغال — دوس عشان تقفله', 'Mic is on — click to turn it off')
              : pick_text('شغّل المايك واتكلم معايا', 'Turn the mic on and talk to me')
          }
          onClick={() => voice.setOn(!voice.on)}
        >
          <Mic size={16} />
        </button>
        {big ? (
          <HeadButton
            label={pick_text('صغّر', 'Shrink')}
            tip={pick_text('صغّر', 'Shrink')}
            onClick={() => session.trigger('shrink')}
          >
            ⤡
          </HeadButton>
        ) : (
          <HeadButton
            label={pick_text('كبّر', 'Expand')}
            tip={pick_text('كبّر وشوف كل الهيستوري', 'Expand to see all history')}
            onClick={() => session.trigger('expand')}
          >
            ⤢
          </HeadButton>
        )}
        <HeadButton
          label={pick_text('خبّي', 'Minimize')}
          tip={pick_text('خبّي للأيقونة', 'Minimize to icon')}
          onClick={() => session.trigger('minimise')}
        >
          —
        </HeadButton>
        {!state.busy && (
          <HeadButton
            label={pick_text('الرئيسية', 'Home')}
            tip={pick_text('ارجع للبرنامج', 'Back to the app')}
            onClick={() => void session.leave()}
          >
            ✕
          </HeadButton>
        )}
      </header>
      {voice.on && (
        <VoiceBar
          state={voice.state}
          error={voice.error}
          gender={voice.gender}
          setGender={voice.setGender}
          setOn={voice.setOn}
        />
      )}
      <div className="assist-body">
        {big && (
          <ChatList session={session} chats={state.chats} current={state.current_chat_id} busy={state.busy} />
        )}
        <div className="assist-main">
          <div className="assist-log" ref={log} aria-live="polite" onScroll={on_scroll}>
            {shown.length === 0 && !state.question ? (
              <EmptyLog remote_ready={state.remote_ready} />
            ) : (
              shown.map((e, i) => <Entry key={first_key + i} entry={e} big={big} onThumbLoad={on_thumb} />)
            )}
            {step !== null && <p className="assist-step muted small">{step}…</p>}
            {state.question && (
              <QuestionBox session={session} question={state.question.q} reply={state.reply} />
            )}
          </div>
          {state.busy ? (
            <button type="button" className="assist-stop" onClick={() => session.stop_task()}>
              {pick_text('وقّف', 'Stop')} <small>(Ctrl+Alt+Q)</small>
            </button>
          ) : (
            <RequestBox session={session} state={state} big={big} />
          )}
        </div>
      </div>
    </div>
  );
}

function HeadButton(props: { label: string; tip: string; onClick: () => void; children: string }) {
  return (
    <button
      type="button"
      className="assist-head-btn"
      aria-label={props.label}
      title={props.tip}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function ChatList({
  session,
  chats,
  current,
  busy,
}: {
  session: PanelSession;
  chats: Chat[];
  current: string | null;
  busy: boolean;
}) {
  const { pick_text, format_date } = use_text();
  return (
    <nav className="assist-chats">
      <button type="button" className="primary sm" disabled={busy} onClick={() => session.new_chat()}>
        {pick_text('محادثة جديدة', 'New chat')}
      </button>
      {chats.map((c) => (
        <button
          key={c.id}
          type="button"
          className={'assist-chat-item' + (c.id === current ? ' current' : '')}
          aria-current={c.id === current ? 'true' : undefined}
          disabled={busy}
          onClick={() => session.pick_chat(c.id)}
        >
          <span className="assist-chat-title" dir="auto">
            {c.title || pick_text('محادثة', 'Chat')}
          </span>
          <span className="muted small">{c.at ? format_date(c.at, { dateStyle: 'medium' }) : ''}</span>
        </button>
      ))}
    </nav>
  );
}

function EmptyLog({ remote_ready }: { remote_ready: boolean }) {
  const { pick_text } = use_text();
  return (
    <div className="assist-empty">
      <p>
        {pick_text(
          'قولّي عايز إيه على الكمبيوتر، أو ارفع صورة وقولّي أعمل فيها إيه.',
          'Tell me what you need on the computer, or attach an image and say what to do with it.',
        )}
      </p>
      <p className="muted small">
        {pick_text(
          'هسألك قبل أي حذف أو إرسال أو دفع أو تسطيب، ومش هكتب باسوردات. توقّفني في أي وقت بـCtrl+Alt+Q.',
          "I'll ask before deleting, sending, paying or installing anything, and I never type passwords. Stop me any time with Ctrl+Alt+Q.",
        )}
      </p>
      {remote_ready && (
        <p className="muted small assist-whatsapp">
          {pick_text(
            'وطول ما أنا مفتوح، صاحب الشركة يقدر يكلّم تافرين على واتساب ويطلب شغل على الكمبيوتر ده، وأنا أعمله وأبعتله النتيجة.',
            "While I'm open, the business owner can message Tavrin on WhatsApp to ask for work on this computer, and I'll do it and send back the result.",
          )}
        </p>
      )}
    </div>
  );
}

function Entry({ entry, big, onThumbLoad }: { entry: ChatEntry; big: boolean; onThumbLoad: () => void }) {
  const { pick_text } = use_text();
  const reveal = () => {
    if (entry.path) void reveal_file(entry.path);
  };
  switch (entry.kind) {
    case 'me':
      return (
        <div className="assist-msg me" dir="auto">
          {entry.wa && <small className="muted">{pick_text('من واتساب: ', 'From WhatsApp: ')}</small>}
          {entry.text}
        </div>
      );
    case 'say':
    case 'end':
      return (
        <div className={'assist-msg them ' + entry.kind} dir="auto">
          {entry.text}
        </div>
      );
    case 'step':
      return (
        <p className="assist-step muted small" dir="auto">
          {entry.text}
        </p>
      );
    case 'err':
      return (
        <div className="assist-msg err" dir="auto" role="alert">
          {entry.text}
        </div>
      );
    case 'file':
    case 'design':
      return (
        <div className={'assist-msg media ' + (entry.kind === 'file' ? 'me' : 'them')}>
          {entry.thumb && (
            <img
              className="assist-thumb"
              src={entry.thumb}
              alt=""
              style={{ maxWidth: big ? 320 : 220 }}
              onLoad={onThumbLoad}
            />
          )}
          <button type="button" className="link" dir="auto" disabled={!entry.path} onClick={reveal}>
            {entry.kind === 'file' ? (
              <>
                <PaperClip size={14} /> {entry.text}
              </>
            ) : (
              pick_text('اتحفظ: ', 'Saved: ') + entry.text
            )}
          </button>
        </div>
      );
  }
}

function QuestionBox({
  session,
  question,
  reply,
}: {
  session: PanelSession;
  question: string;
  reply: string;
}) {
  const { pick_text, lang } = use_text();
  const field = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => field.current?.focus(), []);
  const answer = (action: AnswerAction) => session.answer_question(answer_text(action, reply, lang));
  const key = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      answer('enter');
    }
  };
  return (
    <div className="assist-question" role="group" aria-label={question}>
      <div className="assist-msg them" dir="auto">
        {question}
      </div>
      <textarea
        ref={field}
        rows={2}
        dir="auto"
        aria-label={pick_text('ردك (اختياري)', 'Your reply (optional)')}
        placeholder={pick_text('ردك (اختياري)', 'Your reply (optional)')}
        value={reply}
        onChange={(e) => session.set_reply(e.target.value)}
        onKeyDown={key}
      />
      <div className="assist-question-row">
        <button type="button" className="primary sm" onClick={() => answer('yes')}>
          {pick_text('موافق', 'Yes')}
        </button>
        <button type="button" className="sm" onClick={() => answer('no')}>
          {pick_text('لا', 'No')}
        </button>
      </div>
    </div>
  );
}

function Chip({ file, onRemove }: { file: PendingFile; onRemove: () => void }) {
  const { pick_text } = use_text();
  return (
    <span className={'assist-chip' + (file.loading ? ' loading' : '')} dir="auto">
      {file.preview ? <img src={file.preview} alt="" /> : file.loading ? <Hourglass /> : <Page />}{' '}
      <bdi>{file.name}</bdi>
      <button
        type="button"
        className="assist-chip-x"
        aria-label={pick_text('شيل', 'Remove')}
        onClick={onRemove}
      >
        ✕
      </button>
    </span>
  );
}

// Icons are drawn, not emoji: a desktop without a colour emoji font shows an empty box for
// "📎", "🎙️", "⏳" or "📄".
function Icon({ size = 18, children }: { size?: number; children: ReactNode }) {
  return (
    <svg
      className="assist-icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {children}
    </svg>
  );
}

function PaperClip({ size }: { size?: number }) {
  return (
    <Icon size={size}>
      <path d="M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9" />
    </Icon>
  );
}

function Mic({ size }: { size?: number }) {
  return (
    <Icon size={size}>
      <rect x="9" y="2" width="6" height="12" rx="3" />
      <path d="M5 10a7 7 0 0 0 14 0M12 17v5M8 22h8" />
    </Icon>
  );
}

function Hourglass() {
  return (
    <Icon size={18}>
      <path d="M6 2h12M6 22h12M7 2c0 5 10 6 10 10S7 17 7 22M17 2c0 5-10 6-10 10s10 5 10 10" />
    </Icon>
  );
}

function Page() {
  return (
    <Icon size={18}>
      <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />
      <path d="M14 2v6h6M8 13h8M8 17h6" />
    </Icon>
  );
}

function RequestBox({ session, state, big }: { session: PanelSession; state: PanelState; big: boolean }) {
  const { pick_text, pick } = use_text();
  const picker = useRef<HTMLInputElement | null>(null);
  const blank = state.draft.trim() === '';
  const key = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void session.send_request();
    }
  };
  const attach_label = pick_text('ارفع صورة أو ملف', 'Attach an image or file');
  return (
    <div className="assist-request">
      {state.attachments.length > 0 && (
        <div className="assist-chips">
          {state.attachments.map((f, i) => (
            <Chip key={f.key} file={f} onRemove={() => session.remove_attachment(i)} />
          ))}
        </div>
      )}
      {state.notice && <p className="assist-notice small">{pick(state.notice)}</p>}
      <div className="assist-request-row">
        <button
          type="button"
          className="assist-attach"
          aria-label={attach_label}
          title={attach_label}
          onClick={() => picker.current?.click()}
        >
          <PaperClip />
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          accept={ACCEPTED_TYPES}
          hidden
          data-testid="assist-files"
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            // cleared so that the same file can be picked again
            e.target.value = '';
            void session.add_attachments(files);
          }}
        />
        <textarea
          className="assist-field"
          rows={big ? 3 : 2}
          dir="auto"
          maxLength={MAX_DRAFT_LENGTH}
          aria-label={pick_text('الطلب', 'Request')}
          placeholder={pick_text('اكتب طلبك…', 'Type your request…')}
          value={state.draft}
          onChange={(e) => session.set_draft(e.target.value)}
          onKeyDown={key}
        />
        <button
          type="button"
          className="primary sm"
          disabled={blank}
          onClick={() => void session.send_request()}
        >
          {pick_text('ابعت', 'Send')}
        </button>
      </div>
    </div>
  );
}

// The assistant panel's state and everything it does, without React: signing in, modes, chats,
// pending files, sending a task, its reports, questions and stopping. The panel draws a snapshot
// and calls these; the tests drive them with a fake store, image layer and run.
import type { AgentRunResult, RunCallbacks, RunOptions } from '../agent';
import type { Attachment } from '../agent';
import type { Staff } from '../shared/data/catalog';
import { pick, type Bilingual } from '../shared/i18n';
import { on_voice_text } from './voice/voice_rules';
import {
  base64_of,
  check_file,
  make_model_copy,
  make_thumbnail,
  room_left,
  TOO_MANY_NOTICE,
  unreadable_notice,
  type ImageLayer,
  type PendingFile,
  type PickedFile,
} from './attachments';
import {
  append_to,
  ChatStore,
  file_name_of,
  is_empty_chat,
  new_chat_of,
  title_for,
  update_chat,
  type Chat,
  type ChatEntry,
  type ChatKv,
} from './chats';
import {
  build_chat_context,
  gate_outcome,
  next_mode,
  USER_STOPPED_ANSWER,
  type GateOutcome,
  type ModeTrigger,
  type PanelMode,
} from './panel_rules';
import { describe_agent_error, failure_effect, outcome_line } from './outcome';
import type { RemotePanel } from './remote/remote_loop';

export interface PendingQuestion {
  q: string;
  /** Asked by the owner of a task from WhatsApp: speech near the computer never answers it. */
  remote?: boolean;
}

export interface PanelState {
  manager: Staff | null;
  mode: PanelMode;
  chats: Chat[];
  current_chat_id: string | null;
  draft: string;
  attachments: PendingFile[];
  busy: boolean;
  question: PendingQuestion | null;
  reply: string;
  notice: Bilingual | null;
  stop_requested: boolean;
  /** The last poll for tasks from WhatsApp succeeded. */
  remote_ready: boolean;
}

export interface SessionDeps {
  kv: ChatKv;
  layer: ImageLayer;
  read_data_url: (file: Blob) => Promise<string>;
  save_upload: (name: string, data: string) => Promise<string>;
  run_task: (task: string, options: RunOptions, callbacks: RunCallbacks) => Promise<AgentRunResult>;
  set_desk_mode: (mode: string) => Promise<void>;
  stop_desk: () => Promise<void>;
  now: () => string;
  new_uuid: () => string;
  /** The voice mode's speech; `on_spoken` runs when the reply's last piece has ended. */
  speak?: (text: string, on_spoken?: () => void) => void;
}

export interface SessionHost {
  /** The assistant window: leaving closes it, "main" keeps its shape. */
  standalone: boolean;
  on_home: () => void;
  on_unpaired: () => void;
}

export const MAX_DRAFT_LENGTH = 2000;

type Picked = PickedFile & Blob;

export class PanelSession {
  private state: PanelState = {
    manager: null,
    mode: 'bubble',
    chats: [],
    current_chat_id: null,
    draft: '',
    attachments: [],
    busy: false,
    question: null,
    reply: '',
    notice: null,
    stop_requested: false,
    remote_ready: false,
  };
  private readonly listeners = new Set<() => void>();
  private readonly store: ChatStore;
  private readonly deps: SessionDeps;
  private readonly host: SessionHost;
  private resolve_question: ((answer: string) => void) | null = null;
  // Files are saved and copied one after another; a request waits for those picked before it.
  private reading: Promise<void> = Promise.resolve();
  private next_key = 0;
  // "main" was given a shape of the panel and must get its own back when the panel goes.
  private shaped = false;
  private shaping: Promise<void> = Promise.resolve();
  private gone = false;
  last_voice_at = 0;
  private speak: SessionDeps['speak'] = undefined;

  constructor(deps: SessionDeps, host: SessionHost) {
    this.deps = deps;
    this.host = host;
    this.store = new ChatStore(deps.kv);
  }

  // ---- state ----

  get = (): PanelState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<PanelState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  current_chat(): Chat | undefined {
    return this.state.chats.find((c) => c.id === this.state.current_chat_id);
  }

  // ---- chats ----

  async load(): Promise<void> {
    const chats = await this.store.load();
    // Chats made before the read came back stay first.
    const known = new Set(this.state.chats.map((c) => c.id));
    const all = [...this.state.chats, ...chats.filter((c) => !known.has(c.id))];
    this.set({ chats: all, current_chat_id: this.state.current_chat_id ?? all[0]?.id ?? null });
  }

  /** Every change of the list is written at once (not awaited); writes keep their order. */
  private set_chats(chats: Chat[], extra: Partial<PanelState> = {}): void {
    this.set({ ...extra, chats });
    void this.store.save(chats, (stored) => {
      const known = new Set(this.state.chats.map((c) => c.id));
      this.set({ chats: [...this.state.chats, ...stored.filter((c) => !known.has(c.id))] });
    });
  }

  /** Appends to the chat current now, stamps it and cuts it to its last 400 entries. */
  append_chat_entry(entry: ChatEntry): void {
    const id = this.state.current_chat_id;
    if (id === null) return;
    this.set_chats(update_chat(this.state.chats, id, (c) => append_to(c, [entry], this.deps.now())));
  }

  /** A thumbnail made after its entry was written: put into that entry, wherever its chat is now. */
  private set_thumb(chat_id: string, entry: ChatEntry, thumb: string): void {
    const chat = this.state.chats.find((c) => c.id === chat_id);
    if (!chat || !chat.entries.includes(entry)) return;
    this.set_chats(
      update_chat(this.state.chats, chat_id, (c) => ({
        ...c,
        entries: c.entries.map((e) => (e === entry ? { ...e, thumb } : e)),
      })),
    );
  }

  private thumb_later(chat_id: string, entry: ChatEntry, src: string): void {
    make_thumbnail(src, this.deps.layer).then(
      (thumb) => this.set_thumb(chat_id, entry, thumb),
      () => {
        // the entry keeps its link without a picture
      },
    );
  }

  /** A new chat first and current; an empty current chat is kept instead of making another. */
  new_chat(): void {
    if (this.state.busy || is_empty_chat(this.current_chat())) return;
    const chat = new_chat_of(this.deps.new_uuid(), this.deps.now());
    this.set_chats([chat, ...this.state.chats], { current_chat_id: chat.id });
  }

  pick_chat(id: string): void {
    if (this.state.busy) return;
    this.set({ current_chat_id: id });
  }

  // ---- sign-in and modes ----

  sign_in(staff: Staff, in_shell: boolean): GateOutcome {
    const outcome = gate_outcome(staff, in_shell);
    if (outcome.kind === 'refuse') return outcome;
    this.set({ manager: staff });
    if (outcome.kind === 'bubble') this.set_panel_mode('bubble');
    return outcome;
  }

  set_panel_mode(mode: PanelMode): void {
    this.shaped = true;
    this.set({ mode });
    this.shaping = this.deps.set_desk_mode(mode).catch(() => {
      // the window keeps its shape; the page still works
    });
  }

  /** Resolves once the shell has answered the last change of mode (the window may resize after). */
  mode_answered(): Promise<void> {
    return this.shaping;
  }

  trigger(t: ModeTrigger): void {
    const to = next_mode(t, this.state.mode);
    if (to) this.set_panel_mode(to);
  }

  /** "✕": "main" gets its shape back first, then home. Nothing while a task runs. */
  async leave(): Promise<void> {
    if (this.state.busy) return;
    await this.restore_shape();
    this.host.on_home();
  }

  private async restore_shape(): Promise<void> {
    if (this.host.standalone) return;
    this.shaped = false;
    await this.deps.set_desk_mode('full');
  }

  /**
   * The panel goes (home, unpaired, or the host moving on, as a 401 of the till's sync does):
   * "main" is never left as a bubble, and a run still going stops between its steps.
   */
  dispose(): void {
    if (this.gone) return;
    this.gone = true;
    if (this.shaped && !this.host.standalone) {
      this.shaped = false;
      void this.deps.set_desk_mode('full');
    }
    if (this.state.busy) {
      this.state = { ...this.state, stop_requested: true };
      this.deliver(USER_STOPPED_ANSWER);
    }
  }

  // ---- the request box ----

  set_draft(text: string): void {
    this.set({ draft: text.slice(0, MAX_DRAFT_LENGTH) });
  }

  set_reply(text: string): void {
    this.set({ reply: text });
  }

  /**
   * Takes picked files in order, as many as there is room for; files still being read count, so
   * a second pick meanwhile cannot pass five. All are read at once; each is saved and copied
   * in turn.
   */
  add_attachments(files: readonly Picked[]): Promise<void> {
    if (files.length === 0) return this.reading;
    const looked = files.slice(0, room_left(this.state.attachments.length));
    const taken: Array<{ file: Picked; key: string; read: Promise<string> }> = [];
    for (const file of looked) {
      const check = check_file(file);
      if (!check.ok) {
        this.set({ notice: check.notice });
        continue;
      }
      const key = 'f' + ++this.next_key;
      // Reading starts now, while the chip is drawn; saving and copying keep their turn.
      const read = this.deps.read_data_url(file);
      read.catch(() => {
        // reported in its turn
      });
      taken.push({ file, key, read });
      const chip: PendingFile = {
        key,
        name: file.name,
        loading: true,
        mime: '',
        data: '',
        path: '',
        preview: null,
      };
      this.set({ attachments: [...this.state.attachments, chip] });
    }
    const too_many = files.length > looked.length;
    const work = async () => {
      for (const { file, key, read } of taken) await this.read_one(file, key, read);
      if (too_many) this.set({ notice: TOO_MANY_NOTICE });
    };
    if (taken.length === 0 && too_many) this.set({ notice: TOO_MANY_NOTICE });
    else this.reading = this.reading.then(work);
    return this.reading;
  }

  private async read_one(file: Picked, key: string, read: Promise<string>): Promise<void> {
    const still = () => this.state.attachments.some((a) => a.key === key);
    try {
      const url = await read;
      // the shell writes the file while the page decodes and scales the copy
      const [path, copy] = await Promise.all([
        this.deps.save_upload(file.name, base64_of(url)),
        make_model_copy(file, url, this.deps.layer),
      ]);
      if (!still()) return;
      const preview = file.type.startsWith('image/') ? (copy.drawn ?? url) : null;
      this.set({
        attachments: this.state.attachments.map((a) =>
          a.key === key ? { ...a, loading: false, mime: copy.mime, data: copy.data, path, preview } : a,
        ),
      });
    } catch {
      if (!still()) return;
      this.set({
        attachments: this.state.attachments.filter((a) => a.key !== key),
        notice: unreadable_notice(file.name),
      });
    }
  }

  remove_attachment(index: number): void {
    this.set({ attachments: this.state.attachments.filter((_, i) => i !== index) });
  }

  // ---- tasks ----

  /**
   * Sends the draft (or a text of the voice mode) as one task. The send is claimed at once, before
   * anything is awaited, so a second Send or Enter meanwhile does nothing; files still being read
   * go with it when they are ready.
   */
  async send_request(text?: string): Promise<void> {
    const request = (text ?? this.state.draft).trim();
    if (request === '' || this.state.busy) return;
    const claimed = new Set(this.state.attachments.map((a) => a.key));
    this.set({ busy: true, draft: '', notice: null, stop_requested: false });
    try {
      await this.reading;
      const files = this.state.attachments.filter((a) => claimed.has(a.key) && !a.loading);
      this.set({ attachments: this.state.attachments.filter((a) => !claimed.has(a.key)) });
      await this.run(request, files);
    } finally {
      this.deliver(null);
      this.set({ busy: false, question: null, reply: '' });
    }
  }

  private async run(request: string, files: PendingFile[]): Promise<void> {
    let chats = this.state.chats;
    let chat_id = this.state.current_chat_id;
    if (!chats.some((c) => c.id === chat_id)) {
      const chat = new_chat_of(this.deps.new_uuid(), this.deps.now());
      chats = [chat, ...chats];
      chat_id = chat.id;
    }
    const before = chats.find((c) => c.id === chat_id) as Chat;
    const context = build_chat_context(before.entries);
    const file_entries: ChatEntry[] = files.map((f) => ({ kind: 'file', text: f.name, path: f.path }));
    const me: ChatEntry = { kind: 'me', text: request };
    const now = this.deps.now();
    this.set_chats(
      update_chat(chats, chat_id, (c) => ({
        ...append_to(c, [me, ...file_entries], now, true),
        title: title_for(c, request),
      })),
      { current_chat_id: chat_id },
    );
    this.trigger('request_sent');
    files.forEach((f, i) => {
      if (f.preview) this.thumb_later(chat_id as string, file_entries[i], f.preview);
    });

    let last_text: string | null = null;
    let spoke = false;
    const attachments: Attachment[] = files.map(({ name, mime, data, path }) => ({ name, mime, data, path }));
    try {
      const { status } = await this.deps.run_task(
        request,
        { context, files: attachments },
        {
          say: (t, thinking) => {
            this.append_chat_entry({ kind: 'say', text: t });
            if (thinking) return;
            if (!spoke) {
              spoke = true;
              this.speak_reply(t);
            } else last_text = t;
          },
          step: (label) => this.append_chat_entry({ kind: 'step', text: label }),
          design: (path, data, mime) => {
            const entry: ChatEntry = { kind: 'design', text: file_name_of(path), path };
            const id = this.state.current_chat_id;
            this.append_chat_entry(entry);
            if (id) this.thumb_later(id, entry, 'data:' + mime + ';base64,' + data);
          },
          ask: (q) => this.ask(q),
          stopped: () => this.state.stop_requested,
        },
      );
      const end = outcome_line(status);
      if (end) {
        this.append_chat_entry({ kind: 'end', text: end.text });
        this.speak_reply(end.text);
      } else if (last_text !== null) this.speak_reply(last_text);
    } catch (e) {
      const effect = failure_effect(e);
      if (effect.kind === 'unpaired') {
        await this.restore_shape();
        this.host.on_unpaired();
        return;
      }
      this.append_chat_entry({ kind: 'err', text: effect.line.text });
      this.speak_reply(effect.line.text);
    }
  }

  private ask(q: string): Promise<string> {
    this.deliver(null);
    return new Promise<string>((resolve) => {
      this.resolve_question = resolve;
      this.set({ question: { q }, reply: '' });
      this.speak_reply(q);
      this.trigger('question');
    });
  }

  /** Hands the open question its answer (later answers are ignored) and closes the box. */
  private deliver(answer: string | null): void {
    const resolve = this.resolve_question;
    this.resolve_question = null;
    if (resolve) resolve(answer ?? '');
    if (this.state.question) this.set({ question: null });
  }

  answer_question(text: string): void {
    if (!this.state.question) return;
    this.deliver(text);
  }

  /** The Stop button (and later the stop words). */
  stop_task(): void {
    this.set({ stop_requested: true });
    void this.deps.stop_desk();
    this.deliver(USER_STOPPED_ANSWER);
  }

  /** Ctrl+Alt+Q: the native side has set its own flag already. */
  on_desk_stop(): void {
    this.set({ stop_requested: true });
    this.deliver(USER_STOPPED_ANSWER);
  }

  /** The voice mode's speech, handed in by the panel once its voice controller exists. */
  set_speak(speak: SessionDeps['speak']): void {
    this.speak = speak;
  }

  speak_reply(text: string): void {
    this.last_voice_at = Date.now();
    // the follow-up window runs from when the assistant stopped talking, however long it spoke
    (this.speak ?? this.deps.speak)?.(text, () => {
      this.last_voice_at = Date.now();
    });
  }

  // ---- tasks from WhatsApp (the loop is ./remote) ----

  /** What the remote-task loop sees of this panel. */
  remote_panel(): RemotePanel {
    return {
      is_busy: () => this.state.busy,
      chats: () => this.state.chats,
      // The claim: no await between the loop's idle test and busy true.
      begin_remote: (chats, chat_id) =>
        this.set_chats(chats, { current_chat_id: chat_id, stop_requested: false, busy: true, notice: null }),
      append_chat_entry: (entry) => this.append_chat_entry(entry),
      add_design: (path, data, mime) => {
        const entry: ChatEntry = { kind: 'design', text: file_name_of(path), path };
        const id = this.state.current_chat_id;
        this.append_chat_entry(entry);
        if (id) this.thumb_later(id, entry, 'data:' + mime + ';base64,' + data);
      },
      stop_requested: () => this.state.stop_requested,
      set_stop_requested: () => this.set({ stop_requested: true }),
      // Neither spoken nor a change of mode: the owner asked, not the person at the screen.
      open_question: (q) => {
        this.deliver(null);
        return new Promise<string>((resolve) => {
          this.resolve_question = resolve;
          this.set({ question: { q, remote: true }, reply: '' });
        });
      },
      answer_question: (text) => this.answer_question(text),
      end_remote: () => {
        this.deliver(null);
        this.set({ busy: false, question: null, reply: '' });
      },
      set_remote_ready: (ready) => {
        if (this.state.remote_ready !== ready) this.set({ remote_ready: ready });
      },
      describe_agent_error,
    };
  }

  /** One transcribed utterance of the voice mode. */
  on_voice_text = (utterance: string): void => {
    const s = this.state;
    on_voice_text(
      {
        utterance,
        mode: s.mode,
        // a remote task's question is the owner's: speech does not answer it
        question: s.question ? (s.question.remote ? 'remote' : 'local') : 'none',
        busy: s.busy,
        last_voice_at: this.last_voice_at,
        now: Date.now(),
      },
      {
        send_request: (text) => void this.send_request(text),
        stop_task: () => this.stop_task(),
        answer_question: (text) => this.answer_question(text),
        speak_reply: (text) => this.speak_reply(pick(text)),
        set_notice: (notice) => this.set({ notice }),
        open_chat: () => this.set_panel_mode('chat'),
        set_last_voice_at: (at) => {
          this.last_voice_at = at;
        },
      },
    );
  };
}

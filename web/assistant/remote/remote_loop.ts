// The owner's tasks from WhatsApp, without React: the loop that polls the agent service for them
// one at a time, runs each in the remote chat when the panel is free, passes the agent's
// questions to the owner and to the question box, and reports every task it took exactly once.
// The panel, the agent service, the timers and the page's going are handed in, so tests drive it.
import type { AgentRunResult, RemoteTask, RunCallbacks, RunOptions } from '../../agent';
import {
  closed_note,
  OWNER_GAVE_NO_ANSWER,
  OWNER_STOPPED_ANSWER,
  poll_gap,
  remote_outcome,
  REMOTE_ANSWER_GIVE_UP_MS,
  REMOTE_QUESTION_POLL_MS,
  REMOTE_REPORT_WAIT_MS,
  REMOTE_RETRY_MS,
  USER_STOPPED_ANSWER,
  with_remote_request,
  type Chat,
  type ChatEntry,
} from './remote_rules';

/** What the loop needs of the assistant panel. */
export interface RemotePanel {
  /** A task, local or remote, runs. */
  is_busy(): boolean;
  chats(): readonly Chat[];
  /**
   * In one change, without awaiting anything: the list and the current chat, `stop_requested`
   * false, busy true; the chats are saved. The mode stays as it is.
   */
  begin_remote(chats: Chat[], chat_id: string): void;
  /** Appends to the current chat and saves. */
  append_chat_entry(entry: ChatEntry): void;
  /** A saved design: its entry, then its thumbnail, as for a local task. */
  add_design(path: string, data: string, mime: string): void;
  stop_requested(): boolean;
  /** The owner stopped the task. */
  set_stop_requested(): void;
  /**
   * Opens the question box (`reply` emptied; not spoken, the mode unchanged). Resolves with the
   * first answer: the box, Stop, "desk-stop", or `answer_question`; later ones are ignored.
   */
  open_question(question: string): Promise<string>;
  /** Answers the open question and closes the box; nothing when it was answered already. */
  answer_question(text: string): void;
  /** The question box closes and busy is false. */
  end_remote(): void;
  set_remote_ready(ready: boolean): void;
  describe_agent_error(code: string): string | null;
}

/** The agent service and the run, as the loop calls them. */
export interface RemoteAgent {
  poll(): Promise<RemoteTask | null>;
  ask(task_id: string, question: string): Promise<unknown>;
  answer(task_id: string): Promise<Record<string, unknown>>;
  /** `remote_done`; its failures swallowed. An empty shot is none. */
  report(task_id: string, status: string, shot: string, note: string): Promise<void>;
  /** `remote_done` from a page that is going: started before this returns, outlives the page. */
  report_now(task_id: string, status: string, note: string): void;
  grab_screenshot(): Promise<string | undefined>;
  run_task(task: string, options: RunOptions, callbacks: RunCallbacks): Promise<AgentRunResult>;
}

export interface RemoteTimers {
  now(): number;
  set_timeout(fn: () => void, ms: number): unknown;
  clear_timeout(handle: unknown): void;
}

export interface RemoteDeps {
  agent: RemoteAgent;
  panel: RemotePanel;
  new_id: () => string;
  /** ISO time for the chats. */
  iso_now?: () => string;
  timers?: RemoteTimers;
  /** Registers a listener for the page going (`pagehide`); gives its remover. */
  on_page_hide?: (listener: () => void) => () => void;
}

const global_timers: RemoteTimers = {
  now: () => Date.now(),
  set_timeout: (fn, ms) => setTimeout(fn, ms),
  clear_timeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** One loop per panel: `start` once a manager is signed in inside the shell, `stop` when it goes. */
export class RemoteLoop {
  private readonly deps: RemoteDeps;
  private readonly timers: RemoteTimers;
  private gone = false;
  private started = false;
  private wakers = new Set<() => void>();
  // Taken from the service and not yet reported: each is reported once, whatever happens.
  private readonly taken = new Set<string>();
  private unlisten: (() => void) | null = null;
  private running: Promise<void> = Promise.resolve();

  constructor(deps: RemoteDeps) {
    this.deps = deps;
    this.timers = deps.timers ?? global_timers;
  }

  start(): void {
    if (this.started || this.gone) return;
    this.started = true;
    this.unlisten = this.deps.on_page_hide?.(() => this.stop()) ?? null;
    this.running = this.loop();
  }

  /**
   * The panel goes: nothing more starts, waits end now, and every task taken and not reported is
   * reported "failed" at once, in a request that outlives a closing window.
   */
  stop(): void {
    if (this.gone) return;
    this.gone = true;
    this.unlisten?.();
    this.unlisten = null;
    this.close_taken();
    for (const wake of [...this.wakers]) wake();
  }

  /** Resolves when the loop has ended (after `stop`, once its current call returns). */
  ended(): Promise<void> {
    return this.running;
  }

  private close_taken(): void {
    const note = closed_note();
    for (const id of [...this.taken]) {
      this.taken.delete(id);
      this.deps.agent.report_now(id, 'failed', note);
    }
  }

  /** Waits `ms`, or less when the loop stops or `until` settles first. */
  private sleep(ms: number, until?: Promise<unknown>): Promise<void> {
    if (this.gone) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        this.timers.clear_timeout(handle);
        this.wakers.delete(done);
        resolve();
      };
      const handle = this.timers.set_timeout(done, ms);
      this.wakers.add(done);
      until?.then(done, done);
    });
  }

  private async loop(): Promise<void> {
    const { agent, panel } = this.deps;
    while (!this.gone) {
      if (panel.is_busy()) {
        await this.sleep(REMOTE_QUESTION_POLL_MS);
        continue;
      }
      const sent_at = this.timers.now();
      let task: RemoteTask | null;
      try {
        task = await agent.poll();
      } catch {
        if (this.gone) break;
        panel.set_remote_ready(false);
        await this.sleep(REMOTE_RETRY_MS);
        continue;
      }
      if (task) this.taken.add(task.id);
      if (this.gone) {
        this.close_taken();
        break;
      }
      panel.set_remote_ready(true);
      if (task) {
        // A local task may have started while the poll was under way.
        while (panel.is_busy() && !this.gone) await this.sleep(REMOTE_QUESTION_POLL_MS);
        if (this.gone) break;
        // No await between the idle test above and busy true in here.
        await this.run_remote_task(task);
      }
      // A service that answers at once must not get polls back to back.
      const gap = poll_gap(sent_at, this.timers.now());
      if (gap > 0) await this.sleep(gap);
    }
  }

  /** Runs one task in the remote chat and reports it. */
  async run_remote_task(task: RemoteTask): Promise<void> {
    const { agent, panel } = this.deps;
    this.taken.add(task.id);
    const iso = (this.deps.iso_now ?? (() => new Date().toISOString()))();
    const { chats, chat_id } = with_remote_request(panel.chats(), task.task, iso, this.deps.new_id);
    panel.begin_remote(chats, chat_id);

    let shot: string | undefined;
    let captured = false;
    // The owner sees what the run left on the screen, before the till comes back over it.
    const before_restore = async (result: AgentRunResult | null) => {
      captured = true;
      if (result?.status === 'stopped' || !this.taken.has(task.id)) return;
      shot = await agent.grab_screenshot();
    };
    const callbacks: RunCallbacks = {
      say: (text) => panel.append_chat_entry({ kind: 'say', text }),
      step: (label) => panel.append_chat_entry({ kind: 'step', text: label }),
      design: (path, data, mime) => panel.add_design(path, data, mime),
      ask: (question) => this.ask_owner(task.id, question),
      stopped: () => this.gone || panel.stop_requested(),
    };
    let run: { result: AgentRunResult } | { error: unknown };
    try {
      const options: RunOptions = { context: '', files: [], remoteId: task.id, before_restore };
      run = { result: await agent.run_task(task.task, options, callbacks) };
    } catch (error) {
      run = { error };
    }
    const outcome = remote_outcome(run, (code) => panel.describe_agent_error(code));
    if (outcome.entry) panel.append_chat_entry(outcome.entry);
    if (outcome.status === 'stopped') shot = undefined;
    else if (!captured && this.taken.has(task.id)) shot = await agent.grab_screenshot();
    try {
      await this.report(task.id, outcome.status, shot ?? '', outcome.note);
    } finally {
      panel.end_remote();
    }
  }

  /** Sends the report once; the panel waits for it 30 s at most, the upload goes on. */
  private async report(task_id: string, status: string, shot: string, note: string): Promise<void> {
    if (!this.taken.delete(task_id)) return;
    const sent = this.deps.agent.report(task_id, status, shot, note).catch(() => {});
    let handle: unknown;
    const cap = new Promise<void>((resolve) => {
      handle = this.timers.set_timeout(resolve, REMOTE_REPORT_WAIT_MS);
    });
    try {
      await Promise.race([sent, cap]);
    } finally {
      this.timers.clear_timeout(handle);
    }
  }

  /**
   * The `ask` of a remote run: the question goes to the owner and into the question box; the
   * first answer from either (or a stop, or the give-up) is the run's.
   */
  async ask_owner(task_id: string, question: string): Promise<string> {
    const { agent, panel } = this.deps;
    let settled = false;
    const box = panel.open_question(question);
    void box.then(() => (settled = true));
    agent.ask(task_id, question).catch(() => {
      // the owner may still answer through the polls, the manager through the box
    });
    const started = this.timers.now();
    while (!settled) {
      await this.sleep(REMOTE_QUESTION_POLL_MS, box);
      if (settled) break;
      if (this.gone || panel.stop_requested()) {
        panel.answer_question(USER_STOPPED_ANSWER);
        return Promise.race([box, Promise.resolve(USER_STOPPED_ANSWER)]);
      }
      if (this.timers.now() - started > REMOTE_ANSWER_GIVE_UP_MS) {
        panel.answer_question(OWNER_GAVE_NO_ANSWER);
        break;
      }
      let reply: Record<string, unknown>;
      try {
        reply = await agent.answer(task_id);
      } catch {
        continue; // tried again 3 s later
      }
      if (settled) break;
      if (reply.stop === true) {
        panel.set_stop_requested();
        panel.answer_question(OWNER_STOPPED_ANSWER);
      } else if (typeof reply.answer === 'string' && reply.answer !== '') {
        panel.answer_question(reply.answer);
      }
    }
    return box;
  }
}

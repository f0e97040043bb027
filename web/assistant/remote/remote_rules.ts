// What a task sent by the owner from WhatsApp decides, without React: the chat it goes into, its
// constants and the answers its question may get, and how a run's end is reported to the owner.
import { AgentError, type AgentRunResult } from '../../agent';
import { pick_text } from '../../shared/i18n';
import { append_to, type Chat, type ChatEntry } from '../chats';

export type { Chat, ChatEntry };

/** The remote chat's title, the same in both languages; the chat is found by it. */
export const REMOTE_CHAT_TITLE = '📱 من واتساب';

/** The loop's wait while the panel is busy; the interval of the answer polls. */
export const REMOTE_QUESTION_POLL_MS = 3_000;
/** The loop's wait after a failed poll. */
export const REMOTE_RETRY_MS = 15_000;
/** An unanswered question is given up after this long. */
export const REMOTE_ANSWER_GIVE_UP_MS = 900_000;
/** Polls go no closer together than this, whatever the service answers. */
export const REMOTE_POLL_GAP_MS = 1_000;
/** The panel is free this long after a report started at the latest; the upload goes on. */
export const REMOTE_REPORT_WAIT_MS = 30_000;

// The model reads English.
export const USER_STOPPED_ANSWER = 'The user stopped the task.';
export const OWNER_STOPPED_ANSWER = 'The owner stopped the task.';
export const OWNER_GAVE_NO_ANSWER =
  "No answer from the owner after 15 minutes. Don't do it; stop and summarize.";

/**
 * The list with the owner's request appended to the remote chat (made first in the list when
 * there is none), stamped now; gives the chat's id, which becomes current.
 */
export function with_remote_request(
  chats: readonly Chat[],
  task: string,
  now: string,
  new_id: () => string,
): { chats: Chat[]; chat_id: string } {
  let list = [...chats];
  let chat = list.find((c) => c.title === REMOTE_CHAT_TITLE);
  if (!chat) {
    chat = { id: new_id(), at: now, title: REMOTE_CHAT_TITLE, entries: [] };
    list = [chat, ...list];
  }
  const id = chat.id;
  const me: ChatEntry = { kind: 'me', text: task, wa: true };
  list = list.map((c) => (c.id === id ? append_to(c, [me], now, true) : c));
  return { chats: list, chat_id: id };
}

export type RemoteStatus = 'done' | 'stopped' | 'failed';

export interface RemoteOutcome {
  status: RemoteStatus;
  /** Told to the owner; in the interface language of the moment. */
  note: string;
  /** The chat's closing entry, or null. */
  entry: ChatEntry | null;
}

export function closed_note(): string {
  return pick_text('اتقفل المساعد قبل ما المهمة تخلص', 'the assistant was closed before the task finished');
}

/**
 * The report of a run: its result, or what it threw. An agent error is described as the panel
 * describes it (`describe`); anything else went wrong on this computer.
 */
export function remote_outcome(
  run: { result: AgentRunResult } | { error: unknown },
  describe: (code: string) => string | null,
): RemoteOutcome {
  if ('error' in run) {
    const e = run.error;
    const known = e instanceof AgentError ? describe(e.code) : null;
    const note = known ?? pick_text('حصلت مشكلة على الكمبيوتر', 'something went wrong on the computer');
    return { status: 'failed', note, entry: { kind: 'err', text: note } };
  }
  switch (run.result.status) {
    case 'done':
      return { status: 'done', note: '', entry: null };
    case 'stopped':
      return {
        status: 'stopped',
        note: '',
        entry: { kind: 'end', text: pick_text('وقفت المهمة.', 'Task stopped.') },
      };
    case 'limit': {
      const note = pick_text('وصلت لأقصى عدد خطوات', 'hit the step limit');
      return { status: 'failed', note, entry: { kind: 'end', text: note } };
    }
    case 'refused': {
      const note = pick_text('المساعد رفض المهمة', 'the assistant declined the task');
      return { status: 'failed', note, entry: { kind: 'end', text: note } };
    }
  }
}

/** The next poll's wait: none once the last one took a second, else the rest of that second. */
export function poll_gap(sent_at: number, now: number): number {
  return Math.max(0, REMOTE_POLL_GAP_MS - (now - sent_at));
}

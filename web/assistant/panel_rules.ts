// What the assistant panel decides, without React: who may sign in, the modes and what moves
// between them, when a press on the bubble becomes a drag, the chat context sent with a request,
// and the answer a question gets.
import type { Staff } from '../shared/data/catalog';
import { text_in, type Lang } from '../shared/i18n';
import type { ChatEntry } from './chats';

export type PanelMode = 'bubble' | 'chat' | 'big';

// ---- the sign-in gate ----

export type GateOutcome = { kind: 'refuse' } | { kind: 'card' } | { kind: 'bubble' };

/** A correct PIN: only a manager gets in; inside the shell the window becomes the bubble. */
export function gate_outcome(staff: Pick<Staff, 'role'>, in_shell: boolean): GateOutcome {
  if (staff.role !== 'manager') return { kind: 'refuse' };
  return in_shell ? { kind: 'bubble' } : { kind: 'card' };
}

// ---- modes ----

export type ModeTrigger =
  'bubble_click' | 'expand' | 'shrink' | 'minimise' | 'request_sent' | 'voice_request' | 'question';

/** Trigger → the modes it acts from → the mode it goes to; from any other mode nothing changes. */
export const MODE_TABLE: Readonly<Record<ModeTrigger, { from: readonly PanelMode[]; to: PanelMode }>> = {
  bubble_click: { from: ['bubble'], to: 'chat' },
  expand: { from: ['chat'], to: 'big' },
  shrink: { from: ['big'], to: 'chat' },
  minimise: { from: ['chat', 'big'], to: 'bubble' },
  request_sent: { from: ['big'], to: 'chat' },
  voice_request: { from: ['bubble'], to: 'chat' },
  question: { from: ['bubble'], to: 'chat' },
};

/** The mode after a trigger, or null when it leaves the mode as it is. */
export function next_mode(trigger: ModeTrigger, from: PanelMode): PanelMode | null {
  const row = MODE_TABLE[trigger];
  return row.from.includes(from) ? row.to : null;
}

/**
 * "big" shows every entry, but a long chat entering it draws its last `BIG_FIRST_ENTRIES` first
 * (more than its log can show): the window then reaches its size with a frame of what is in
 * view, and the earlier entries follow once it has, or `BIG_REST_WAIT_MS` after the shell
 * answered when the window does not resize.
 */
export const BIG_FIRST_ENTRIES = 60;
export const BIG_REST_WAIT_MS = 150;

/** The page's class for a floating mode (the window draws no frame then). */
export function is_float_mode(mode: string): boolean {
  return mode === 'bubble' || mode === 'chat';
}

// ---- dragging the bubble ----

export const DRAG_THRESHOLD_PX = 5;

/** A press becomes a drag once the pointer has gone more than 5 px (|dx| + |dy|) from where it was. */
export function is_drag(start: { x: number; y: number }, now: { x: number; y: number }): boolean {
  return Math.abs(now.x - start.x) + Math.abs(now.y - start.y) > DRAG_THRESHOLD_PX;
}

// ---- the chat context ----

export const CONTEXT_ENTRY_COUNT = 14;
export const CONTEXT_MAX_CHARS = 4000;

/** The chat so far as the model reads it: the last 14 requests and answers, at most 4000 characters. */
export function build_chat_context(entries: readonly ChatEntry[]): string {
  const lines = entries
    .filter((e) => e.kind === 'me' || e.kind === 'say' || e.kind === 'end')
    .slice(-CONTEXT_ENTRY_COUNT)
    .map((e) => (e.kind === 'me' ? 'Person' : 'You') + ': ' + e.text);
  return lines.join('\n').slice(-CONTEXT_MAX_CHARS);
}

// ---- answers to the agent's questions ----

export type AnswerAction = 'yes' | 'no' | 'enter';

/** The answer delivered to the run for a button or Enter in the question box. */
export function answer_text(action: AnswerAction, reply: string, lang: Lang): string {
  const typed = reply.trim();
  switch (action) {
    case 'yes':
      return typed === ''
        ? text_in(lang, 'نعم، كمّل', 'Yes, go ahead')
        : text_in(lang, 'نعم.', 'Yes.') + ' ' + typed;
    case 'no':
      return typed === ''
        ? text_in(lang, 'لا، متعملش كده', "No, don't do that")
        : text_in(lang, 'لا.', 'No.') + ' ' + typed;
    case 'enter':
      return typed === '' ? text_in(lang, 'نعم، كمّل', 'Yes, go ahead') : typed;
  }
}

/** What an open question is answered when the user stops the task (the model reads English). */
export const USER_STOPPED_ANSWER = 'The user stopped the task.';

// How a task's end reads in the chat: the outcome of a run that returned, the error of one that
// failed, and the managers-only text of the sign-in. Texts are taken in the language of the
// moment; entries keep them.
import { AgentError, type AgentRunStatus } from '../agent';
import { pick_text } from '../shared/i18n';

export interface TaskLine {
  kind: 'end' | 'err';
  text: string;
}

export function managers_only_text(): string {
  return pick_text(
    'المساعد للمدير بس. ادخل بحساب مدير.',
    'The assistant is for managers only. Sign in as a manager.',
  );
}

/** The text for an agent error code, or null. */
export function describe_agent_error(code: string): string | null {
  if (code === 'busy')
    return pick_text('الضغط عالي دلوقتي. جرّب كمان دقيقة.', "It's busy right now. Try again in a minute.");
  if (code === 'too_large') {
    return pick_text(
      'المهمة طوّلت قوي أو الملفات كبيرة. قسّمها لمهام أصغر.',
      'The task got too long or the files are too big. Split it into smaller tasks.',
    );
  }
  return null;
}

/** The closing line of a run that returned, or null ("done" ends on the agent's own text). */
export function outcome_line(status: AgentRunStatus): TaskLine | null {
  switch (status) {
    case 'done':
      return null;
    case 'stopped':
      return { kind: 'end', text: pick_text('وقفت المهمة.', 'Task stopped.') };
    case 'limit':
      return {
        kind: 'end',
        text: pick_text(
          'المهمة وصلت لأقصى عدد خطوات. قسّمها لمهام أصغر.',
          'The task hit the step limit. Split it into smaller tasks.',
        ),
      };
    case 'refused':
      return { kind: 'end', text: pick_text('المساعد رفض المهمة دي.', 'The assistant declined this task.') };
  }
}

export type FailureEffect = { kind: 'unpaired' } | { kind: 'line'; line: TaskLine };

/**
 * What a failed run leads to: the device's pairing is gone (no line), or one error line. A fetch
 * that never reached the backend rejects with a TypeError; a time-out, a refused command (a plain
 * text) or an answer we cannot use are "something went wrong".
 */
export function failure_effect(e: unknown): FailureEffect {
  if (e instanceof AgentError && e.code === 'unauthorized') return { kind: 'unpaired' };
  const known = e instanceof AgentError ? describe_agent_error(e.code) : null;
  if (known) return { kind: 'line', line: { kind: 'err', text: known } };
  if (e instanceof TypeError) {
    return {
      kind: 'line',
      line: {
        kind: 'err',
        text: pick_text(
          'مفيش اتصال بالنت. المساعد محتاج نت.',
          'No internet connection. The assistant needs internet.',
        ),
      },
    };
  }
  return {
    kind: 'line',
    line: {
      kind: 'err',
      text: pick_text(
        'حصلت مشكلة ووقفت المهمة. جرّب تاني.',
        'Something went wrong and the task stopped. Try again.',
      ),
    },
  };
}

import { afterEach, describe, expect, it } from 'vitest';
import { AgentError } from '../agent';
import { BadAnswer, PosTimeout } from '../shared/data/backend';
import { apply_lang, type Lang } from '../shared/i18n';
import { failure_effect, outcome_line } from './outcome';

afterEach(() => apply_lang('ar'));

describe('how a task ends in the chat', () => {
  it.each<[Lang, 'done' | 'stopped' | 'limit' | 'refused', string | null]>([
    ['ar', 'done', null],
    ['ar', 'stopped', 'وقفت المهمة.'],
    ['en', 'stopped', 'Task stopped.'],
    ['en', 'limit', 'The task hit the step limit. Split it into smaller tasks.'],
    ['ar', 'refused', 'المساعد رفض المهمة دي.'],
  ])('%s: a run ending %s closes with %j', (lang, status, text) => {
    apply_lang(lang);
    expect(outcome_line(status)?.text ?? null).toBe(text);
  });

  it.each<[Lang, string, unknown, string | null]>([
    ['ar', 'unauthorized', new AgentError('unauthorized', 401), null],
    ['ar', 'busy', new AgentError('busy', 500), 'الضغط عالي دلوقتي. جرّب كمان دقيقة.'],
    [
      'en',
      'too_large',
      new AgentError('too_large', 413),
      'The task got too long or the files are too big. Split it into smaller tasks.',
    ],
    [
      'en',
      'no connection',
      new TypeError('Failed to fetch'),
      'No internet connection. The assistant needs internet.',
    ],
    ['en', 'unpaired', new AgentError('unpaired'), 'Something went wrong and the task stopped. Try again.'],
    ['en', 'a time-out', new PosTimeout(240_000), 'Something went wrong and the task stopped. Try again.'],
    ['ar', 'a refused command', 'capture failed', 'حصلت مشكلة ووقفت المهمة. جرّب تاني.'],
    [
      'en',
      'an unusable answer',
      new BadAnswer({ ar: 'x', en: 'x' }),
      'Something went wrong and the task stopped. Try again.',
    ],
  ])('%s: %s → %j', (lang, _, error, text) => {
    apply_lang(lang);
    const effect = failure_effect(error);
    if (text === null) expect(effect).toEqual({ kind: 'unpaired' });
    else expect(effect).toEqual({ kind: 'line', line: { kind: 'err', text } });
  });
});

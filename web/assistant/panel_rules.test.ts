import { describe, expect, it } from 'vitest';
import type { ChatEntry } from './chats';
import {
  answer_text,
  build_chat_context,
  gate_outcome,
  is_drag,
  MODE_TABLE,
  next_mode,
  type AnswerAction,
  type ModeTrigger,
  type PanelMode,
} from './panel_rules';

describe('the sign-in gate', () => {
  it.each([
    ['manager', true, 'bubble'],
    ['manager', false, 'card'],
    ['cashier', true, 'refuse'],
    ['cashier', false, 'refuse'],
    ['', true, 'refuse'],
    ['Manager', true, 'refuse'],
  ])('%s, in the shell %s: %s', (role, in_shell, kind) => {
    expect(gate_outcome({ role }, in_shell).kind).toBe(kind);
  });
});

describe('modes', () => {
  const modes: PanelMode[] = ['bubble', 'chat', 'big'];
  const expected: Record<ModeTrigger, Partial<Record<PanelMode, PanelMode>>> = {
    bubble_click: { bubble: 'chat' },
    expand: { chat: 'big' },
    shrink: { big: 'chat' },
    minimise: { chat: 'bubble', big: 'bubble' },
    request_sent: { big: 'chat' },
    voice_request: { bubble: 'chat' },
    question: { bubble: 'chat' },
  };
  const rows = (Object.keys(MODE_TABLE) as ModeTrigger[]).flatMap((t) =>
    modes.map((from) => [t, from, expected[t][from] ?? null] as const),
  );
  it.each(rows)('%s from %s → %s', (trigger, from, to) => {
    expect(next_mode(trigger, from)).toBe(to);
  });
});

describe('a press on the bubble', () => {
  it.each([
    [0, 0, false],
    [5, 0, false],
    [0, -5, false],
    [3, 2, false],
    [-3, -2, false],
    [6, 0, true],
    [3, 3, true],
    [-4, 2, true],
    [0, -6, true],
  ])('moved (%i, %i): a drag %s', (dx, dy, drag) => {
    expect(is_drag({ x: 100, y: 100 }, { x: 100 + dx, y: 100 + dy })).toBe(drag);
  });
});

describe('the chat context', () => {
  it('an empty chat gives nothing', () => expect(build_chat_context([])).toBe(''));

  it('the last 14 requests and answers; steps, files, designs and errors never', () => {
    const entries: ChatEntry[] = [];
    for (let i = 0; i < 20; i++) {
      entries.push(
        { kind: 'me', text: 'ask ' + i },
        { kind: 'step', text: 'step' },
        { kind: 'file', text: 'f' },
      );
      entries.push({ kind: i % 2 ? 'say' : 'end', text: 'answer ' + i }, { kind: 'err', text: 'e' });
      entries.push({ kind: 'design', text: 'd' });
    }
    const lines = build_chat_context(entries).split('\n');
    expect(lines).toHaveLength(14);
    expect(lines[0]).toBe('Person: ask 13');
    expect(lines[13]).toBe('You: answer 19');
    expect(lines.every((l) => /^(Person|You): /.test(l))).toBe(true);
  });

  it('past 4000 characters it starts in the middle of a line', () => {
    const entries: ChatEntry[] = [
      { kind: 'me', text: 'a'.repeat(3000) },
      { kind: 'say', text: 'b'.repeat(3000), wa: undefined },
    ];
    const context = build_chat_context(entries);
    expect(context).toHaveLength(4000);
    expect(context.startsWith('a')).toBe(true);
    expect(context.endsWith('b')).toBe(true);
  });
});

describe('answers', () => {
  it.each<[AnswerAction, string, 'ar' | 'en', string]>([
    ['yes', '', 'ar', 'نعم، كمّل'],
    ['yes', '', 'en', 'Yes, go ahead'],
    ['yes', 'the blue one', 'en', 'Yes. the blue one'],
    ['yes', 'الأزرق', 'ar', 'نعم. الأزرق'],
    ['no', '', 'ar', 'لا، متعملش كده'],
    ['no', '', 'en', "No, don't do that"],
    ['no', 'wait', 'en', 'No. wait'],
    ['no', 'استنى', 'ar', 'لا. استنى'],
    ['enter', '', 'en', 'Yes, go ahead'],
    ['enter', '   ', 'ar', 'نعم، كمّل'],
    ['enter', 'only this', 'en', 'only this'],
    ['enter', 'بس كده', 'ar', 'بس كده'],
  ])('%s with «%s» in %s: %s', (action, reply, lang, text) => {
    expect(answer_text(action, reply, lang)).toBe(text);
  });
});

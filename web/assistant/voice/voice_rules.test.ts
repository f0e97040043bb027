import { describe, expect, it } from 'vitest';
import {
  decide_voice_text,
  on_voice_text,
  GREETING,
  has_stop_word,
  has_wake_word,
  heard_notice,
  normalize_arabic,
  strip_wake_prefix,
  type QuestionKind,
  type VoiceTextInput,
} from './voice_rules';

const NOW = 1_000_000;

describe('normalize_arabic', () => {
  it('drops vowel marks and tatweel, one alef', () => {
    expect(normalize_arabic('يا تَافـرين أإآ')).toBe('يا تافرين ااا');
  });
});

describe('wake word', () => {
  it.each([
    ['يا تافرين افتح الدرج', true],
    ['ياتافرين افتح الدرج', true],
    ['يا تَافرين افتح الدرج', true],
    ['Tavrin open the drawer', true],
    ['hey TAFRIN', true],
    ['توافرين', true],
    ['(طافرين)', true],
    // the customer's "available": the form inside a longer word is no wake word
    ['الأصناف دي متوافرين؟', false],
    ['متفرين', false],
    ['افتح الدرج', false],
  ])('%s → %s', (text, found) => {
    expect(has_wake_word(text)).toBe(found);
  });
});

describe('strip_wake_prefix', () => {
  it.each([
    ['يا تافرين، افتح الآلة الحاسبة', 'افتح الآلة الحاسبة'],
    ['ياتافرين افتح الدرج', 'افتح الدرج'],
    ['يا تَافرين: افتح الدرج', 'افتح الدرج'],
    ['Tavrin, open it', 'open it'],
    ['افتح يا تافرين', 'افتح يا تافرين'],
    ['يا تافرين', ''],
  ])('%s → %s', (text, request) => {
    expect(strip_wake_prefix(text)).toBe(request);
  });
});

describe('stop words', () => {
  it.each([
    ['خلاص', true],
    ['خلاص، وقف المهمة', true],
    ['أقف', true],
    ['بطّل', true],
    ['stop.', true],
    ['Cancel it', true],
    ['الخلاصة', false],
    ['موقف العربيات', false],
  ])('%s → %s', (text, found) => {
    expect(has_stop_word(text)).toBe(found);
  });
});

describe('decide_voice_text', () => {
  const base: VoiceTextInput = {
    utterance: '',
    mode: 'bubble',
    question: 'none',
    busy: false,
    last_voice_at: null,
    now: NOW,
  };
  const ago = (s: number) => NOW - s * 1000;
  type Row = [string, Partial<VoiceTextInput>, ReturnType<typeof decide_voice_text>];
  const rows: Row[] = [
    ['blank', { utterance: '   ' }, { kind: 'nothing' }],
    [
      'wake word + request in the bubble opens the chat',
      { utterance: 'ياتافرين افتح الدرج' },
      { kind: 'request', text: 'افتح الدرج', open_chat: true },
    ],
    [
      'vowelled wake word',
      { utterance: 'يا تَافرين افتح الدرج' },
      { kind: 'request', text: 'افتح الدرج', open_chat: true },
    ],
    [
      'no wake word, 30.1 s after: notice',
      { utterance: 'افتح الدرج', last_voice_at: ago(30.1) },
      { kind: 'notice', notice: heard_notice('افتح الدرج') },
    ],
    [
      'no wake word, 29.9 s after: follow-up',
      { utterance: 'افتح الدرج', last_voice_at: ago(29.9) },
      { kind: 'request', text: 'افتح الدرج', open_chat: true },
    ],
    [
      'a customer’s «متوافرين» in the bubble is no request',
      { utterance: 'الأصناف دي متوافرين؟' },
      { kind: 'notice', notice: heard_notice('الأصناف دي متوافرين؟') },
    ],
    [
      'chat needs no wake word',
      { utterance: 'افتح الدرج', mode: 'chat' },
      { kind: 'request', text: 'افتح الدرج', open_chat: false },
    ],
    ['the wake phrase alone greets', { utterance: 'يا تافرين' }, { kind: 'greet', reply: GREETING }],
    ['stop word while busy', { utterance: 'أقف', busy: true }, { kind: 'stop' }],
    ['«خلاص» while busy', { utterance: 'خلاص، وقف المهمة', busy: true }, { kind: 'stop' }],
    ['anything else while busy', { utterance: 'يا تافرين افتح الدرج', busy: true }, { kind: 'ignore' }],
    [
      '«خلاص» with a local question is its answer',
      { utterance: 'خلاص', busy: true, question: 'local' },
      { kind: 'answer', text: 'خلاص' },
    ],
    [
      'a local question takes whatever is said',
      { utterance: ' نعم ', question: 'local', mode: 'bubble' },
      { kind: 'answer', text: 'نعم' },
    ],
    // a remote task's question is the owner's: speech near the computer does not answer it
    [
      'remote question, busy: stop word stops',
      { utterance: 'خلاص', busy: true, question: 'remote' },
      { kind: 'stop' },
    ],
    [
      'remote question, busy: no answer',
      { utterance: 'نعم', busy: true, question: 'remote' },
      { kind: 'ignore' },
    ],
    [
      'remote question, not busy: as without one',
      { utterance: 'نعم', question: 'remote' },
      { kind: 'notice', notice: heard_notice('نعم') },
    ],
  ];
  it.each(rows)('%s', (_name, input, effect) => {
    expect(decide_voice_text({ ...base, ...input })).toEqual(effect);
  });

  it.each(['none', 'local', 'remote'] as QuestionKind[])(
    'question %s: the notice quotes 80 characters',
    (question) => {
      const long = 'ب'.repeat(100);
      const effect = decide_voice_text({ ...base, utterance: long, question });
      if (question === 'local') expect(effect).toEqual({ kind: 'answer', text: long });
      else expect(effect).toEqual({ kind: 'notice', notice: heard_notice(long) });
      expect(heard_notice(long).ar).toContain(`«${'ب'.repeat(80)}»`);
    },
  );
});

describe('on_voice_text', () => {
  const calls: string[] = [];
  const hooks = {
    send_request: (t: string) => calls.push(`send ${t}`),
    stop_task: () => calls.push('stop'),
    answer_question: (t: string) => calls.push(`answer ${t}`),
    speak_reply: (t: { ar: string }) => calls.push(`speak ${t.ar}`),
    set_notice: (n: { ar: string } | null) => calls.push(n ? 'notice' : 'notice cleared'),
    open_chat: () => calls.push('chat'),
    set_last_voice_at: (at: number) => calls.push(`last ${at}`),
  };
  const base = { mode: 'bubble', question: 'none' as const, busy: false, last_voice_at: null, now: 5 };
  it.each([
    ['يا تافرين افتح الدرج', ['notice cleared', 'last 5', 'chat', 'send افتح الدرج']],
    ['يا تافرين', ['notice cleared', `speak ${GREETING.ar}`]],
    ['افتح الدرج', ['notice']],
  ])('%s → %j', (utterance, expected) => {
    calls.length = 0;
    on_voice_text({ ...base, utterance }, hooks);
    expect(calls).toEqual(expected);
  });

  it('an answer notes the time', () => {
    calls.length = 0;
    on_voice_text({ ...base, utterance: 'نعم', question: 'local' }, hooks);
    expect(calls).toEqual(['last 5', 'answer نعم']);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { apply_lang, type Lang } from '../shared/i18n';
import {
  build_first_message,
  describe_action,
  design_file_name,
  field,
  make_image_block,
  prune_screenshots,
  REMOVED_SCREENSHOT_TEXT,
  text_block,
  type AgentMessage,
  type Attachment,
  type ContentBlock,
  type ToolResultBlock,
} from './conversation';

afterEach(() => apply_lang('ar'));

const file = (name: string, mime: string): Attachment => ({
  name,
  mime,
  data: 'B64-' + name,
  path: '/d/' + name,
});
const shot = { data: 'SHOT', width: 1280, height: 720 };

describe('build_first_message', () => {
  it.each<[string, string, Attachment[], ContentBlock[]]>([
    ['no context, no files', '', [], [text_block('Sell 2 tea'), text_block('Current screen:')]],
    [
      'context first',
      'me: hi\nassistant: hello',
      [],
      [
        text_block('Earlier in this chat (for context):\nme: hi\nassistant: hello'),
        text_block('Sell 2 tea'),
        text_block('Current screen:'),
      ],
    ],
    [
      'a png, a pdf and a text file, numbered from 1',
      '',
      [file('logo.png', 'image/png'), file('menu.pdf', 'application/pdf'), file('notes.txt', 'text/plain')],
      [
        text_block('Sell 2 tea'),
        text_block('Attached file 1: logo.png — saved at /d/logo.png'),
        make_image_block('B64-logo.png', 'image/png'),
        text_block('Attached file 2: menu.pdf — saved at /d/menu.pdf'),
        { type: 'document', source: { type: 'base64', media_type: 'application/pdf', data: 'B64-menu.pdf' } },
        text_block('Attached file 3: notes.txt — saved at /d/notes.txt'),
        text_block('Current screen:'),
      ],
    ],
  ])('%s; the screenshot last', (_, context, files, before_shot) => {
    const message = build_first_message('Sell 2 tea', context, files, shot);
    expect(message.role).toBe('user');
    expect(message.content).toEqual([
      ...before_shot,
      { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: 'SHOT' } },
    ]);
  });
});

describe('describe_action', () => {
  it.each<[Lang, unknown, string]>([
    ['ar', { name: 'screenshot' }, 'بيبص على الشاشة'],
    ['en', { name: 'screenshot' }, 'Looking at the screen'],
    ['ar', { name: 'left_click', input: { coordinate: [1, 2] } }, 'ضغطة'],
    ['en', { name: 'make_image' }, 'Designing an image'],
    ['ar', { name: 'key', input: { text: 'ctrl+end' } }, 'زرار: ctrl+end'],
    ['en', { name: 'key', input: {} }, 'Key: '],
    ['en', { name: 'key', input: { text: 5 } }, 'Key: '],
    ['ar', { name: 'type', input: { text: '😀' } }, 'بيكتب (٢ حرف)'],
    ['en', { name: 'type', input: { text: '😀' } }, 'Typing (2 chars)'],
    ['en', { name: 'type', input: { text: 'x'.repeat(1200) } }, 'Typing (1,200 chars)'],
    ['en', { name: 'type' }, 'Typing (0 chars)'],
    ['ar', { name: 'frobnicate' }, 'frobnicate'],
    ['en', { name: 'toString' }, 'toString'],
    ['en', { name: 7 }, ''],
  ])('%s %j → %s', (lang, use, label) => {
    apply_lang(lang);
    expect(describe_action(use)).toBe(label);
  });
});

// A conversation of n turns, each answered with one screenshot, after the first message.
function with_tool_shots(n: number): AgentMessage[] {
  const messages: AgentMessage[] = [
    build_first_message('t', '', [file('a.png', 'image/png')], { data: 'FIRST' }),
  ];
  for (let i = 0; i < n; i++) {
    messages.push({ role: 'assistant', content: [{ type: 'tool_use', id: `u${i}`, name: 'screenshot' }] });
    messages.push({
      role: 'user',
      content: [
        { type: 'tool_result', tool_use_id: `t${i}`, content: 'OK' },
        {
          type: 'tool_result',
          tool_use_id: `u${i}`,
          toolset_name: 'computer',
          content: [make_image_block(`S${i}`)],
        },
      ],
    });
  }
  return messages;
}

function kept(messages: AgentMessage[]): string[] {
  return messages.flatMap((m) =>
    m.role !== 'user'
      ? []
      : m.content.flatMap((b) =>
          b.type === 'tool_result' && Array.isArray(b.content)
            ? b.content.map((c) => (c.type === 'image' ? c.source.data : c.text))
            : [],
        ),
  );
}

describe('prune_screenshots', () => {
  const gone = REMOVED_SCREENSHOT_TEXT;
  it.each([
    [6, ['S0', 'S1', 'S2', 'S3', 'S4', 'S5']],
    [7, [gone, gone, gone, gone, 'S4', 'S5', 'S6']],
    [8, [gone, gone, gone, gone, gone, 'S5', 'S6', 'S7']],
  ])('%i tool screenshots', (n, expected) => {
    const messages = with_tool_shots(n);
    prune_screenshots(messages);
    expect(kept(messages)).toEqual(expected);
    // the first message keeps its attachment and its screenshot
    expect(messages[0].content.filter((b) => field(b, 'type') === 'image')).toHaveLength(2);
  });

  it('counts up to 6 again after a pruning: the run goes 0…6, then 3', () => {
    const messages = with_tool_shots(7);
    prune_screenshots(messages);
    messages.push(...with_tool_shots(3).slice(1));
    prune_screenshots(messages);
    expect(kept(messages).filter((k) => k !== gone)).toEqual(['S4', 'S5', 'S6', 'S0', 'S1', 'S2']);
  });

  it('leaves text results and other blocks alone', () => {
    const messages = with_tool_shots(7);
    const result = messages[2].content[0] as ToolResultBlock;
    prune_screenshots(messages);
    expect(result.content).toBe('OK');
  });
});

describe('design_file_name', () => {
  it.each([
    ['لوجو/متجر 2026!', 'png', 'لوجو-متجر-2026-.png'],
    ['😀', 'png', 'design.png'],
    ['😀 🎉', 'png', 'design.png'],
    ['', 'png', 'design.png'],
    [undefined, 'png', 'design.png'],
    [42, 'png', 'design.png'],
    ['logo_v2-final', undefined, 'logo_v2-final.png'],
    ['logo', 'webp', 'logo.webp'],
    ['logo', '', 'logo.png'],
    ['a'.repeat(70), 'png', 'a'.repeat(60) + '.png'],
    ['ب'.repeat(59) + '!!', 'jpg', 'ب'.repeat(59) + '-.jpg'],
  ])('%j with ext %j → %s', (name, ext, expected) => {
    expect(design_file_name(name, ext)).toBe(expected);
  });
});

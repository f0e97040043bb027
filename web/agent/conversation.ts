// The conversation the agent service reads: messages and their blocks, the run's first message,
// the progress label of each tool use, the image budget and the names of saved designs. Answers
// of the service are read by type: a field of the wrong kind counts as missing.
import { format_number } from '../shared/format';
import { pick_text } from '../shared/i18n';

export interface TextBlock {
  type: 'text';
  text: string;
}

export interface ImageBlock {
  type: 'image';
  source: { type: 'base64'; media_type: string; data: string };
}

export interface DocumentBlock {
  type: 'document';
  source: { type: 'base64'; media_type: 'application/pdf'; data: string };
}

export interface ThinkingBlock {
  type: 'thinking';
  thinking: string;
}

export interface ToolUseBlock {
  type: 'tool_use';
  id: string;
  name: string;
  input: Record<string, unknown>;
  toolset_name?: string;
}

export interface ToolResultBlock {
  type: 'tool_result';
  tool_use_id: string;
  toolset_name?: 'computer';
  content: string | Array<TextBlock | ImageBlock>;
  is_error?: true;
}

export type ContentBlock =
  TextBlock | ImageBlock | DocumentBlock | ThinkingBlock | ToolUseBlock | ToolResultBlock;

/** The service's assistant messages are kept exactly as they came, whatever they hold. */
export type AgentMessage =
  { role: 'user'; content: ContentBlock[] } | { role: 'assistant'; content: unknown[] };

/** A file attached to a request, already saved on this computer. */
export interface Attachment {
  name: string;
  mime: string;
  /** base64 */
  data: string;
  path: string;
}

/** What `desk_screenshot` and a capture of `desk_act` answer. */
export interface Shot {
  data: string;
  width?: number;
  height?: number;
}

export const INLINE_IMAGE_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
export const MAX_TOOL_SCREENSHOTS = 6;
export const KEPT_TOOL_SCREENSHOTS = 3;
export const REMOVED_SCREENSHOT_TEXT = '(older screenshot removed to save space)';

// ---- reading by type ---------------------------------------------------------------------

export function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value when it is a text, else the empty text. */
export function text_of(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The field `key` of `value` when both are what they should be, else undefined. */
export function field(value: unknown, key: string): unknown {
  return is_object(value) ? value[key] : undefined;
}

// ---- blocks ------------------------------------------------------------------------------

export function text_block(text: string): TextBlock {
  return { type: 'text', text };
}

export function make_image_block(data: string, media_type?: string): ImageBlock {
  return { type: 'image', source: { type: 'base64', media_type: media_type || 'image/jpeg', data } };
}

function document_block(data: string): DocumentBlock {
  return { type: 'document', source: { type: 'base64', media_type: 'application/pdf', data } };
}

/** The run's first message: the chat so far, the task, the attachments, the screen as it is. */
export function build_first_message(
  task: string,
  context: string,
  files: readonly Attachment[],
  shot: Shot,
): AgentMessage {
  const content: ContentBlock[] = [];
  if (typeof context === 'string' && context !== '') {
    content.push(text_block('Earlier in this chat (for context):\n' + context));
  }
  content.push(text_block(task));
  files.forEach((file, i) => {
    content.push(text_block(`Attached file ${i + 1}: ${file.name} — saved at ${file.path}`));
    if (INLINE_IMAGE_TYPES.includes(file.mime)) content.push(make_image_block(file.data, file.mime));
    else if (file.mime === 'application/pdf') content.push(document_block(file.data));
  });
  content.push(text_block('Current screen:'));
  content.push(make_image_block(shot.data, 'image/jpeg'));
  return { role: 'user', content };
}

// ---- progress labels ---------------------------------------------------------------------

const ACTION_LABELS: Record<string, readonly [string, string]> = {
  screenshot: ['بيبص على الشاشة', 'Looking at the screen'],
  zoom: ['بيقرّب على جزء من الشاشة', 'Zooming in'],
  left_click: ['ضغطة', 'Click'],
  double_click: ['ضغطتين', 'Double-click'],
  triple_click: ['٣ ضغطات', 'Triple-click'],
  right_click: ['كليك يمين', 'Right-click'],
  middle_click: ['ضغطة بالعجلة', 'Middle-click'],
  left_click_drag: ['سحب', 'Drag'],
  mouse_move: ['تحريك الماوس', 'Moving the mouse'],
  left_mouse_down: ['داس على الماوس', 'Mouse down'],
  left_mouse_up: ['ساب الماوس', 'Mouse up'],
  cursor_position: ['مكان الماوس', 'Cursor position'],
  scroll: ['تمرير', 'Scrolling'],
  type: ['بيكتب', 'Typing'],
  key: ['زرار', 'Key'],
  hold_key: ['ماسك زرار', 'Holding a key'],
  wait: ['مستني', 'Waiting'],
  make_image: ['بيصمّم صورة', 'Designing an image'],
};

/** The progress label of a tool use, in the current language. */
export function describe_action(tool_use: unknown): string {
  const name = text_of(field(tool_use, 'name'));
  const pair = Object.hasOwn(ACTION_LABELS, name) ? ACTION_LABELS[name] : undefined;
  const label = pair ? pick_text(pair[0], pair[1]) : name;
  const text = text_of(field(field(tool_use, 'input'), 'text'));
  if (name === 'key') return label + ': ' + text;
  if (name === 'type') return `${label} (${format_number(text.length)} ${pick_text('حرف', 'chars')})`;
  return label;
}

// ---- the image budget --------------------------------------------------------------------

/**
 * Keeps the conversation within its image budget, in place: past six screenshots in tool
 * results, all but the last three become a short text. The first message's images and results
 * given as a text are not counted.
 */
export function prune_screenshots(messages: AgentMessage[]): void {
  const found: Array<{ list: unknown[]; index: number }> = [];
  for (const message of messages) {
    if (message.role !== 'user') continue;
    for (const block of message.content) {
      if (block.type !== 'tool_result' || !Array.isArray(block.content)) continue;
      const list: unknown[] = block.content;
      list.forEach((item, index) => {
        if (field(item, 'type') === 'image') found.push({ list, index });
      });
    }
  }
  if (found.length <= MAX_TOOL_SCREENSHOTS) return;
  for (const { list, index } of found.slice(0, found.length - KEPT_TOOL_SCREENSHOTS)) {
    list[index] = text_block(REMOVED_SCREENSHOT_TEXT);
  }
}

// ---- saved designs -----------------------------------------------------------------------

export const DESIGN_NAME_MAX = 60;

/**
 * The file name of a design: the service's name with every run of other characters than ASCII
 * letters, digits, "_", "-" and Arabic made one "-", cut to 60 units ("design" when nothing but
 * dashes is left), then "." and the extension as the service sent it (default "png").
 */
export function design_file_name(file_name: unknown, ext: unknown): string {
  const raw = typeof file_name === 'string' ? file_name : 'design';
  let base = raw.replace(/[^A-Za-z0-9_\-\u0600-\u06FF]+/g, '-').slice(0, DESIGN_NAME_MAX);
  if (/^-*$/.test(base)) base = 'design';
  const extension = typeof ext === 'string' && ext !== '' ? ext : 'png';
  return base + '.' + extension;
}

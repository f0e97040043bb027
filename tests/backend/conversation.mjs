// The conversation a `step` carries: the checks the agent service makes of it, the images it holds,
// and how a scripted turn becomes the service's answer.
import { createHash, randomBytes } from 'node:crypto';

export const REMOVED_SCREENSHOT = '(older screenshot removed to save space)';
// Tools that are not desktop actions: their uses carry no toolset.
const OWN_TOOLS = ['ask_user', 'make_image'];

const is_object = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const is_text = (v) => typeof v === 'string';

function check_source(source, where, media_types) {
  if (!is_object(source) || source.type !== 'base64') return `${where}: source is not {type: "base64", ...}`;
  if (!is_text(source.data) || source.data === '') return `${where}: source.data is not base64 text`;
  if (source.media_type !== undefined && !is_text(source.media_type)) return `${where}: media_type`;
  if (media_types && !media_types.includes(source.media_type))
    return `${where}: media_type ${source.media_type}`;
  return null;
}

// A block a user message may hold directly, or (text and image) inside a tool result.
function check_user_block(block, where, in_result) {
  if (!is_object(block)) return `${where}: not an object`;
  switch (block.type) {
    case 'text':
      return is_text(block.text) ? null : `${where}: text block without a text`;
    case 'image':
      return check_source(block.source, where, null);
    case 'document':
      if (in_result) break;
      return check_source(block.source, where, ['application/pdf']);
    case 'tool_result':
      if (in_result) break;
      return null; // checked against its tool use
  }
  return `${where}: block type ${JSON.stringify(block.type)} not allowed here`;
}

function check_result(block, use, where) {
  const content = block.content;
  if (is_text(content)) {
    // a plain text
  } else if (Array.isArray(content)) {
    for (const [k, b] of content.entries()) {
      const bad = check_user_block(b, `${where}.content[${k}]`, true);
      if (bad) return bad;
    }
  } else {
    return `${where}: content is neither a text nor a list`;
  }
  if (block.is_error !== undefined && block.is_error !== true) return `${where}: is_error is not true`;
  const want = use.toolset_name === 'computer' ? 'computer' : undefined;
  if (block.toolset_name !== want) {
    return `${where}: toolset_name ${JSON.stringify(block.toolset_name)} for tool ${use.name}`;
  }
  return null;
}

/**
 * Checks the conversation of a `step`: the first message is the user's; every message is
 * {role, content: [blocks]} with the blocks of its role; each tool use is answered exactly once by
 * its id in the user message right after it (a tool use followed by another assistant message, as
 * after "pause_turn", or ending the list stays unanswered); results answer only those uses.
 * Gives null, or what is wrong.
 */
export function check_messages(messages) {
  if (!Array.isArray(messages) || messages.length === 0) return 'messages is not a non-empty list';
  const seen_ids = new Set();
  let open = null; // tool uses of the assistant message just before, by id
  for (const [i, m] of messages.entries()) {
    const where = `messages[${i}]`;
    if (!is_object(m) || !Array.isArray(m.content)) return `${where}: not {role, content: [...]}`;
    if (i === 0 && m.role !== 'user') return 'the first message is not the user\u2019s';
    if (m.role === 'assistant') {
      open = new Map();
      for (const [k, b] of m.content.entries()) {
        if (!is_object(b) || !is_text(b.type)) return `${where}.content[${k}]: not a block`;
        if (b.type !== 'tool_use') continue;
        if (!is_text(b.id) || b.id === '' || !is_text(b.name))
          return `${where}.content[${k}]: tool_use id/name`;
        if (seen_ids.has(b.id)) return `${where}.content[${k}]: tool_use id ${b.id} used twice`;
        seen_ids.add(b.id);
        open.set(b.id, b);
      }
      continue;
    }
    if (m.role !== 'user') return `${where}: role ${JSON.stringify(m.role)}`;
    const answered = new Set();
    for (const [k, b] of m.content.entries()) {
      const at = `${where}.content[${k}]`;
      const bad = check_user_block(b, at, false);
      if (bad) return bad;
      if (b.type !== 'tool_result') continue;
      const use = open?.get(b.tool_use_id);
      if (!use)
        return `${at}: tool_result for ${JSON.stringify(b.tool_use_id)}, no such tool use just before`;
      if (answered.has(b.tool_use_id)) return `${at}: tool use ${b.tool_use_id} answered twice`;
      answered.add(b.tool_use_id);
      const wrong = check_result(b, use, at);
      if (wrong) return wrong;
    }
    if (open) {
      for (const id of open.keys()) {
        if (!answered.has(id)) return `${where}: tool use ${id} not answered`;
      }
    }
    open = null;
  }
  return null;
}

/**
 * The images of a conversation: `tool_results` those directly in the content of a tool result of a
 * user message (the ones the program keeps within its budget), `total` every image block, `removed`
 * the tool-result screenshots replaced by the removal text.
 */
export function count_images(messages) {
  const counts = { tool_results: 0, total: 0, removed: 0 };
  if (!Array.isArray(messages)) return counts;
  for (const m of messages) {
    if (!is_object(m) || !Array.isArray(m.content)) continue;
    for (const b of m.content) {
      if (!is_object(b)) continue;
      if (b.type === 'image') counts.total += 1;
      if (m.role !== 'user' || b.type !== 'tool_result' || !Array.isArray(b.content)) continue;
      for (const c of b.content) {
        if (!is_object(c)) continue;
        if (c.type === 'image') {
          counts.tool_results += 1;
          counts.total += 1;
        }
        if (c.type === 'text' && c.text === REMOVED_SCREENSHOT) counts.removed += 1;
      }
    }
  }
  return counts;
}

// The base64 data of the conversation's latest image block (a tool result's or a message's own).
export function latest_image(messages) {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const content = messages[i]?.content;
    if (!Array.isArray(content)) continue;
    for (let k = content.length - 1; k >= 0; k -= 1) {
      const b = content[k];
      const inner = b?.type === 'tool_result' && Array.isArray(b.content) ? b.content : [b];
      for (let j = inner.length - 1; j >= 0; j -= 1) {
        if (inner[j]?.type === 'image' && is_text(inner[j].source?.data)) return inner[j].source.data;
      }
    }
  }
  return null;
}

export function new_tool_id() {
  return `toolu_${randomBytes(12).toString('hex')}`;
}

/**
 * A scripted turn's content as the service sends it: tool uses get an id when they have none and
 * the toolset "computer" unless they are the service's own tools (a `toolset_name` given, even
 * null, is kept; null removes it). Gives new blocks; the script is left as written.
 */
export function fill_content(content) {
  if (!Array.isArray(content)) return content;
  return content.map((b) => {
    if (!is_object(b) || b.type !== 'tool_use') return b;
    const out = { ...b };
    if (out.id === undefined) out.id = new_tool_id();
    if (!('toolset_name' in out) && !OWN_TOOLS.includes(out.name)) out.toolset_name = 'computer';
    if (out.toolset_name === null) delete out.toolset_name;
    return out;
  });
}

// ---- what the log shows of a body ----------------------------------------------------------

const BINARY_KEYS = ['data', 'audio', 'shot'];

// The same screenshots come back in every step of a run: their digests are kept for a while.
const digests = new Map();
const DIGESTS_KEPT = 512;

/** A base64 text as {bytes, sha256} of the bytes it holds. */
export function digest_base64(text) {
  const known = digests.get(text);
  if (known) return { ...known };
  const bytes = Buffer.from(text, 'base64');
  const digest = { bytes: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
  if (digests.size >= DIGESTS_KEPT) digests.delete(digests.keys().next().value);
  digests.set(text, digest);
  return { ...digest };
}

/** A copy of a body with every base64 field (`data`, `audio`, `shot`) given as {bytes, sha256}. */
export function summarise(value) {
  if (Array.isArray(value)) return value.map(summarise);
  if (!is_object(value)) return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] = BINARY_KEYS.includes(k) && is_text(v) ? digest_base64(v) : summarise(v);
  }
  return out;
}

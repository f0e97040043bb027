// What the agent function answers when no test scripted the step (`make run`): it greets and looks
// at the screen, then clicks in the middle of the assistant window, presses ctrl+end and types a
// line, then says it is done. During a run the panel shows its steps and Stop, not a field, so the
// line changes nothing: the point is to see every kind of action go through and come back "OK". Its eyes are the X server of its own DISPLAY: the
// assistant window found by title (xdotool, xwininfo) and the primary monitor (xrandr), brought to
// screenshot pixels by the size of the screenshot the program sent. Whatever it cannot be sure of,
// it does not click; it only looks and says why.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { jpeg_size } from './media.mjs';
import { latest_image, new_tool_id } from './conversation.mjs';

export const ASSISTANT_TITLE = 'مساعد تافرين';
export const GREETING_LINE = ' — مرحبا من مساعد تافرين';
const run_file = promisify(execFile);

// Tool-use ids mark the stage a conversation is at, so the script needs no memory of its own.
const LOOK = 'toolu_look_';
const ACT = 'toolu_act_';

const TEXTS = {
  hello: {
    ar: 'أهلاً! أنا المساعد المحلي للتجربة. هبص على الشاشة الأول.',
    en: 'Hello! I am the local test assistant. Let me look at the screen first.',
  },
  acting: {
    ar: 'لقيت شباك «مساعد تافرين». هضغط في نصّه وأكتب سطر تحية.',
    en: 'I found the «مساعد تافرين» window. I will click in its middle and type a greeting.',
  },
  only_looked: {
    ar: 'بصّيت على الشاشة بس ومعملتش حاجة: ',
    en: 'I only looked at the screen and did nothing: ',
  },
  done: {
    ar: 'خلصت: ضغطت في الشباك وكتبت التحية.',
    en: 'Done: I clicked in the window and typed the greeting.',
  },
  failed: {
    ar: 'حاولت بس حاجة منهم فشلت: ',
    en: 'I tried, but one of the actions failed: ',
  },
};

const REASONS = {
  no_display: { ar: 'مفيش شاشة X متحددة (DISPLAY).', en: 'no X display is set (DISPLAY).' },
  no_window: {
    ar: 'ملقيتش شباك «مساعد تافرين» ظاهر.',
    en: 'I could not find a visible «مساعد تافرين» window.',
  },
  no_monitor: { ar: 'معرفتش الشاشة الأساسية.', en: 'I could not tell the primary monitor.' },
  no_shot: { ar: 'معرفتش أقرا مقاس صورة الشاشة.', en: 'I could not read the size of the screenshot.' },
  mismatch: {
    ar: 'صورة الشاشة مش على مقاس الشاشة الأساسية.',
    en: 'the screenshot does not match the primary monitor.',
  },
  outside: {
    ar: 'نص الشباك برّه الشاشة الأساسية.',
    en: 'the middle of the window is outside the primary monitor.',
  },
  tools: { ar: 'أدوات X مش موجودة.', en: 'the X tools are missing.' },
};

const pick = (lang, t) => (lang === 'en' ? t.en : t.ar);

export class LookFailure extends Error {
  constructor(reason, detail = '') {
    super(detail || reason);
    this.reason = reason;
  }
}

// ---- the eyes: the X server of DISPLAY ---------------------------------------------------------

/** Monitors from `xrandr --listmonitors`: [{name, primary, x, y, width, height}]. */
export function parse_monitors(text) {
  const out = [];
  for (const line of text.split('\n')) {
    const m = /^\s*\d+:\s+\+?(\*?)(\S+)\s+(\d+)\/\d+x(\d+)\/\d+([+-]\d+)([+-]\d+)/.exec(line);
    if (!m) continue;
    out.push({
      name: m[2],
      primary: m[1] === '*',
      width: Number(m[3]),
      height: Number(m[4]),
      x: Number(m[5]),
      y: Number(m[6]),
    });
  }
  return out;
}

/** The primary monitor, else the first (a virtual display marks none primary). */
export function primary_monitor(monitors) {
  return monitors.find((m) => m.primary) ?? monitors[0] ?? null;
}

/** The absolute place and size from `xwininfo -id`: {x, y, width, height} or null. */
export function parse_xwininfo(text) {
  const field = (name) => {
    const m = new RegExp(`^\\s*${name}:\\s*(-?\\d+)`, 'm').exec(text);
    return m ? Number(m[1]) : null;
  };
  const box = {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
  };
  return Object.values(box).some((v) => v === null) ? null : box;
}

/**
 * Asks the X server of `display` where the assistant window and the primary monitor are. xdotool
 * finds the window; its place comes from xwininfo, because xdotool's own geometry counts the
 * window manager's frame twice under openbox.
 */
export async function look_on_x({ display, timeout = 3000 }) {
  if (!display) throw new LookFailure('no_display');
  const opts = { env: { ...process.env, DISPLAY: display }, timeout };
  const run = async (file, args) => {
    try {
      return (await run_file(file, args, opts)).stdout;
    } catch (e) {
      if (e.code === 'ENOENT') throw new LookFailure('tools', `${file} is not installed`);
      return null; // xdotool ends with 1 when nothing matches
    }
  };
  const monitors = parse_monitors((await run('xrandr', ['--listmonitors'])) ?? '');
  const monitor = primary_monitor(monitors);
  if (!monitor) throw new LookFailure('no_monitor');
  const ids = ((await run('xdotool', ['search', '--onlyvisible', '--name', `^${ASSISTANT_TITLE}$`])) ?? '')
    .split('\n')
    .filter((l) => /^\d+$/.test(l.trim()));
  for (const id of ids) {
    const box = parse_xwininfo((await run('xwininfo', ['-id', id.trim()])) ?? '');
    if (box && box.width > 0 && box.height > 0) return { window: box, monitor };
  }
  throw new LookFailure('no_window');
}

/**
 * The centre of `window` in the pixels of a screenshot of `monitor` whose JPEG is `shot` wide and
 * high. Throws a LookFailure when the screenshot is not of that monitor or the centre lies off it.
 */
export function click_point(window, monitor, shot) {
  if (!shot) throw new LookFailure('no_shot');
  const scale = shot.width / monitor.width;
  // the capture keeps the monitor's proportions, give or take a pixel of rounding
  if (Math.abs(monitor.height * scale - shot.height) > 1.5) throw new LookFailure('mismatch');
  const cx = window.x + window.width / 2;
  const cy = window.y + window.height / 2;
  const inside =
    cx >= monitor.x && cx < monitor.x + monitor.width && cy >= monitor.y && cy < monitor.y + monitor.height;
  if (!inside) throw new LookFailure('outside');
  return [Math.round((cx - monitor.x) * scale), Math.round((cy - monitor.y) * scale)];
}

// ---- the turns ----------------------------------------------------------------------------------

function stage_of(messages) {
  const last = messages.findLast((m) => m?.role === 'assistant');
  const ids = (last?.content ?? []).filter((b) => b?.type === 'tool_use').map((b) => String(b.id));
  if (ids.some((id) => id.startsWith(ACT))) return 'acted';
  if (ids.some((id) => id.startsWith(LOOK))) return 'looked';
  return 'new';
}

const text = (t) => ({ type: 'text', text: t });
const use = (prefix, name, input) => ({
  type: 'tool_use',
  id: prefix + new_tool_id().slice(6),
  name,
  input,
  toolset_name: 'computer',
});
const final = (t) => ({ content: [text(t)], stop_reason: 'end_turn', stop_requested: false });

function failed_results(messages) {
  const last = messages.at(-1);
  if (last?.role !== 'user' || !Array.isArray(last.content)) return [];
  return last.content.filter((b) => b?.type === 'tool_result' && b.is_error === true);
}

function result_text(block) {
  if (typeof block.content === 'string') return block.content;
  const t = Array.isArray(block.content) ? block.content.find((c) => c?.type === 'text') : null;
  return t?.text ?? '';
}

/**
 * The default answer to a `step` with these messages, in `lang`. `look` ({display}) gives
 * {window, monitor} or throws (a LookFailure's reason is told in the answer).
 */
export async function default_turn({ messages, lang, look = look_on_x, display = process.env.DISPLAY }) {
  const stage = stage_of(messages);
  if (stage === 'new') {
    return {
      content: [text(pick(lang, TEXTS.hello)), use(LOOK, 'screenshot', {})],
      stop_reason: 'tool_use',
      stop_requested: false,
    };
  }
  if (stage === 'acted') {
    const failed = failed_results(messages);
    if (failed.length > 0) return final(pick(lang, TEXTS.failed) + result_text(failed[0]));
    return final(pick(lang, TEXTS.done));
  }
  let point;
  try {
    const data = latest_image(messages);
    const shot = data ? jpeg_size(Buffer.from(data, 'base64')) : null;
    if (!shot) throw new LookFailure('no_shot');
    const { window, monitor } = await look({ display });
    point = click_point(window, monitor, shot);
  } catch (e) {
    const reason = REASONS[e instanceof LookFailure ? e.reason : 'no_window'] ?? REASONS.no_window;
    return final(pick(lang, TEXTS.only_looked) + pick(lang, reason));
  }
  return {
    content: [
      text(pick(lang, TEXTS.acting)),
      use(ACT, 'left_click', { coordinate: point }),
      use(ACT, 'key', { text: 'ctrl+end' }),
      use(ACT, 'type', { text: GREETING_LINE }),
    ],
    stop_reason: 'tool_use',
    stop_requested: false,
  };
}

// One agent task from start to end: open a run, send the conversation step by step, carry out the
// tool uses each step answers with, end on the service's answer, a stop or a failure. The native
// commands and the service's requests are handed in (AgentDeps), so every path is reachable from
// a test; web/agent/wrappers.ts wires them to the bridge and the transport.
import { BadAnswer, type Json } from '../shared/data/backend';
import type { Bilingual } from '../shared/i18n';
import { AgentError, type AgentRequest } from './client';
import {
  build_first_message,
  describe_action,
  design_file_name,
  field,
  is_object,
  make_image_block,
  prune_screenshots,
  text_block,
  text_of,
  type AgentMessage,
  type Attachment,
  type ImageBlock,
  type Shot,
  type TextBlock,
  type ToolResultBlock,
} from './conversation';

export interface RunOptions {
  /** The chat so far, as one text; may be empty. */
  context?: string;
  files?: readonly Attachment[];
  /** The remote task's id; remote tasks only. */
  remoteId?: string;
}

export interface RunCallbacks {
  /** A text of the agent; thinking is shown, never spoken. */
  say: (text: string, is_thinking: boolean) => void;
  /** A progress label (describe_action). */
  step: (label: string) => void;
  /** An image saved by make_image. */
  design: (path: string, data: string, mime: string) => void;
  /** A question of the agent; the answer may be empty. */
  ask: (question: string) => Promise<string>;
  /** True once the user has stopped the run. */
  stopped: () => boolean;
}

export type AgentRunStatus = 'done' | 'stopped' | 'limit' | 'refused';

export interface AgentRunResult {
  status: AgentRunStatus;
}

/** What a run needs of the world: the agent service and the native commands. */
export interface AgentDeps {
  call_agent: (request: AgentRequest) => Promise<Json>;
  desk_act: (name: string, input: Record<string, unknown>) => Promise<unknown>;
  desk_screenshot: () => Promise<unknown>;
  desk_reset: () => Promise<unknown>;
  desk_save_file: (sub: string, name: string, data: string) => Promise<unknown>;
  cashier_hide: (hide: boolean) => Promise<unknown>;
  /** The label of the calling window ("main", "assist"), null outside the shell. */
  window_label: () => string | null;
  new_uuid: () => string;
}

/** How long a run waits for the service to take its `finish` before it returns anyway. */
export const FINISH_WAIT_MS = 5_000;

export const STOPPED_RESULT = 'Stopped by the user.';
export const NOT_EXECUTED_RESULT = 'Not executed: an earlier computer action in this turn failed.';
export const NO_ANSWER_RESULT = '(no answer)';

export const BAD_STEP_ANSWER: Bilingual = {
  ar: 'رد خدمة المساعد مش مفهوم، ووقفت المهمة',
  en: 'The assistant service sent an answer that cannot be used; the task stopped',
};
export const BAD_SHOT_ANSWER: Bilingual = {
  ar: 'صورة الشاشة وصلت فاضية',
  en: 'The screenshot came back empty',
};
export const BAD_SAVE_ANSWER: Bilingual = {
  ar: 'الصورة ما اتحفظتش',
  en: 'The image was not saved',
};

function error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

async function quietly(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch {
    // the caller goes on whatever this answered
  }
}

/** A screenshot answer; one without its image fails the run like a failed capture. */
function read_shot(answer: unknown): Shot {
  const data = field(answer, 'data');
  if (typeof data !== 'string' || data === '') throw new BadAnswer(BAD_SHOT_ANSWER);
  return { data };
}

/**
 * Sends `finish` and waits for it a short while only: nobody reads its answer, and a stalled
 * connection must not keep the till minimised for the transport's whole time-out.
 */
async function send_finish(deps: AgentDeps, run_id: string, status: 'stopped' | 'failed'): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const sent = quietly(() => deps.call_agent({ action: 'finish', run_id, status }));
  const cap = new Promise<void>((resolve) => (timer = setTimeout(resolve, FINISH_WAIT_MS)));
  try {
    await Promise.race([sent, cap]);
  } finally {
    clearTimeout(timer);
  }
}

interface Turn {
  results: ToolResultBlock[];
  /** Some desktop action of the turn answered with a screenshot. */
  shot_returned: boolean;
}

const IMAGE_REFERENCE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

async function make_image(
  input: Record<string, unknown>,
  run_id: string,
  files: readonly Attachment[],
  deps: AgentDeps,
  callbacks: RunCallbacks,
): Promise<Pick<ToolResultBlock, 'content' | 'is_error'>> {
  const n = typeof input.reference === 'number' ? input.reference : 0;
  const picked = Number.isInteger(n) && n >= 1 && n <= files.length ? files[n - 1] : undefined;
  const request: AgentRequest = { action: 'image', run_id, prompt: text_of(input.prompt) };
  if (picked && IMAGE_REFERENCE_TYPES.includes(picked.mime)) {
    request.reference = { data: picked.data, mime: picked.mime };
  }
  let answer: unknown;
  try {
    answer = await deps.call_agent(request);
  } catch (e) {
    answer = { error: e instanceof AgentError ? e.code : error_text(e) };
  }
  const data = field(answer, 'data');
  if (typeof data !== 'string' || data === '') {
    return { content: 'Error: ' + (text_of(field(answer, 'error')) || 'failed'), is_error: true };
  }
  const name = design_file_name(input.file_name, field(answer, 'ext'));
  const path = await deps.desk_save_file('designs', name, data);
  if (typeof path !== 'string' || path === '') throw new BadAnswer(BAD_SAVE_ANSWER);
  const mime = text_of(field(answer, 'mime')) || 'image/png';
  callbacks.design(path, data, mime);
  return { content: [text_block('Saved at ' + path), make_image_block(data, mime)] };
}

/** Carries out a turn's tool uses in order; one result each. */
async function run_tools(
  uses: readonly Record<string, unknown>[],
  run_id: string,
  files: readonly Attachment[],
  deps: AgentDeps,
  callbacks: RunCallbacks,
): Promise<Turn> {
  const results: ToolResultBlock[] = [];
  let failed = false;
  let shot_returned = false;
  for (const use of uses) {
    const name = text_of(use.name);
    const computer = use.toolset_name === 'computer';
    const input = is_object(use.input) ? use.input : {};
    const result: ToolResultBlock = { type: 'tool_result', tool_use_id: text_of(use.id), content: '' };
    if (computer) result.toolset_name = 'computer';
    results.push(result);

    const stopped = callbacks.stopped();
    if (failed || stopped) {
      result.content = stopped ? STOPPED_RESULT : NOT_EXECUTED_RESULT;
      result.is_error = true;
      continue;
    }
    if (name === 'ask_user') {
      const answer = text_of(await callbacks.ask(text_of(input.question)));
      result.content = answer === '' ? NO_ANSWER_RESULT : answer;
      continue;
    }
    if (name === 'make_image') {
      callbacks.step(describe_action(use));
      Object.assign(result, await make_image(input, run_id, files, deps, callbacks));
      continue;
    }
    if (!computer) {
      result.content = 'Unknown tool ' + name;
      result.is_error = true;
      failed = true;
      continue;
    }
    callbacks.step(describe_action(use));
    try {
      const answer = await deps.desk_act(name, input);
      const data = field(answer, 'data');
      if (typeof answer === 'string') {
        result.content = [text_block(answer)];
      } else if (typeof data === 'string') {
        result.content = [make_image_block(data)];
        shot_returned = true;
      } else {
        result.content = [text_block(JSON.stringify(answer) ?? '')];
      }
    } catch (e) {
      failed = true;
      result.content = 'Error: ' + error_text(e);
      result.is_error = true;
    }
  }
  return { results, shot_returned };
}

/** The conversation after `start`: every failure thrown here is finished as "failed" by the caller. */
async function converse(
  task: string,
  run_id: string,
  options: RunOptions,
  callbacks: RunCallbacks,
  deps: AgentDeps,
): Promise<AgentRunResult> {
  const files = options.files ?? [];
  const shot = read_shot(await deps.desk_screenshot());
  const messages: AgentMessage[] = [build_first_message(task, options.context ?? '', files, shot)];
  const stop = async (): Promise<AgentRunResult> => {
    await send_finish(deps, run_id, 'stopped');
    return { status: 'stopped' };
  };

  for (;;) {
    if (callbacks.stopped()) return stop();
    prune_screenshots(messages);
    let reply: Json;
    try {
      reply = await deps.call_agent({ action: 'step', run_id, messages });
    } catch (e) {
      if (e instanceof AgentError && e.code === 'step_limit') return { status: 'limit' };
      throw e;
    }
    if (reply.stop_requested === true) return stop();
    // A gateway's page or an answer without content is no answer: the run did not end well.
    const content = reply.content;
    if (!Array.isArray(content)) throw new BadAnswer(BAD_STEP_ANSWER);
    messages.push({ role: 'assistant', content });

    for (const block of content) {
      const kind = field(block, 'type');
      const text = text_of(field(block, kind === 'thinking' ? 'thinking' : 'text')).trim();
      if ((kind === 'text' || kind === 'thinking') && text !== '') callbacks.say(text, kind === 'thinking');
    }
    if (reply.stop_reason === 'refusal') return { status: 'refused' };
    if (reply.stop_reason === 'pause_turn') continue;

    const uses = content.filter((b): b is Record<string, unknown> => field(b, 'type') === 'tool_use');
    if (uses.length === 0) return { status: 'done' };
    const turn = await run_tools(uses, run_id, files, deps, callbacks);
    if (callbacks.stopped()) return stop();

    if (!turn.shot_returned && uses.some((u) => u.toolset_name === 'computer')) {
      const image = make_image_block(read_shot(await deps.desk_screenshot()).data);
      const last = turn.results[turn.results.length - 1];
      const list: Array<TextBlock | ImageBlock> =
        typeof last.content === 'string' ? [text_block(last.content)] : last.content;
      list.push(image);
      last.content = list;
    }
    messages.push({ role: 'user', content: turn.results });
  }
}

/**
 * Runs one task against the agent service. A failure of `desk_reset` or `start` is thrown as it
 * is; every later failure is thrown after `finish` "failed".
 */
export async function run_agent_loop(
  task: string,
  options: RunOptions,
  callbacks: RunCallbacks,
  deps: AgentDeps,
): Promise<AgentRunResult> {
  const run_id = deps.new_uuid();
  await deps.desk_reset();
  const start: AgentRequest = { action: 'start', run_id, task };
  if (options.remoteId !== undefined) start.remote_task_id = options.remoteId;
  await deps.call_agent(start);
  try {
    return await converse(task, run_id, options, callbacks, deps);
  } catch (e) {
    await send_finish(deps, run_id, 'failed');
    throw e;
  }
}

/**
 * `run_agent_loop` with the point-of-sale window out of the way: minimised before the run and
 * brought back after it, whatever happened. A page inside "main" leaves it alone: minimising it
 * would hide the run's own progress, Stop and questions.
 */
export async function run_desk_task(
  task: string,
  options: RunOptions,
  callbacks: RunCallbacks,
  deps: AgentDeps,
): Promise<AgentRunResult> {
  const hide = deps.window_label() !== 'main';
  if (hide) await quietly(() => deps.cashier_hide(true));
  try {
    return await run_agent_loop(task, options, callbacks, deps);
  } finally {
    if (hide) await quietly(() => deps.cashier_hide(false));
  }
}

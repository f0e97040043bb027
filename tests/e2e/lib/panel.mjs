// The assistant panel of the real program as the end-to-end tests drive it: elements picked by
// css and text, the till's pairing, the manager's sign-in in the assistant window, the bubble, a
// task typed and sent, the chat's lines, and the agent function's log of a run.
import assert from 'node:assert/strict';
import { page_helpers } from './page.mjs';
import { wait_for } from './proc.mjs';

export const SCALE = 2 / 3; // the screenshot of 1920 x 1080 is 1280 x 720
export const MAIN_TITLE = 'تافرين';
export const ASSIST_TITLE = 'مساعد تافرين';
export const MANAGER = { name: 'منى', pin: '1234' };
export const CASHIER = { name: 'كريم', pin: '5678' };
export const SEND = '.assist-request button.primary';

export const tool = (name, input = {}) => ({ type: 'tool_use', name, input });
export const say = (text) => ({ type: 'text', text });

/**
 * The helpers, bound to `ctx`: an object whose `app`, `backend` and `display` are read at each
 * call, so a test file can make them before its `before` has started anything.
 */
export function panel_helpers(ctx) {
  // the page helpers of whatever session ctx.app holds at the time of the call
  const page = () => page_helpers(ctx.app);
  const pick = (css, want, timeout) => page().pick(css, want, timeout);
  const click = (css, want) => page().click(css, want);
  const fill = (css, text) => page().fill(css, text);
  const count = (css, want) => page().count(css, want);
  const value = (css) => page().value(css);
  const texts = (css) => page().texts(css);
  const in_window = async (label, work) => {
    await ctx.app.use_window(label);
    return work();
  };

  const main_window = () => ctx.display.wait_window((w) => w.pid === ctx.app.pid && w.title === MAIN_TITLE);
  const wait_main = (state, what) =>
    ctx.display.wait_window((w) => w.pid === ctx.app.pid && w.title === MAIN_TITLE && state(w), {
      timeout: 15_000,
      what,
    });

  /** Presses the header button with `sign` until the page shows `css`. */
  const press_until = (sign, css) => page().press_until('.assist-head-btn', { has: sign }, css);

  /**
   * The lines of the chat's last task, from its request on: messages and step lines. The compact
   * chat leaves step lines out, so they are read in the big mode, and the chat is put back after.
   */
  const chat_lines = () =>
    in_window('assist', async () => {
      await press_until('⤢', '.assist-panel.big');
      const lines = await ctx.app.execute(`
        const all = [...document.querySelectorAll('.assist-log .assist-msg, .assist-log .assist-step')];
        const me = all.findLastIndex((e) => e.classList.contains('me'));
        return all.slice(Math.max(me, 0)).map((e) => e.textContent.trim());`);
      await press_until('⤡', '.assist-panel:not(.big)');
      return lines;
    });
  const panel_idle = () =>
    in_window('assist', () =>
      wait_for(async () => (await count(SEND)) === 1, {
        timeout: 30_000,
        what: 'the panel idle again',
      }),
    );

  /** Types a task into the panel and presses Send; resolves once the run has started. */
  async function run_task(task) {
    await in_window('assist', async () => {
      await fill('.assist-field', task);
      await wait_for(async () => (await value('.assist-field')) === task, { what: 'the task typed' });
    });
    // A run that fails at once shows Stop only for a moment: a new start at the backend is the sign.
    const starts = async () =>
      (await ctx.backend.agent_log()).filter((e) => e.action === 'start' && e.body?.task === task).length;
    const before = await starts();
    await in_window('assist', () => click(SEND));
    await wait_for(async () => (await starts()) > before, { timeout: 20_000, what: `the start of ${task}` });
  }

  /** The log of the run whose `start` carried `task` (the last such run); `full` as the log's. */
  async function run_log(task, { full = false } = {}) {
    const log = await ctx.backend.agent_log({ full });
    const start = log.findLast((e) => e.action === 'start' && e.body?.task === task);
    assert.ok(start, `no start for ${task}`);
    return log.filter((e) => e.run_id === start.run_id);
  }

  /** Pairs the till with the backend's printed code (the program's first screen). */
  async function pair() {
    await in_window('main', async () => {
      await fill('#pair-code', ctx.backend.printed_code());
      await click('button', 'اربط الجهاز');
    });
  }

  /** The assistant from home's tile, in its own window. */
  const open_assistant = () => in_window('main', () => click('.big-tile', { starts: ASSIST_TITLE }));

  /**
   * The manager signs in inside the assistant window; it becomes the bubble, and a click on it opens
   * the chat.
   */
  async function sign_in_assistant(who = MANAGER) {
    await in_window('assist', async () => {
      await click('.login .tile', { has: who.name });
      await fill('input[aria-label="PIN"]', who.pin);
      await ctx.app.send_keys(await pick('input[aria-label="PIN"]'), '\uE007');
    });
    // The click lands where the page was when it was read: wait for the window to be the bubble.
    await ctx.display.wait_window(
      (w) => w.pid === ctx.app.pid && w.title === ASSIST_TITLE && w.width === 76,
      {
        what: 'the bubble',
      },
    );
    await in_window('assist', async () => {
      await click('.assist-bubble');
      await pick('.assist-field');
    });
  }

  return {
    pick,
    click,
    fill,
    count,
    value,
    texts,
    in_window,
    main_window,
    wait_main,
    press_until,
    chat_lines,
    panel_idle,
    run_task,
    run_log,
    pair,
    open_assistant,
    sign_in_assistant,
  };
}

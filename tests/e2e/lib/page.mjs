// Finding and pressing things in the current page of a program session by what a person reads:
// css plus a whole text, an aria-label, a part or a beginning of the text. Every look is a wait.
// Screenshots of a page and of the screen around its window, kept when a folder is given; and the
// steps to the assistant that several tests take.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { wait_for } from './proc.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Runs in the page: elements by css and `want`, a whole text or aria-label (string), {has} a part
// of the text or {starts} its beginning; null takes every element.
export function pick_in_page([css, want]) {
  const ok = (e) => {
    if (want == null) return true;
    const t = (e.textContent || '').trim();
    if (typeof want === 'string') return t === want || e.getAttribute('aria-label') === want;
    if (want.has !== undefined) return t.includes(want.has);
    return t.startsWith(want.starts);
  };
  return [...document.querySelectorAll(css)].filter(ok);
}
export const PICK = `return (${pick_in_page})([arguments[0], arguments[1]]);`;

/** Helpers bound to a session from start_program; they act on its current window. */
export function page_helpers(app, { timeout = 20_000 } = {}) {
  const pick = (css, want, wait = timeout) =>
    wait_for(
      async () => {
        const found = await app.execute(PICK, [css, want ?? null]);
        return found?.[0]?.[ELEMENT] ?? null;
      },
      { timeout: wait, what: `${css} ${JSON.stringify(want ?? '')}` },
    );
  const count = async (css, want) => (await app.execute(PICK, [css, want ?? null])).length;
  const click = async (css, want) => app.click(await pick(css, want));
  const type_into = async (css, text) => app.send_keys(await pick(css), text);
  const fill = async (css, text) => {
    const el = await pick(css);
    await app.clear(el);
    await app.send_keys(el, text);
  };
  const value = (css) => app.execute('return document.querySelector(arguments[0])?.value ?? null;', [css]);
  const texts = (css) =>
    app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());', [
      css,
    ]);
  /**
   * Presses a button until the page shows `css`: while a window moves to its new place a click
   * can land beside the button.
   */
  const press_until = (button_css, want, css) =>
    wait_for(
      async () => {
        if (await count(css)) return true;
        await click(button_css, want).catch(() => {});
        return (await count(css)) > 0;
      },
      { interval: 300, what: css },
    );
  /** Resolves after the page has drawn two more frames. */
  const frames = () =>
    app.execute_async(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    );
  return { pick, count, click, type_into, fill, value, texts, press_until, frames };
}

/**
 * Keeps `<dir>/<name>.png` (the page as it draws itself, after two frames) and, given the window
 * `w` as display.windows() reports it, `<name>-screen.png`: the screen around the window, as the
 * compositor shows it. Nothing without a folder.
 */
export async function keep_shot(app, display, dir, name, w) {
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page_helpers(app).frames();
  writeFileSync(join(dir, name + '.png'), await app.screenshot());
  if (!w) return;
  const png = await display.screenshot();
  const x = Math.max(0, w.x - 40);
  const y = Math.max(0, w.y - 60);
  const width = Math.min(display.width - x, w.width + 80);
  const height = Math.min(display.height - y, w.height + 100);
  execFileSync(
    'convert',
    ['png:-', '-crop', `${width}x${height}+${x}+${y}`, '+repage', join(dir, name + '-screen.png')],
    {
      input: png,
    },
  );
}

/**
 * From a fresh program: pairs it with the backend's printed code, opens the assistant window from
 * the home screen and signs the manager in; the assistant shows its bubble.
 */
export async function open_assistant_as_manager(app, backend, { name = 'منى', pin = '1234' } = {}) {
  const { pick, click } = page_helpers(app);
  await app.send_keys(await pick('#pair-code'), backend.printed_code());
  await click('button', 'اربط الجهاز');
  await click('.big-tile', { has: 'مساعد تافرين' });
  await app.use_window('assist');
  await click('.login .tile', { has: name });
  await app.send_keys(await pick('input[aria-label="PIN"]'), `${pin}\uE007`);
  await pick('.assist-bubble');
}

/**
 * Presses `css` (with `want`) until the page shows `sign`: while the window moves to its new place
 * (the bubble, the panel) a click can land beside the button.
 */
export async function press_until(app, [css, want], sign, what = sign) {
  const { click, count } = page_helpers(app);
  await wait_for(
    async () => {
      if ((await count(sign)) > 0) return true;
      if ((await count(css, want)) > 0) await click(css, want);
      return (await count(sign)) > 0 ? true : null;
    },
    { what, interval: 300 },
  );
}

/** The bubble pressed until the chat shows. */
export const open_chat = (app) => press_until(app, ['.assist-bubble'], '.assist-panel', 'the chat');

/** The voice mode's state as the assistant shows it: the bar's in the chat, the outline's on the bubble. */
export const voice_state = (app) =>
  app.execute(`const bar = document.querySelector('.voice-bar');
    if (bar) return bar.getAttribute('data-state');
    const m = /voice-outline--(\\w+)/.exec(document.querySelector('.assist-bubble')?.className ?? '');
    return m ? m[1] : null;`);

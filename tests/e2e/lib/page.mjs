// Finding and pressing the page's elements through WebDriver, by selector and text (or
// aria-label), waiting until they are there; and the steps to the assistant that several tests take.
import { wait_for } from './proc.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// runs in the page: the elements matching css whose text is `want` (or whose aria-label is), or
// whose text holds `want.has`; all of them when want is null
function pick_in_page([css, want]) {
  const ok = (e) => {
    if (want == null) return true;
    const t = (e.textContent || '').trim();
    if (typeof want === 'string') return t === want || e.getAttribute('aria-label') === want;
    return t.includes(want.has);
  };
  return [...document.querySelectorAll(css)].filter(ok);
}
const PICK = `return (${pick_in_page})([arguments[0], arguments[1]]);`;

/** {pick, click, count} bound to one program (its current window). */
export function page_helpers(app) {
  const pick = (css, want, timeout = 20000) =>
    wait_for(
      async () => {
        const found = await app.execute(PICK, [css, want ?? null]);
        return found?.[0]?.[ELEMENT] ?? null;
      },
      { what: `${css} ${JSON.stringify(want ?? '')}`, timeout },
    );
  const click = async (css, want) => app.click(await pick(css, want));
  const count = async (css, want) => (await app.execute(PICK, [css, want ?? null])).length;
  return { pick, click, count };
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
